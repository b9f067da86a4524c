// The two decoder components, loaded from their plug-ins and driven over
// OpenMAX IL: ports, parameters, configuration, the decode loops, end of
// stream, port reconfiguration and time stamps.
#include <OMX_Audio.h>
#include <OMX_Video.h>
#include <gtest/gtest.h>

#include <ostream>
#include <media/stagefright/MediaDefs.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <qiro/OmxClient.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_media.h"
#include "test_streams.h"

namespace {

using qiro_test::Bytes;
using qiro_test::testName;

template <typename T>
T param(OMX_U32 port) {
  T p;
  std::memset(&p, 0, sizeof(p));
  p.nSize = sizeof(p);
  p.nVersion.s.nVersionMajor = 1;
  p.nPortIndex = port;
  return p;
}

struct Output {
  Bytes data;
  OMX_TICKS time;
  OMX_U32 flags;
};

class Component : public ::testing::Test {
 protected:
  android::SoftOMXPlugin loader{QIRO_LIB_DIR};
  qiro::OmxClient client{loader};
  std::vector<Output> outputs;
  int formatEvents = 0;
  int outputsBeforeReconfiguration = 0;

  void open(const std::string &name) {
    client.setTimeoutMs(20000);
    client.setOutputHandler([this](const OMX_BUFFERHEADERTYPE &b) {
      // Output in a new format must wait until port 1 is reconfigured.
      if (formatEvents > client.reconfigurations()) ++outputsBeforeReconfiguration;
      outputs.push_back({Bytes(b.pBuffer + b.nOffset, b.pBuffer + b.nOffset + b.nFilledLen),
                         b.nTimeStamp, b.nFlags});
    });
    client.setFormatHandler([this](OMX_U32 port) {
      if (port == 1) ++formatEvents;
    });
    ASSERT_EQ(client.create(name), OMX_ErrorNone) << loader.lastError();
  }

  void setInputSize(int width, int height) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    ASSERT_EQ(client.portDefinition(0, &def), OMX_ErrorNone);
    def.format.video.nFrameWidth = static_cast<OMX_U32>(width);
    def.format.video.nFrameHeight = static_cast<OMX_U32>(height);
    def.nBufferSize = 1 << 20;
    ASSERT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  }

  void feed(const Bytes &data, OMX_U32 flags, OMX_TICKS time = 0) {
    OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(client.queueInput(in, data.data(), data.size(), flags, time), OMX_ErrorNone);
  }

  // Feeds a whole stream (configuration first when it has one) and its end.
  void feedStream(const qiro_test::Stream &s, bool withConfig = true, OMX_TICKS step = 0) {
    if (withConfig && !s.extradata.empty()) feed(s.extradata, OMX_BUFFERFLAG_CODECCONFIG);
    OMX_TICKS t = 0;
    for (const Bytes &p : s.packets) {
      feed(p, 0, t);
      t += step;
    }
    feed({}, OMX_BUFFERFLAG_EOS, t);
    ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  }

  void growInput(OMX_U32 size) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    ASSERT_EQ(client.portDefinition(0, &def), OMX_ErrorNone);
    def.nBufferSize = size;
    ASSERT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  }

  Bytes pictures() const {
    Bytes all;
    for (const Output &o : outputs) all.insert(all.end(), o.data.begin(), o.data.end());
    return all;
  }
};

qiro_test::Stream h264(const char *name, const char *size) {
  std::string path = qiro_test::makeMedia(
      name, std::string("-f lavfi -i testsrc2=size=") + size +
                ":rate=25 -t 1 -c:v libx264 -bf 3 -pix_fmt yuv420p");
  return qiro_test::demux(path);
}

// An Annex B stream with its headers in-band, as a player's parser hands it.
qiro_test::Stream h264AnnexB(const char *name, const char *size) {
  std::string path = qiro_test::makeMedia(
      name, std::string("-f lavfi -i testsrc2=size=") + size +
                ":rate=25 -t 0.6 -c:v libx264 -bf 3 -pix_fmt yuv420p");
  return qiro_test::demux(path);
}

Bytes ffmpegNoref(const std::string &file) {
  return qiro_test::ffmpegDecode(qiro_test::scratchDir() + "/" + file,
                                 "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough",
                                 "-skip_frame noref");
}

// --- video ------------------------------------------------------------------

