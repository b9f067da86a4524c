// GStreamer's gst-omx, a client nobody here wrote, decoding through
// libqiroomxcore with the build's configuration: real streams made with the
// ffmpeg program must come out as the ffmpeg program decodes them; a size
// change, a stop and a seek in mid-stream must work.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>

#include "mix_reference.h"
#include "test_media.h"
#include "test_streams.h"

namespace {

using qiro_test::Bytes;

std::string scratch(const std::string &name) { return qiro_test::scratchDir() + "/" + name; }

// The environment under which GStreamer uses the build's gst-omx
// configuration, as `env` arguments.
std::string gstEnvironment() {
  Bytes text = qiro_test::readFile(QIRO_GST_ENVIRONMENT);
  std::string args, line;
  for (uint8_t c : text) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else if (!line.empty()) {
      args += " '" + line + "'";
      line.clear();
    }
  }
  return args;
}

// Runs `command` in that environment; its output goes to *log. True when it
// exited 0 and reported no error.
bool runGst(const std::string &command, std::string *log) {
  std::string logFile = scratch("gst.log");
  std::string cmd = "env" + gstEnvironment() + " " + command + " >'" + logFile + "' 2>&1 </dev/null";
  int status = std::system(cmd.c_str());
  Bytes text = qiro_test::readFile(logFile);
  *log = std::string(text.begin(), text.end());
  bool clean = log->find("ERROR") == std::string::npos &&
               log->find("AddressSanitizer") == std::string::npos &&
               log->find("runtime error") == std::string::npos;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && clean;
}

void launch(const std::string &pipeline) {
  std::string log;
  EXPECT_TRUE(runGst("gst-launch-1.0 -q " + pipeline, &log)) << pipeline << "\n" << log;
}

class GstOmx : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string log;
    runGst("gst-inspect-1.0 omx", &log);
    size_t at = log.find("Version");
    std::string version = at == std::string::npos ? "unknown" : log.substr(at, log.find('\n', at) - at);
    std::cout << "gst-omx " << version << std::endl;
    ASSERT_NE(log.find("omxh264dec"), std::string::npos) << log;
  }
};

// GStreamer's I420 rows are padded to 4 bytes; the ffmpeg program's are not.
Bytes withoutRowPadding(const Bytes &frames, int width, int height) {
  auto up4 = [](int x) { return (x + 3) & ~3; };
  int cw = (width + 1) / 2, ch = (height + 1) / 2;
  size_t ys = up4(width), cs = up4(cw);
  size_t frame = ys * height + 2 * cs * ch;
  Bytes out;
  for (size_t at = 0; at + frame <= frames.size(); at += frame) {
    const uint8_t *p = frames.data() + at;
    for (int y = 0; y < height; ++y) out.insert(out.end(), p + y * ys, p + y * ys + width);
    p += ys * height;
    for (int plane = 0; plane < 2; ++plane, p += cs * ch) {
      for (int y = 0; y < ch; ++y) out.insert(out.end(), p + y * cs, p + y * cs + cw);
    }
  }
  return out;
}

// The ffmpeg program's pictures, from `from` seconds on when it is set.
Bytes ffmpegPictures(const std::string &path, const char *pixFmt, const char *from = nullptr) {
  return qiro_test::ffmpegDecode(
      path, std::string("-f rawvideo -fps_mode passthrough -pix_fmt ") + pixFmt,
      std::string("-skip_frame noref") + (from != nullptr ? std::string(" -ss ") + from : ""));
}

class GstVideo : public GstOmx, public ::testing::WithParamInterface<qiro_test::VideoStream> {};

// Every stream at a width whose chroma rows GStreamer pads.
TEST_P(GstVideo, OutputEqualsTheFfmpegProgramFrameForFrame) {
  const qiro_test::VideoStream &c = GetParam();
  std::string path = qiro_test::makeMedia(
      c.file, std::string("-f lavfi -i testsrc2=size=180x100:rate=25 -t 1 ") + c.encode);
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  std::string out = scratch(std::string(c.file) + ".yuv");
  launch("filesrc location=" + path + " ! " + c.gstDecode + " ! video/x-raw,format=I420 ! filesink location=" + out);
  Bytes ours = withoutRowPadding(qiro_test::readFile(out), s.width, s.height);
  Bytes ref = ffmpegPictures(path, c.pixFmt);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ours.size(), ref.size());
  EXPECT_TRUE(ours == ref);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, GstVideo,
    ::testing::ValuesIn(qiro_test::streamsFor(qiro_test::kVideoStreams, qiro_test::kGstTest)),
    [](const auto &info) { return qiro_test::testName(info.param.file); });