TEST_F(Component, VideoPortsAndParameters) {
  open("OMX.qiro.video.decoder.h264");
  OMX_PARAM_PORTDEFINITIONTYPE in, out;
  ASSERT_EQ(client.portDefinition(0, &in), OMX_ErrorNone);
  ASSERT_EQ(client.portDefinition(1, &out), OMX_ErrorNone);
  EXPECT_EQ(in.nBufferCountActual, 4u);
  EXPECT_EQ(in.nBufferSize, 8192u);
  EXPECT_EQ(in.format.video.cMIMEType, android::QIRO_MEDIA_MIMETYPE_VIDEO_H264);
  EXPECT_EQ(in.format.video.eCompressionFormat, OMX_VIDEO_CodingAVC);
  EXPECT_EQ(out.nBufferCountActual, 2u);
  EXPECT_EQ(out.nBufferSize, 152064u);
  EXPECT_EQ(out.format.video.cMIMEType, android::MEDIA_MIMETYPE_VIDEO_RAW);
  EXPECT_EQ(out.format.video.eColorFormat, OMX_COLOR_FormatYUV420Planar);
  EXPECT_EQ(out.nBufferAlignment, 2u);

  setInputSize(1280, 720);
  client.portDefinition(1, &out);
  EXPECT_EQ(out.format.video.nFrameWidth, 1280u);
  EXPECT_EQ(out.format.video.nStride, 1280);
  EXPECT_EQ(out.format.video.nSliceHeight, 720u);
  EXPECT_EQ(out.nBufferSize, 1382400u);
  setInputSize(1920, 1080);
  client.portDefinition(1, &out);
  EXPECT_EQ(out.nBufferSize, 3133440u);
  // Port 1, or a zero width, leaves the size alone.
  client.portDefinition(1, &out);
  out.format.video.nFrameWidth = 176;
  client.setParameter(OMX_IndexParamPortDefinition, &out);
  client.portDefinition(0, &in);
  in.format.video.nFrameWidth = 0;
  in.format.video.nFrameHeight = 144;
  client.setParameter(OMX_IndexParamPortDefinition, &in);
  client.portDefinition(1, &out);
  EXPECT_EQ(out.nBufferSize, 3133440u);
  // An absurd size is refused, also in one dimension alone.
  for (const auto &[width, height] : {std::pair<OMX_U32, OMX_U32>{1u << 30, 1u << 30}, {1u << 30, 144}, {176, 1u << 30}}) {
    client.portDefinition(0, &in);
    in.format.video.nFrameWidth = width;
    in.format.video.nFrameHeight = height;
    EXPECT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &in), OMX_ErrorBadParameter) << width << "x" << height;
  }

  auto format = param<OMX_VIDEO_PARAM_PORTFORMATTYPE>(0);
  EXPECT_EQ(client.getParameter(OMX_IndexParamVideoPortFormat, &format), OMX_ErrorNone);
  EXPECT_EQ(format.eCompressionFormat, OMX_VIDEO_CodingAVC);
  format.nIndex = 1;
  EXPECT_EQ(client.getParameter(OMX_IndexParamVideoPortFormat, &format), OMX_ErrorNoMore);
  format = param<OMX_VIDEO_PARAM_PORTFORMATTYPE>(2);
  EXPECT_EQ(client.getParameter(OMX_IndexParamVideoPortFormat, &format), OMX_ErrorBadPortIndex);
  EXPECT_EQ(client.setParameter(OMX_IndexParamVideoPortFormat, &format), OMX_ErrorBadPortIndex);
  format = param<OMX_VIDEO_PARAM_PORTFORMATTYPE>(1);
  EXPECT_EQ(client.getParameter(OMX_IndexParamVideoPortFormat, &format), OMX_ErrorNone);
  EXPECT_EQ(format.eColorFormat, OMX_COLOR_FormatYUV420Planar);
  auto level = param<OMX_VIDEO_PARAM_PROFILELEVELTYPE>(1);
  EXPECT_EQ(client.getParameter(OMX_IndexParamVideoProfileLevelQuerySupported, &level),
            OMX_ErrorUnsupportedIndex);
  auto wmv = param<OMX_PARAM_VENDOR_WMVVERSION>(0);
  wmv.nWmvVersion = 1;
  EXPECT_EQ(client.setParameter(OMX_IndexParamVendorWmvVersion, &wmv), OMX_ErrorNone);

  auto crop = param<OMX_CONFIG_RECTTYPE>(0);
  EXPECT_EQ(client.getConfig(OMX_IndexConfigCommonOutputCrop, &crop), OMX_ErrorBadPortIndex);
  crop.nPortIndex = 1;
  EXPECT_EQ(client.getConfig(OMX_IndexConfigCommonOutputCrop, &crop), OMX_ErrorNone);
  EXPECT_EQ(crop.nWidth, 1920u);
  EXPECT_EQ(crop.nHeight, 1080u);
  EXPECT_EQ(client.getConfig(OMX_IndexConfigCommonRotate, &crop), OMX_ErrorUnsupportedIndex);
}

struct H264Case {
  const char *name;
  const char *file;
  const char *size;          // the stream's: "WIDTHxHEIGHT"
  bool annexB;               // headers in-band, the first access unit flagged as configuration
  bool disableOutputFirst;   // the standard's flow: port 1 off until the format is known
  bool setSize;              // the client tells the stream's size
  OMX_U32 inputSize;         // the client's input buffer size (0: the component's)
  int reconfigurations;      // of port 1, each after one OMX_EventPortSettingsChanged
  OMX_U32 outBufferSize;     // port 1's buffers in the end
};

void PrintTo(const H264Case &c, std::ostream *os) { *os << c.name; }

class VideoSettingsChange : public Component, public ::testing::WithParamInterface<H264Case> {};

// After OMX_EventPortSettingsChanged nothing comes out until port 1 is
// enabled again: not a picture that would fit the old buffers (the client
// keeps 352 x 288, the stream is smaller), not one decoded while port 1 was
// disabled from the start, not one larger than the old buffers. Every
// picture then comes out whole, in the announced format, and the end of
// stream last, empty.
TEST_P(VideoSettingsChange, EveryPictureComesOutInTheAnnouncedFormat) {
  const H264Case &c = GetParam();
  qiro_test::Stream s = c.annexB ? h264AnnexB(c.file, c.size) : h264(c.file, c.size);
  ASSERT_GE(s.packets.size(), 2u);
  open("OMX.qiro.video.decoder.h264");
  if (c.setSize) setInputSize(s.width, s.height);
  if (c.inputSize != 0) growInput(c.inputSize);
  if (c.disableOutputFirst) {
    ASSERT_EQ(OMX_SendCommand(client.handle(), OMX_CommandPortDisable, 1, nullptr), OMX_ErrorNone);
    ASSERT_EQ(client.pumpUntil([&] { return !client.events().empty(); }), OMX_ErrorNone);
  }
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  if (c.annexB) {
    for (size_t i = 0; i < s.packets.size(); ++i) {
      feed(s.packets[i], i == 0 ? OMX_BUFFERFLAG_CODECCONFIG : 0, static_cast<OMX_TICKS>(i) * 40000);
    }
    feed({}, OMX_BUFFERFLAG_EOS);
    ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  } else {
    feedStream(s);
  }
  EXPECT_EQ(formatEvents, c.reconfigurations);
  EXPECT_EQ(client.reconfigurations(), c.reconfigurations);
  EXPECT_EQ(outputsBeforeReconfiguration, 0);
  OMX_PARAM_PORTDEFINITIONTYPE out;
  client.portDefinition(1, &out);
  EXPECT_EQ(out.format.video.nFrameWidth, static_cast<OMX_U32>(s.width));
  EXPECT_EQ(out.nBufferSize, c.outBufferSize);
  auto crop = param<OMX_CONFIG_RECTTYPE>(1);
  client.getConfig(OMX_IndexConfigCommonOutputCrop, &crop);
  EXPECT_EQ(crop.nLeft, 0);
  EXPECT_EQ(crop.nTop, 0);
  EXPECT_EQ(crop.nWidth, static_cast<OMX_U32>(s.width));
  EXPECT_EQ(crop.nHeight, static_cast<OMX_U32>(s.height));
  ASSERT_TRUE(outputs.back().flags & OMX_BUFFERFLAG_EOS);
  EXPECT_EQ(outputs.back().data.size(), 0u);
  for (size_t i = 0; i + 1 < outputs.size(); ++i) {
    EXPECT_TRUE(outputs[i].flags & OMX_BUFFERFLAG_ENDOFFRAME) << i;
    EXPECT_EQ(outputs[i].data.size(), static_cast<size_t>(s.width) * s.height * 3 / 2) << i;
  }
  EXPECT_TRUE(pictures() == ffmpegNoref(c.file));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, VideoSettingsChange,
    ::testing::Values(
        H264Case{"KeepsTheDefaultSize", "h264-qcif.mp4", "176x144", false, false, false, 0, 1, 38016},
        H264Case{"DisablesPortOneFirst", "h264-qcif.mp4", "176x144", false, true, true, 0, 1, 38016},
        H264Case{"DisablesPortOneWithoutASize", "h264-qcif.mp4", "176x144", false, true, false, 0, 1, 38016},
        H264Case{"GetsPicturesLargerThanItsBuffers", "h264-vga.mp4", "640x480", false, false, false, 1 << 20, 1, 460800},
        // As gst-omx sends the first access unit (SPS, PPS and the first
        // picture's slices), with the size told.
        H264Case{"SendsPicturesWithTheHeaders", "h264-first.h264", "176x144", true, false, true, 0, 0, 38016}),
    [](const auto &info) { return std::string(info.param.name); });