// GStreamer trims the encoder's delay and padding itself: its output must be
// one contiguous run of the untrimmed decode, and nearly all of it.
void expectContiguousRun(const Bytes &ours, const Bytes &untrimmed, size_t frameBytes) {
  ASSERT_GT(ours.size(), untrimmed.size() * 9 / 10);
  auto at = std::search(untrimmed.begin(), untrimmed.end(), ours.begin(), ours.end());
  ASSERT_NE(at, untrimmed.end()) << "not a run of the ffmpeg program's samples";
  EXPECT_EQ((at - untrimmed.begin()) % frameBytes, 0u);
}

// The samples of a WAV file's data chunk (wavenc adds an INFO chunk after it).
Bytes wavSamples(const std::string &path) {
  Bytes wav = qiro_test::readFile(path);
  auto le32 = [&](size_t at) {
    return static_cast<size_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 |
                               static_cast<uint32_t>(wav[at + 3]) << 24);
  };
  for (size_t at = 12; at + 8 <= wav.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
    if (std::equal(wav.begin() + at, wav.begin() + at + 4, "data")) {
      size_t size = std::min(le32(at + 4), wav.size() - at - 8);
      return Bytes(wav.begin() + at + 8, wav.begin() + at + 8 + size);
    }
  }
  return {};
}