// A client that chooses small input buffers splits each picture into pieces,
// the last one flagged OMX_BUFFERFLAG_ENDOFFRAME; a client that never sets
// the flag fills every piece but the last. Both come out whole, each with
// its first piece's time stamp.
TEST_F(Component, PicturesInPiecesAreJoined) {
  std::string path = qiro_test::makeMedia(
      "mjpeg-q1.avi",
      "-f lavfi -i testsrc2=size=320x240:rate=5 -frames:v 6 -c:v mjpeg -q:v 1 -pix_fmt yuvj420p");
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.packets.size(), 6u);
  open("OMX.qiro.video.decoder.mjpeg");
  setInputSize(320, 240);
  OMX_PARAM_PORTDEFINITIONTYPE in;
  ASSERT_EQ(client.portDefinition(0, &in), OMX_ErrorNone);
  in.nBufferSize = 4096;
  ASSERT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &in), OMX_ErrorNone);
  ASSERT_EQ(client.portDefinition(0, &in), OMX_ErrorNone);
  EXPECT_EQ(in.nBufferSize, 4096u);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  // The first piece of a picture, then an input flush: the piece is gone,
  // not joined to the next picture (which would carry its time stamp).
  feed(Bytes(s.packets[5].begin(), s.packets[5].begin() + 4096), OMX_BUFFERFLAG_SYNCFRAME, 999);
  ASSERT_EQ(client.pumpUntil([&] { return client.freeInputCount() == in.nBufferCountActual; }), OMX_ErrorNone);
  ASSERT_EQ(client.flush(0), OMX_ErrorNone);
  for (size_t i = 0; i < s.packets.size(); ++i) {
    const Bytes &p = s.packets[i];
    ASSERT_GT(p.size(), 4096u);
    // Odd pictures without the flag, unless their last piece is full.
    bool flagged = i % 2 == 0 || p.size() % 4096 == 0;
    for (size_t at = 0; at < p.size(); at += 4096) {
      size_t n = std::min<size_t>(4096, p.size() - at);
      OMX_U32 flags = OMX_BUFFERFLAG_SYNCFRAME;
      if (flagged && at + n == p.size()) flags |= OMX_BUFFERFLAG_ENDOFFRAME;
      feed(Bytes(p.begin() + at, p.begin() + at + n), flags, static_cast<OMX_TICKS>(i) * 200000);
    }
  }
  feed({}, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  ASSERT_EQ(outputs.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(outputs[i].time, static_cast<OMX_TICKS>(i) * 200000);
  EXPECT_TRUE(pictures() == qiro_test::ffmpegDecode(path, "-f rawvideo -pix_fmt yuvj420p"));
}

TEST_F(Component, VideoInputSizeSetWhileExecutingAnnouncesPortOne) {
  qiro_test::Stream small = h264AnnexB("h264-small.h264", "176x144");
  qiro_test::Stream large = h264AnnexB("h264-large.h264", "320x240");
  open("OMX.qiro.video.decoder.h264");
  setInputSize(176, 144);  // in Loaded: port 1 is set up from its definition
  growInput(1 << 18);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feedStream(small);
  EXPECT_EQ(formatEvents, 0);
  ASSERT_EQ(client.changeInputFormat([](OMX_PARAM_PORTDEFINITIONTYPE &def) {
    def.format.video.nFrameWidth = 320;
    def.format.video.nFrameHeight = 240;
  }), OMX_ErrorNone);
  ASSERT_EQ(client.pumpUntil([this] { return client.reconfigurations() == 1; }), OMX_ErrorNone);
  EXPECT_EQ(formatEvents, 1);
  OMX_PARAM_PORTDEFINITIONTYPE out;
  client.portDefinition(1, &out);
  EXPECT_EQ(out.format.video.nFrameWidth, 320u);
  EXPECT_EQ(out.nBufferSize, 320u * 240 * 3 / 2);
  outputs.clear();
  feedStream(large);
  EXPECT_EQ(formatEvents, 1);  // the pictures match the announced size
  EXPECT_TRUE(pictures() == ffmpegNoref("h264-large.h264"));
}

struct EndOfStreamCase {
  const char *file;
  const char *make;
  const char *component;
  const char *reference;  // the ffmpeg program's output options
};

// Test names and messages show the stream's file.
void PrintTo(const EndOfStreamCase &c, std::ostream *os) { *os << c.file; }

class EndOfStreamWithData : public Component,
                            public ::testing::WithParamInterface<EndOfStreamCase> {};

TEST_P(EndOfStreamWithData, IsDecodedToTheLastSample) {
  // Raw streams carry their parameters in-band: no configuration buffer.
  const EndOfStreamCase &c = GetParam();
  std::string path = qiro_test::makeMedia(c.file, c.make);
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_GE(s.packets.size(), 3u);
  open(c.component);
  if (s.video) setInputSize(s.width, s.height);
  growInput(1 << 20);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  for (size_t i = 0; i < s.packets.size(); ++i) {
    OMX_U32 flags = i + 1 == s.packets.size() ? OMX_BUFFERFLAG_EOS : 0;
    feed(s.packets[i], flags, static_cast<OMX_TICKS>(i) * 40000);
  }
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  EXPECT_FALSE(client.hasError());
  EXPECT_TRUE(outputs.back().flags & OMX_BUFFERFLAG_EOS);
  EXPECT_EQ(outputs.back().data.size(), 0u);
  EXPECT_EQ(outputs.back().time, static_cast<OMX_TICKS>(s.packets.size() - 1) * 40000);
  Bytes ref = qiro_test::ffmpegDecode(path, c.reference, s.video ? "-skip_frame noref" : "");
  EXPECT_EQ(pictures().size(), ref.size());
  EXPECT_TRUE(pictures() == ref);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EndOfStreamWithData,
    ::testing::Values(
        EndOfStreamCase{"h264-qcif.h264",
                        "-f lavfi -i testsrc2=size=176x144:rate=25 -t 1 -c:v libx264 -bf 3 "
                        "-pix_fmt yuv420p -f h264",
                        "OMX.qiro.video.decoder.h264",
                        "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough"},
        // The component's default format: 2 channels at 44100 Hz.
        EndOfStreamCase{"stereo44.wav", "-f lavfi -i sine=f=440:d=0.5:r=44100 -ac 2 -c:a pcm_s16le",
                        "OMX.qiro.audio.decoder.pcm-s16le", "-f s16le"}),
    [](const auto &info) { return testName(info.param.file); });

TEST_F(Component, VideoHeldPictureComesOutWithoutMoreInput) {
  // One picture larger than the buffers, no end of stream and no further
  // input: it comes out once port 1 has its new buffers.
  std::string path = qiro_test::makeMedia(
      "one-vga.jpg", "-f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 -c:v mjpeg -f image2");
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.packets.size(), 1u);
  open("OMX.qiro.video.decoder.mjpeg");
  growInput(1 << 20);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feed(s.packets[0], OMX_BUFFERFLAG_SYNCFRAME);
  client.setTimeoutMs(5000);
  ASSERT_EQ(client.pumpUntil([&] { return !outputs.empty(); }), OMX_ErrorNone);
  EXPECT_EQ(client.reconfigurations(), 1);
  EXPECT_EQ(outputs[0].data.size(), 640u * 480 * 3 / 2);
}

// A picture decoded into a buffer of the old size waits for port 1 to be set
// up again. A client that makes the stream smaller meanwhile (port 0 set up
// anew while port 1 is disabled) and chooses output buffers one byte short
// of the picture gets no picture, not one written past its buffer; with
// buffers of the picture's size it gets the picture.
TEST_F(Component, AHeldPictureGoesOnlyIntoABufferItFits) {
  std::string path = qiro_test::makeMedia(
      "one-qvga.jpg", "-f lavfi -i testsrc2=size=320x240:rate=1 -frames:v 1 -c:v mjpeg -f image2");
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.packets.size(), 1u);
  const OMX_U32 picture = 320 * 240 * 3 / 2;
  for (OMX_U32 buffer : {picture - 1, picture}) {
    SCOPED_TRACE("output buffers of " + std::to_string(buffer) + " bytes");
    outputs.clear();
    open("OMX.qiro.video.decoder.mjpeg");
    growInput(1 << 20);
    client.setOutputSetupHandler([&] {
      ASSERT_EQ(client.changeInputFormat([](OMX_PARAM_PORTDEFINITIONTYPE &def) {
        def.format.video.nFrameWidth = 16;
        def.format.video.nFrameHeight = 16;
      }), OMX_ErrorNone);
      OMX_PARAM_PORTDEFINITIONTYPE out;
      ASSERT_EQ(client.portDefinition(1, &out), OMX_ErrorNone);
      ASSERT_LT(out.nBufferSize, buffer);
      out.nBufferSize = buffer;
      ASSERT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
    });
    // The default 352 x 288 buffers take the smaller picture, which is held.
    const int reconfigured = client.reconfigurations();
    ASSERT_EQ(client.start(), OMX_ErrorNone);
    feed(s.packets[0], OMX_BUFFERFLAG_SYNCFRAME);
    ASSERT_EQ(client.pumpUntil([&] { return client.reconfigurations() > reconfigured; }), OMX_ErrorNone);
    feed({}, OMX_BUFFERFLAG_EOS);
    ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
    EXPECT_FALSE(client.hasError());
    ASSERT_EQ(outputs.size(), buffer < picture ? 1u : 2u);
    EXPECT_EQ(outputs.front().data.size(), buffer < picture ? 0u : picture);
    client.destroy();
    client.setOutputSetupHandler({});
  }
}

// Four decoding threads hold pictures back: at end of stream more come out
// than there are output buffers, so the end of stream is still pending when
// a port is flushed. An input flush keeps it and every picture still owed;
// an output flush discards the rest of the drain with the end of stream, and
// the next stream comes out alone.
TEST_F(Component, AFlushWhileTheEndOfStreamIsPending) {
  qiro_test::Stream s = h264("h264-qcif.mp4", "176x144");
  const Bytes reference = ffmpegNoref("h264-qcif.mp4");
  open("OMX.qiro.video.decoder.h264");
  setInputSize(176, 144);
  auto threads = param<OMX_PARAM_VENDOR_DECODERTHREADS>(0);
  threads.nThreads = 4;
  ASSERT_EQ(client.setParameter(OMX_IndexParamVendorDecoderThreads, &threads), OMX_ErrorNone);
  OMX_PARAM_PORTDEFINITIONTYPE in;
  ASSERT_EQ(client.portDefinition(0, &in), OMX_ErrorNone);
  for (OMX_U32 port : {0u, 1u}) {
    SCOPED_TRACE(port == 0 ? "input flush" : "output flush");
    outputs.clear();
    ASSERT_EQ(client.start(), OMX_ErrorNone);
    feed(s.extradata, OMX_BUFFERFLAG_CODECCONFIG);
    for (const Bytes &p : s.packets) feed(p, 0);
    feed({}, OMX_BUFFERFLAG_EOS);
    // Every input back: the end of stream is taken in (the flush must not
    // return the EOS buffer itself, unprocessed), and the output buffers the
    // drain fills are not handed back yet.
    ASSERT_EQ(client.pumpUntil([&] { return client.freeInputCount() == in.nBufferCountActual || client.sawEndOfStream(); }),
              OMX_ErrorNone);
    ASSERT_FALSE(client.sawEndOfStream()) << "the end of stream came out before the flush";
    ASSERT_EQ(client.flush(port), OMX_ErrorNone);
    if (port == 1) {
      outputs.clear();
      feedStream(s);
      EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(),
                              [](const Output &o) { return (o.flags & OMX_BUFFERFLAG_EOS) != 0; }),
                1);
    } else {
      ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
    }
    EXPECT_TRUE(pictures() == reference) << pictures().size() << " bytes, " << reference.size() << " expected";
    ASSERT_EQ(client.stop(), OMX_ErrorNone);
  }
}