TEST_F(GstOmx, AudioIsAContiguousRunOfTheUntrimmedDecode) {
  struct Case {
    const char *file, *encode, *decode;
  };
  for (const Case &c :
       {Case{"stereo.m4a", "-f lavfi -i sine=f=440:r=48000:d=1 -ac 2 -c:a aac",
             "qtdemux ! aacparse ! omxaacdec"},
        Case{"stereo.mp3", "-f lavfi -i sine=f=440:r=44100:d=1 -ac 2 -c:a libmp3lame -write_xing 0",
             "mpegaudioparse ! omxmp3dec"}}) {
    SCOPED_TRACE(c.file);
    std::string path = qiro_test::makeMedia(c.file, c.encode);
    ASSERT_FALSE(path.empty());
    std::string out = scratch(std::string(c.file) + ".wav");
    launch("filesrc location=" + path + " ! " + c.decode +
           " ! audio/x-raw,format=S16LE,channels=2 ! wavenc ! filesink location=" + out);
    expectContiguousRun(wavSamples(out),
                        qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual"), 4);
  }
}

TEST_F(GstOmx, FiveOneAacIsMixedDownToStereo) {
  std::string path = qiro_test::makeMedia("five-one.m4a", qiro_test::kFiveOneAacSource);
  ASSERT_FALSE(path.empty());
  std::string out = scratch("five-one.wav");
  launch("filesrc location=" + path + " ! qtdemux ! aacparse ! omxaacdec ! wavenc ! filesink location=" + out);
  Bytes mixed = qiro_test::aacFiveOneMixedToStereo(
      qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual"));
  expectContiguousRun(wavSamples(out), mixed, 4);
}

// Off the common path: pictures larger than gst-omx's input buffers, which
// it splits; a new AAC format in mid-stream, which gst-omx hands over by
// setting port 0 up again with the new codec data.
TEST_F(GstOmx, PicturesInPiecesAndANewAudioFormatInMidStream) {
  // 4:4:4 noise at the best quality: each picture larger than the 4:2:0
  // picture gst-omx sizes its input buffers for.
  std::string jpeg = qiro_test::makeMedia(
      "mjpeg444.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -vf noise=alls=100:allf=t "
                      "-frames:v 5 -c:v mjpeg -q:v 1 -pix_fmt yuvj444p");
  ASSERT_FALSE(jpeg.empty());
  std::string out = scratch("mjpeg444.yuv");
  launch("filesrc location=" + jpeg + " ! matroskademux ! jpegparse ! omxmjpegdec ! "
         "video/x-raw,format=I420 ! filesink location=" + out);
  Bytes pictures = qiro_test::readFile(out);
  EXPECT_EQ(pictures.size(), 5u * 320 * 240 * 3 / 2);
  // The ffmpeg program with the components' own conversion to 4:2:0.
  EXPECT_TRUE(pictures == qiro_test::ffmpegDecode(jpeg,
                                                  "-sws_flags bicubic -filter_threads 1 -f rawvideo "
                                                  "-fps_mode passthrough -pix_fmt yuvj420p"));

  // Each stream with its own codec data (aacparse makes it from ADTS).
  std::string mono = qiro_test::makeMedia(
      "mono48.aac", "-f lavfi -i sine=f=440:r=48000:d=1 -ac 1 -c:a aac");
  std::string stereo = qiro_test::makeMedia(
      "stereo22.aac", "-f lavfi -i sine=f=660:r=22050:d=1 -ac 2 -c:a aac");
  ASSERT_FALSE(mono.empty());
  ASSERT_FALSE(stereo.empty());
  std::string pcm = scratch("concat.raw");
  const std::string raw = " ! aacparse ! audio/mpeg,stream-format=raw ! c.";
  launch("concat name=c ! omxaacdec ! audio/x-raw,format=S16LE ! filesink location=" + pcm +
         " filesrc location=" + mono + raw + " filesrc location=" + stereo + raw);
  Bytes both = qiro_test::ffmpegDecode(mono, "-f s16le");
  Bytes second = qiro_test::ffmpegDecode(stereo, "-f s16le");
  both.insert(both.end(), second.begin(), second.end());
  Bytes ours = qiro_test::readFile(pcm);
  EXPECT_EQ(ours.size(), both.size());
  EXPECT_TRUE(ours == both);
}

std::string h264Stream(const std::string &name, const char *size, const char *more = "") {
  return qiro_test::makeMedia(name, std::string("-f lavfi -i testsrc2=size=") + size +
                                        ":rate=25 -t 1 -c:v libx264 -bf 3 -pix_fmt yuv420p " + more);
}

TEST_F(GstOmx, PictureSizeChangesInMidStream) {
  // Two Annex B streams one after the other: the parser announces new caps,
  // gst-omx reconfigures port 0, the component announces port 1.
  std::string small = h264Stream("small.h264", "176x144");
  std::string large = h264Stream("large.h264", "320x240");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  Bytes both = qiro_test::readFile(small);
  Bytes second = qiro_test::readFile(large);
  both.insert(both.end(), second.begin(), second.end());
  std::string joined = scratch("joined.h264");
  FILE *f = std::fopen(joined.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(both.data(), 1, both.size(), f);
  std::fclose(f);
  std::string out = scratch("joined.yuv");
  launch("filesrc location=" + joined + " ! h264parse ! omxh264dec ! video/x-raw,format=I420 ! filesink location=" + out);
  Bytes ref = ffmpegPictures(small, "yuv420p");
  Bytes ref2 = ffmpegPictures(large, "yuv420p");
  ref.insert(ref.end(), ref2.begin(), ref2.end());
  Bytes ours = qiro_test::readFile(out);
  EXPECT_EQ(ours.size(), ref.size());
  EXPECT_TRUE(ours == ref);
}

bool drive(const std::string &mode, int ms, const std::string &pipeline, std::string *log) {
  return runGst(std::string("'" QIRO_GST_DRIVER "' ") + mode + " " + std::to_string(ms) + " " + pipeline,
                log);
}

TEST_F(GstOmx, PipelineStoppedInMidStreamWithBuffersOut) {
  // Both components at work, played in real time and stopped after a third.
  std::string path = qiro_test::makeMedia(
      "clip.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 1.5 "
      "-c:v libx264 -bf 3 -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
  ASSERT_FALSE(path.empty());
  std::string log;
  EXPECT_TRUE(drive("stop", 500,
                    "filesrc location=" + path + " ! qtdemux name=d d.video_0 ! queue ! h264parse ! "
                    "omxh264dec ! fakesink sync=true d.audio_0 ! queue ! aacparse ! omxaacdec ! "
                    "fakesink sync=true",
                    &log))
      << log;
}

TEST_F(GstOmx, SeekFlushesTheDecoderWhileExecuting) {
  std::string path = h264Stream("keys.mp4", "176x144", "-g 5");
  ASSERT_FALSE(path.empty());
  std::string out = scratch("seek.yuv");
  std::string log;
  ASSERT_TRUE(drive("seek", 600,
                    "filesrc location=" + path + " ! qtdemux ! h264parse ! omxh264dec ! "
                    "video/x-raw,format=I420 ! filesink location=" + out,
                    &log))
      << log;
  // Nothing of the preroll reaches the file (the sink renders only once
  // playing, and the flushing seek drops what it held), then every picture
  // from the key picture at the seek point to the end, as the ffmpeg program
  // decodes them from there: nothing the decoder held from before the seek.
  const size_t frame = 176 * 144 * 3 / 2;
  Bytes ours = qiro_test::readFile(out);
  Bytes tail = ffmpegPictures(path, "yuv420p", "0.6");
  ASSERT_FALSE(tail.empty());
  EXPECT_LT(tail.size(), ffmpegPictures(path, "yuv420p").size());  // the seek skipped pictures
  EXPECT_EQ(ours.size() / frame, tail.size() / frame);
  EXPECT_TRUE(ours == tail);
}

}  // namespace