// A flush of the input port in mid-stream (a seek): what comes out after it
// is what a fresh decode from the next key picture gives, nothing held from
// before. Key pictures every 8 pictures, closed groups: packets 0, 8, 16...
TEST_F(Component, AMidStreamInputFlushDecodesOnAsFromTheNextKeyPicture) {
  const qiro_test::Stream s = qiro_test::demux(qiro_test::makeMedia(
      "h264-gop8.mp4", "-f lavfi -i testsrc2=size=176x144:rate=25 -t 1 -c:v libx264 -bf 3 "
                       "-x264-params keyint=8:min-keyint=8:scenecut=0 -pix_fmt yuv420p"));
  ASSERT_GT(s.packets.size(), 20u);
  open("OMX.qiro.video.decoder.h264");
  setInputSize(176, 144);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feed(s.extradata, OMX_BUFFERFLAG_CODECCONFIG);
  for (size_t i = 0; i < 12; ++i) feed(s.packets[i], 0);
  OMX_PARAM_PORTDEFINITIONTYPE in;
  ASSERT_EQ(client.portDefinition(0, &in), OMX_ErrorNone);
  ASSERT_EQ(client.pumpUntil([&] { return client.freeInputCount() == in.nBufferCountActual; }), OMX_ErrorNone);
  ASSERT_EQ(client.flush(0), OMX_ErrorNone);
  const size_t before = outputs.size();
  for (size_t i = 16; i < s.packets.size(); ++i) feed(s.packets[i], 0);
  feed({}, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  Bytes after;
  for (size_t i = before; i < outputs.size(); ++i) after.insert(after.end(), outputs[i].data.begin(), outputs[i].data.end());

  // The same component, back in Loaded, decoding from packet 16 afresh.
  ASSERT_EQ(client.stop(), OMX_ErrorNone);
  outputs.clear();
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feed(s.extradata, OMX_BUFFERFLAG_CODECCONFIG);
  for (size_t i = 16; i < s.packets.size(); ++i) feed(s.packets[i], 0);
  feed({}, OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  EXPECT_FALSE(pictures().empty());
  EXPECT_TRUE(after == pictures()) << after.size() << " bytes after the flush, " << pictures().size() << " afresh";
}

TEST_F(Component, UnknownNameReportsOneErrorAndStaysSilent) {
  open("OMX.qiro.video.decoder.bogus");
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feed(Bytes(100, 1), 0);
  ASSERT_EQ(client.pumpUntil([&] { return client.hasError(); }), OMX_ErrorNone);
  OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
  EXPECT_EQ(in, nullptr);
  client.pumpPending();
  ASSERT_EQ(client.errors().size(), 1u);
  EXPECT_EQ(client.errors()[0], OMX_ErrorUndefined);
  EXPECT_EQ(client.stop(), OMX_ErrorNone);
}

// --- audio ------------------------------------------------------------------

// The stream records of the standard audio roles: what a client sets on
// port 0 is what the codec is opened with and what port 1 reports until the
// decoded stream says otherwise.
TEST_F(Component, AudioStandardRoleRecordsSetTheStreamFormat) {
  open("OMX.qiro.audio.decoder.aac");
  auto pcmChannelsAndRate = [this] {
    auto pcm = param<OMX_AUDIO_PARAM_PCMMODETYPE>(1);
    client.getParameter(OMX_IndexParamAudioPcm, &pcm);
    return std::make_pair(pcm.nChannels, pcm.nSamplingRate);
  };
  auto aac = param<OMX_AUDIO_PARAM_AACPROFILETYPE>(0);
  ASSERT_EQ(client.getParameter(OMX_IndexParamAudioAac, &aac), OMX_ErrorNone);
  EXPECT_EQ(aac.nChannels, 2u);
  aac.nChannels = 1;
  aac.nSampleRate = 22050;
  ASSERT_EQ(client.setParameter(OMX_IndexParamAudioAac, &aac), OMX_ErrorNone);
  EXPECT_EQ(pcmChannelsAndRate(), std::make_pair(OMX_U32{1}, OMX_U32{22050}));
  auto mp3 = param<OMX_AUDIO_PARAM_MP3TYPE>(0);
  mp3.nChannels = 2;
  mp3.nSampleRate = 32000;
  ASSERT_EQ(client.setParameter(OMX_IndexParamAudioMp3, &mp3), OMX_ErrorNone);
  EXPECT_EQ(pcmChannelsAndRate(), std::make_pair(OMX_U32{2}, OMX_U32{32000}));
  auto amr = param<OMX_AUDIO_PARAM_AMRTYPE>(0);
  amr.nChannels = 1;
  ASSERT_EQ(client.setParameter(OMX_IndexParamAudioAmr, &amr), OMX_ErrorNone);
  EXPECT_EQ(pcmChannelsAndRate(), std::make_pair(OMX_U32{1}, OMX_U32{32000}));
  auto ra = param<OMX_AUDIO_PARAM_RATYPE>(0);
  ra.nChannels = 2;
  ra.nSamplingRate = 44100;
  ASSERT_EQ(client.setParameter(OMX_IndexParamAudioRa, &ra), OMX_ErrorNone);
  EXPECT_EQ(pcmChannelsAndRate(), std::make_pair(OMX_U32{2}, OMX_U32{44100}));
  // Port 1 has none of them; an absurd format is refused.
  aac.nPortIndex = 1;
  EXPECT_EQ(client.getParameter(OMX_IndexParamAudioAac, &aac), OMX_ErrorBadPortIndex);
  EXPECT_EQ(client.setParameter(OMX_IndexParamAudioAac, &aac), OMX_ErrorBadPortIndex);
  mp3.nSampleRate = 1u << 31;
  EXPECT_EQ(client.setParameter(OMX_IndexParamAudioMp3, &mp3), OMX_ErrorBadParameter);
}

// Port discovery and the standard role, as a client finds its way around a
// component it knows only by name.
TEST_F(Component, PortsAreDiscoveredAndRolesEnumerated) {
  struct Case {
    const char *component;
    OMX_INDEXTYPE ownDomain, otherDomain;
    const char *role;  // null: no standard role
  };
  for (const Case &c : {Case{"OMX.qiro.video.decoder.h264", OMX_IndexParamVideoInit,
                             OMX_IndexParamAudioInit, "video_decoder.avc"},
                        Case{"OMX.qiro.audio.decoder.aac", OMX_IndexParamAudioInit,
                             OMX_IndexParamVideoInit, "audio_decoder.aac"},
                        Case{"OMX.qiro.video.decoder.mpeg2video", OMX_IndexParamVideoInit,
                             OMX_IndexParamImageInit, nullptr}}) {
    SCOPED_TRACE(c.component);
    android::SoftOMXPlugin plugins{QIRO_LIB_DIR};
    qiro::OmxClient other{plugins};
    ASSERT_EQ(other.create(c.component), OMX_ErrorNone);
    OMX_PORT_PARAM_TYPE ports;
    std::memset(&ports, 0, sizeof(ports));
    ports.nSize = sizeof(ports);
    ports.nVersion.s.nVersionMajor = 1;
    ASSERT_EQ(other.getParameter(c.ownDomain, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 2u);
    EXPECT_EQ(ports.nStartPortNumber, 0u);
    ASSERT_EQ(other.getParameter(c.otherDomain, &ports), OMX_ErrorNone);
    EXPECT_EQ(ports.nPorts, 0u);
    ports.nSize = 4;
    EXPECT_EQ(other.getParameter(c.ownDomain, &ports), OMX_ErrorBadParameter);
    OMX_U8 role[OMX_MAX_STRINGNAME_SIZE];
    OMX_COMPONENTTYPE *h = other.handle();
    if (c.role != nullptr) {
      ASSERT_EQ(h->ComponentRoleEnum(h, role, 0), OMX_ErrorNone);
      EXPECT_STREQ(reinterpret_cast<char *>(role), c.role);
      EXPECT_EQ(h->ComponentRoleEnum(h, role, 1), OMX_ErrorNoMore);
    } else {
      EXPECT_EQ(h->ComponentRoleEnum(h, role, 0), OMX_ErrorNoMore);
    }
    other.destroy();
  }
}

TEST_F(Component, AudioPortsAndParameters) {
  open("OMX.qiro.audio.decoder.aac");
  OMX_PARAM_PORTDEFINITIONTYPE in, out;
  client.portDefinition(0, &in);
  client.portDefinition(1, &out);
  EXPECT_EQ(in.format.audio.cMIMEType, android::QIRO_MEDIA_MIMETYPE_AUDIO_AAC);
  EXPECT_EQ(in.nBufferSize, 8192u);
  EXPECT_EQ(out.nBufferSize, 384016u);
  EXPECT_EQ(out.nBufferCountActual, 4u);
  EXPECT_STREQ(out.format.audio.cMIMEType, "audio/raw");
  EXPECT_EQ(out.format.audio.eEncoding, OMX_AUDIO_CodingPCM);

  auto pcm = param<OMX_AUDIO_PARAM_PCMMODETYPE>(1);
  ASSERT_EQ(client.getParameter(OMX_IndexParamAudioPcm, &pcm), OMX_ErrorNone);
  EXPECT_EQ(pcm.nChannels, 2u);
  EXPECT_EQ(pcm.nSamplingRate, 44100u);
  EXPECT_EQ(pcm.nBitPerSample, 16u);
  EXPECT_EQ(pcm.eEndian, OMX_EndianLittle);  // as the samples are written
  EXPECT_EQ(pcm.eChannelMapping[1], OMX_AUDIO_ChannelRF);
  pcm.nPortIndex = 2;
  EXPECT_EQ(client.getParameter(OMX_IndexParamAudioPcm, &pcm), OMX_ErrorBadPortIndex);

  auto wma = param<OMX_AUDIO_PARAM_WMATYPE>(0);
  wma.nChannels = 6;
  wma.nBitRate = 128000;
  wma.nSamplingRate = 48000;
  wma.nBlockAlign = 0x1234;
  EXPECT_EQ(client.setParameter(OMX_IndexParamAudioWma, &wma), OMX_ErrorNone);
  auto back = param<OMX_AUDIO_PARAM_WMATYPE>(0);
  EXPECT_EQ(client.getParameter(OMX_IndexParamAudioWma, &back), OMX_ErrorNone);
  EXPECT_EQ(back.nChannels, 6);
  EXPECT_EQ(back.nBlockAlign, 0x1234);
  EXPECT_EQ(back.nSamplingRate, 48000u);
  // Past 64 channels a stream is refused; the format stays as it was.
  wma.nChannels = 65;
  EXPECT_EQ(client.setParameter(OMX_IndexParamAudioWma, &wma), OMX_ErrorBadParameter);
  EXPECT_EQ(client.getParameter(OMX_IndexParamAudioWma, &back), OMX_ErrorNone);
  EXPECT_EQ(back.nChannels, 6);
  wma.nChannels = 6;
  wma.nPortIndex = 1;
  EXPECT_EQ(client.setParameter(OMX_IndexParamAudioWma, &wma), OMX_ErrorBadPortIndex);
  EXPECT_EQ(client.getParameter(OMX_IndexParamAudioWma, &wma), OMX_ErrorBadPortIndex);
  auto bits = param<OMX_PARAM_VENDOR_BITSPERSAMPLE>(1);
  EXPECT_EQ(client.setParameter(OMX_IndexParamVendorBitsPerSample, &bits), OMX_ErrorBadPortIndex);
  bits.nPortIndex = 0;
  bits.nBitsPerSample = 16;
  EXPECT_EQ(client.setParameter(OMX_IndexParamVendorBitsPerSample, &bits), OMX_ErrorNone);
}

struct AudioRun {
  const char *file;
  const char *make;
  const char *component;
  int events;
  unsigned channels;
  unsigned rate;
};

// Test names and messages show the stream's file.
void PrintTo(const AudioRun &c, std::ostream *os) { *os << c.file; }

class AudioFormats : public Component, public ::testing::WithParamInterface<AudioRun> {};

TEST_P(AudioFormats, EventsAndTimeStampsFollowTheDecodedFormat) {
  const AudioRun &r = GetParam();
  qiro_test::Stream s = qiro_test::demux(qiro_test::makeMedia(r.file, r.make));
  ASSERT_FALSE(s.packets.empty());
  open(r.component);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  feedStream(s, true, 23000);
  EXPECT_EQ(formatEvents, r.events);
  EXPECT_EQ(outputsBeforeReconfiguration, 0);
  auto pcm = param<OMX_AUDIO_PARAM_PCMMODETYPE>(1);
  client.getParameter(OMX_IndexParamAudioPcm, &pcm);
  EXPECT_EQ(pcm.nChannels, r.channels);
  EXPECT_EQ(pcm.nSamplingRate, r.rate);
  // Each buffer is stamped with the time of its first sample.
  long long samples = 0;
  for (size_t i = 0; i + 1 < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i].time, samples * 1000000 / (r.rate * r.channels)) << i;
    samples += static_cast<long long>(outputs[i].data.size() / 2);
  }
  EXPECT_GT(samples, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AudioFormats,
    ::testing::Values(
        AudioRun{"stereo44.aac", "-f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a aac",
                 "OMX.qiro.audio.decoder.aac", 0, 2, 44100},
        AudioRun{"mono22.mp3", "-f lavfi -i sine=f=440:d=1:r=22050 -c:a libmp3lame -write_xing 0",
                 "OMX.qiro.audio.decoder.mp3", 1, 1, 22050},
        AudioRun{"six48.aac",
                 "-f lavfi -i sine=f=440:d=1:r=48000 -ac 6 -c:a aac",
                 "OMX.qiro.audio.decoder.aac", 1, 2, 48000},
        AudioRun{"six44.aac",
                 "-f lavfi -i sine=f=440:d=1:r=44100 -ac 6 -c:a aac",
                 "OMX.qiro.audio.decoder.aac", 0, 2, 44100}),
    [](const auto &info) { return testName(info.param.file); });

// One handle, several streams: a codec that could not be opened is tried
// again after a flush; a new configuration after port 0 was set up again
// reopens the codec; a return to Loaded starts afresh. Each stream comes out
// as the ffmpeg program decodes it.
TEST_F(Component, AudioNewStreamsOnOneHandleReopenTheCodec) {
  std::string mono = qiro_test::makeMedia(
      "mono48.m4a", "-f lavfi -i sine=f=440:d=0.5:r=48000 -ac 1 -c:a aac");
  std::string stereo = qiro_test::makeMedia(
      "stereo22.m4a", "-f lavfi -i sine=f=660:d=0.5:r=22050 -ac 2 -c:a aac");
  qiro_test::Stream a = qiro_test::demux(mono), b = qiro_test::demux(stereo);
  ASSERT_FALSE(a.extradata.empty());
  ASSERT_FALSE(b.extradata.empty());
  open("OMX.qiro.audio.decoder.aac");
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  auto decoded = [this](const qiro_test::Stream &st) {
    outputs.clear();
    feedStream(st);
    return pictures();
  };
  auto reference = [](const std::string &path) {
    return qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual");
  };
  // A configuration the codec refuses: one error, then a flush.
  feed(Bytes{0xFF, 0xFF}, OMX_BUFFERFLAG_CODECCONFIG);
  ASSERT_EQ(client.pumpUntil([&] { return client.hasError(); }), OMX_ErrorNone);
  client.clearErrors();
  ASSERT_EQ(client.flush(0), OMX_ErrorNone);
  EXPECT_TRUE(decoded(a) == reference(mono));
  ASSERT_EQ(client.changeInputFormat([](OMX_PARAM_PORTDEFINITIONTYPE &) {}), OMX_ErrorNone);
  EXPECT_TRUE(decoded(b) == reference(stereo));
  ASSERT_EQ(client.stop(), OMX_ErrorNone);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  EXPECT_TRUE(decoded(a) == reference(mono));
  EXPECT_EQ(formatEvents, 3);
  EXPECT_EQ(outputsBeforeReconfiguration, 0);
  EXPECT_FALSE(client.hasError());
}

TEST_F(Component, AudioStampsSecondBufferAfterTheFirstAndResetsAtADiscontinuity) {
  qiro_test::Stream s = qiro_test::demux(qiro_test::makeMedia(
      "stereo44.aac", "-f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a aac"));
  ASSERT_GE(s.packets.size(), 10u);
  open("OMX.qiro.audio.decoder.aac");
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  for (size_t i = 0; i < 5; ++i) feed(s.packets[i], 0, 0);
  ASSERT_EQ(client.pumpUntil([&] { return outputs.size() >= 5; }), OMX_ErrorNone);
  ASSERT_EQ(outputs[1].data.size(), 4096u);
  EXPECT_EQ(outputs[0].time, 0);
  EXPECT_EQ(outputs[1].time, 23219);
  size_t before = outputs.size();
  feed(s.packets[5], OMX_BUFFERFLAG_DISCONTINUITY, 5000000);
  feed(s.packets[6], 0, 5023219);
  // Time stamps from the client at the ends of the range stay defined.
  feed(s.packets[7], OMX_BUFFERFLAG_DISCONTINUITY, INT64_MAX);
  feed(s.packets[8], OMX_BUFFERFLAG_DISCONTINUITY, INT64_MIN);
  // An empty buffer is handed back.
  feed({}, 0, 0);
  feed({}, OMX_BUFFERFLAG_EOS, 0);
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  ASSERT_GT(outputs.size(), before + 1);
  EXPECT_EQ(outputs[before].time, 5000000);
  EXPECT_EQ(outputs[before + 1].time, 5023219);
}

}  // namespace
