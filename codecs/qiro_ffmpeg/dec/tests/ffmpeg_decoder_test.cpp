// The decoder wrapper: opening with codec-specific data, and real streams
// decoded into caller buffers, compared with the ffmpeg program's decode.
#include <gtest/gtest.h>

#include <ostream>
#include <media/stagefright/MediaDefs.h>

#include <algorithm>
#include <cstring>

#include "FfmpegDecoder.h"
#include "mix_reference.h"
#include "test_media.h"
#include "test_streams.h"

namespace android {
namespace {

using qiro_test::Bytes;
using qiro_test::testName;

// Gives the tests access to the base decoder's mCodecContext, mCodecId, mMimeType and
// mBitsPerSample, and takes stream parameters through public fields that initDecodeParam copies
// into the codec context.
class TestDecoder : public FfmpegDecoder {
 public:
  explicit TestDecoder(const char *name) : FfmpegDecoder(name) {}
  // Zero means unset. Only channels is tested for being positive; the other fields are copied as
  // they are, so a video test leaves the audio fields at zero and an audio test leaves the sizes
  // at zero.
  int width = 0, height = 0, channels = 0, sampleRate = 0, blockAlign = 0;
  // A six-channel stream sets the codec to six channels but passes min(6, 2) = 2 to
  // requestChannels.
  void initDecodeParam() override {
    mCodecContext->width = width;
    mCodecContext->height = height;
    if (channels > 0) {
      setCodecChannels(channels);
      requestChannels(std::min(channels, 2));
    }
    mCodecContext->sample_rate = sampleRate;
    mCodecContext->block_align = blockAlign;
  }
  AVCodecContext *context() const { return mCodecContext; }
  int32_t codecId() const { return mCodecId; }
  void setMime(const char *mime) { mMimeType = mime; }
  void setBitsPerSample(int bits) { mBitsPerSample = bits; }
};

// Copies what initDecoder left as the codec context's extradata, so the tests can compare it byte
// for byte. Returns empty when there is no context or no extradata.
Bytes extradataOf(const TestDecoder &d) {
  const AVCodecContext *c = d.context();
  if (c == nullptr || c->extradata == nullptr) return {};
  return Bytes(c->extradata, c->extradata + c->extradata_size);
}

// A configuration record must be rewritten into start-code form. The expected bytes are the
// record's parameter sets, each preceded by the four bytes 0, 0, 0, 1.
TEST(FfmpegDecoderOpen, ConvertsAnAvcConfigurationRecord) {
  unsigned char record[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x64,
                            0x00, 0x1F, 0x01, 0x00, 0x03, 0x68, 0xEE, 0x3C};
  TestDecoder d("OMX.qiro.video.decoder.h264");
  ASSERT_EQ(d.initDecoder(record, sizeof(record)), 0);
  EXPECT_EQ(extradataOf(d), (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE,
                                   0x3C}));

  // Start-code form, or 7 bytes, is handed over unchanged.
  unsigned char annexB[] = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE, 0x3C};
  TestDecoder d2("OMX.qiro.video.decoder.h264");
  ASSERT_EQ(d2.initDecoder(annexB, sizeof(annexB)), 0);
  EXPECT_EQ(extradataOf(d2), Bytes(annexB, annexB + sizeof(annexB)));
  unsigned char empty[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x00, 0x00};
  TestDecoder d3("OMX.qiro.video.decoder.h264");
  ASSERT_EQ(d3.initDecoder(empty, 7), 0);
  EXPECT_EQ(extradataOf(d3), Bytes(empty, empty + 7));
  // Eight bytes announcing no parameter sets give no data at all.
  TestDecoder d4("OMX.qiro.video.decoder.h264");
  ASSERT_EQ(d4.initDecoder(empty, 8), 0);
  EXPECT_EQ(d4.context()->extradata_size, 0);
}

// Each record declares a length or a count that its buffer cannot hold. initDecoder must report
// kInitFailed for it.
TEST(FfmpegDecoderOpen, RefusesAnAvcRecordThatRunsPastItsEnd) {
  unsigned char longSps[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x01, 0x00, 0x67, 0x64};
  TestDecoder d("OMX.qiro.video.decoder.h264");
  EXPECT_EQ(d.initDecoder(longSps, sizeof(longSps)), FfmpegDecoder::kInitFailed);
  unsigned char manyPps[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE0, 0x05, 0x00, 0x02, 0x68};
  TestDecoder d2("OMX.qiro.video.decoder.h264");
  EXPECT_EQ(d2.initDecoder(manyPps, sizeof(manyPps)), FfmpegDecoder::kInitFailed);
  unsigned char noPpsCount[] = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x01, 0x67};
  TestDecoder d3("OMX.qiro.video.decoder.h264");
  EXPECT_EQ(d3.initDecoder(noPpsCount, sizeof(noPpsCount)), FfmpegDecoder::kInitFailed);
}

// The wmv3 component needs at least 36 bytes of codec data: 35 fails. Whether the 36-byte and
// 20-byte opens succeed is not checked, only which codec id was picked; the VC-1 MIME type
// switches the same component from 73 to 72.
TEST(FfmpegDecoderOpen, Wmv3NeedsThirtySixBytesAndVc1KeepsItsData) {
  unsigned char config[40];
  for (int i = 0; i < 40; ++i) config[i] = static_cast<unsigned char>(i);
  TestDecoder shortConfig("OMX.qiro.video.decoder.wmv3");
  EXPECT_EQ(shortConfig.initDecoder(config, 35), FfmpegDecoder::kInitFailed);
  TestDecoder wmv3("OMX.qiro.video.decoder.wmv3");
  wmv3.width = 320;
  wmv3.height = 240;
  wmv3.initDecoder(config, 36);  // the bytes are no valid sequence header
  EXPECT_EQ(wmv3.codecId(), 73);

  TestDecoder vc1("OMX.qiro.video.decoder.wmv3");
  vc1.setMime(QIRO_MEDIA_MIMETYPE_VIDEO_VC1);
  vc1.initDecoder(config, 20);
  EXPECT_EQ(vc1.codecId(), 72);
}

// Component names with no usable codec fail to open. deinitDecoder on a decoder that was never
// opened returns 0, and does so again on a second call.
TEST(FfmpegDecoderOpen, FailsForUnknownAndMissingCodecs) {
  TestDecoder unknown("OMX.qiro.video.decoder.bogus");
  EXPECT_EQ(unknown.initDecoder(nullptr, 0), FfmpegDecoder::kInitFailed);
  TestDecoder gone("OMX.qiro.video.decoder.mpeg2video-xvmc");
  EXPECT_EQ(gone.initDecoder(nullptr, 0), FfmpegDecoder::kInitFailed);
  TestDecoder never("OMX.qiro.audio.decoder.aac");
  EXPECT_EQ(never.deinitDecoder(), 0);
  EXPECT_EQ(never.deinitDecoder(), 0);
}

// Decodes every packet of a video stream and drains the decoder.
Bytes decodeVideo(const qiro_test::Stream &s, const char *name, int *frames, int *w, int *h,
                  int capacity = 4 << 20) {
  TestDecoder d(name);
  d.width = s.width;
  d.height = s.height;
  Bytes config = s.extradata;
  EXPECT_EQ(d.initDecoder(config.empty() ? nullptr : config.data(),
                          static_cast<int>(config.size())),
            0);
  // The single buffer out is reused for every call, with its size passed as the capacity. Each
  // picture is appended to all, so the result holds every picture back to back.
  Bytes all, out(static_cast<size_t>(capacity));
  *frames = 0;
  *w = s.width;
  *h = s.height;
  // A packet may take several calls. Each call returns how many bytes it consumed, and the loop
  // advances by that many until the packet is used up.
  for (Bytes packet : s.packets) {
    int offset = 0;
    while (offset < static_cast<int>(packet.size())) {
      int outSize = 0;
      int n = d.decodeVideoFrame(packet.data() + offset, static_cast<int>(packet.size()) - offset,
                                 out.data(), capacity, &outSize, w, h);
      if (outSize > 0) {
        all.insert(all.end(), out.begin(), out.begin() + outSize);
        ++*frames;
      }
      // Stops on an error, or when a call neither consumed input nor produced a picture, so a
      // stalled decoder cannot loop forever. A call that consumed nothing but gave a picture is
      // repeated at the same offset.
      if (n < 0 || (n == 0 && outSize == 0)) break;
      offset += n;
    }
  }
  int outSize = 0;
  // After the last packet, pictures still held by the decoder come out one per call until
  // drainVideoFrame returns false.
  while (d.drainVideoFrame(out.data(), capacity, &outSize, w, h)) {
    all.insert(all.end(), out.begin(), out.begin() + outSize);
    ++*frames;
  }
  return all;
}

using VideoCase = qiro_test::VideoStream;

class VideoStreams : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoStreams, EveryPictureMatchesTheFfmpegProgram) {
  const VideoCase &c = GetParam();
  // Each row's clip is 1.2 s of a 176x144 pattern at 25 fps, encoded with the row's options. The
  // reference uses fps_mode passthrough, so the ffmpeg program neither duplicates nor drops frames
  // to fit a rate.
  std::string path = qiro_test::makeMedia(
      c.file, std::string("-f lavfi -i testsrc2=size=176x144:rate=25 -t 1.2 ") + c.encode);
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_FALSE(s.packets.empty());
  int frames = 0, w = 0, h = 0;
  Bytes ours = decodeVideo(s, c.component, &frames, &w, &h);
  Bytes ref = qiro_test::ffmpegDecode(
      path, std::string("-f rawvideo -fps_mode passthrough -pix_fmt ") + c.pixFmt);
  ASSERT_FALSE(ref.empty());
  // Every picture has the same size, so the byte total must equal the count times the size. For
  // example, 30 pictures at 176x144 take 30 * 38016 = 1140480 bytes.
  int size = FfmpegDecoder::pictureSize(w, h);
  EXPECT_EQ(static_cast<size_t>(frames) * size, ours.size());
  EXPECT_EQ(ref.size() / size, static_cast<size_t>(frames));
  EXPECT_TRUE(ours == ref) << "decoded pictures differ from the ffmpeg program's";
}


// Only rows marked kCoreTest run here. Each test is named after its file with everything but
// letters and digits removed, so h264.mp4 becomes h264mp4.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoStreams,
    ::testing::ValuesIn(qiro_test::streamsFor(qiro_test::kVideoStreams, qiro_test::kCoreTest)),
    [](const auto &info) { return testName(info.param.file); });

TEST(VideoPictures, OddSizesRoundUpToEvenPlanes) {
  std::string path = qiro_test::makeMedia(
      "odd.avi", "-f lavfi -i testsrc=size=175x143:rate=25 -t 0.2 -c:v mjpeg -pix_fmt yuvj420p");
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  int frames = 0, w = 0, h = 0;
  Bytes ours = decodeVideo(s, "OMX.qiro.video.decoder.mjpeg", &frames, &w, &h);
  ASSERT_GT(frames, 0);
  EXPECT_EQ(w, 175);
  EXPECT_EQ(h, 143);
  // Each dimension rounds up to even, giving 176x144 luma plus two 88x72 chroma planes: 25344 +
  // 12672 = 38016 bytes.
  EXPECT_EQ(FfmpegDecoder::pictureSize(w, h), 38016);
  Bytes ref = qiro_test::ffmpegDecode(path, "-f rawvideo -pix_fmt yuvj420p -frames:v 1");
  // The reference keeps the odd width, 175 * 143 = 25025 luma bytes, followed by the same two
  // 88x72 planes, 37697 bytes in all.
  ASSERT_EQ(ref.size(), 175u * 143 + 2u * 88 * 72);
  // The visible luma matches; the extra column and row repeat the edge.
  for (int r = 0; r < 144; ++r) {
    // Row r of our 176-wide luma is compared with reference row min(r, 142), so row 143 must
    // repeat row 142, and column 175 must repeat column 174.
    int sr = std::min(r, 142);
    ASSERT_EQ(0, std::memcmp(&ours[r * 176], &ref[sr * 175], 175)) << r;
    EXPECT_EQ(ours[r * 176 + 175], ref[sr * 175 + 174]);
  }
  // Both decodes have 88x72 chroma planes, so the two planes are compared as one block.
  EXPECT_EQ(0, std::memcmp(&ours[176 * 144], &ref[175 * 143], 2 * 88 * 72));
}

// A 4:2:2 source comes out as 4:2:0. Each output chroma sample is the mean, rounded half up, of
// two vertically adjacent source rows.
TEST(VideoPictures, FourTwoTwoChromaIsAveragedPairwise) {
  std::string path = qiro_test::makeMedia(
      "mjpeg422.avi",
      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 0.2 -c:v mjpeg -pix_fmt yuvj422p");
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  int frames = 0, w = 0, h = 0;
  Bytes ours = decodeVideo(s, "OMX.qiro.video.decoder.mjpeg", &frames, &w, &h);
  Bytes ref = qiro_test::ffmpegDecode(path, "-f rawvideo -pix_fmt yuvj422p");
  // A reference frame is 25344 luma bytes plus two 88x144 planes, 50688 bytes. Ours is 25344 plus
  // two 88x72 planes, 38016 bytes.
  size_t refFrame = 176 * 144 * 2, ourFrame = 176 * 144 * 3 / 2;
  ASSERT_EQ(ref.size() / refFrame, static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    const uint8_t *o = &ours[f * ourFrame];
    const uint8_t *r = &ref[f * refFrame];
    ASSERT_EQ(0, std::memcmp(o, r, 176 * 144));
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t *src = r + 176 * 144 + plane * 88 * 144;
      const uint8_t *dst = o + 176 * 144 + plane * 88 * 72;
      for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 88; ++x) {
          // For example, rows holding 100 and 101 give (201 + 1) / 2 = 101.
          int want = (src[(2 * y) * 88 + x] + src[(2 * y + 1) * 88 + x] + 1) / 2;
          ASSERT_EQ(dst[y * 88 + x], want) << f << " " << plane << " " << y << " " << x;
        }
      }
    }
  }
}

TEST(VideoPictures, APictureTooLargeForTheBufferIsHeldThenDelivered) {
  std::string path = qiro_test::makeMedia(
      "mjpeg.avi",
      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 0.6 -c:v mjpeg -pix_fmt yuvj420p");
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_GE(s.packets.size(), 2u);
  TestDecoder d("OMX.qiro.video.decoder.mjpeg");
  ASSERT_EQ(d.initDecoder(nullptr, 0), 0);
  // 38016 bytes is exactly one 176x144 picture, so big fits it and the 1000 bytes announced for
  // small do not.
  Bytes small(1000, 0xAB), big(38016);
  small.resize(2000, 0xCD);  // guard bytes past the 1000 the decoder is told of
  int w = 352, h = 288, outSize = 0;
  // The picture does not fit, yet the packet is consumed whole and the size is reported through w
  // and h. The picture is held rather than written in part, as the untouched 0xAB bytes show.
  int n = d.decodeVideoFrame(s.packets[0].data(), static_cast<int>(s.packets[0].size()),
                             small.data(), 1000, &outSize, &w, &h);
  EXPECT_EQ(n, static_cast<int>(s.packets[0].size()));
  EXPECT_EQ(outSize, 0);
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 144);
  EXPECT_TRUE(d.hasPendingOutput());
  EXPECT_TRUE(std::all_of(small.begin(), small.begin() + 1000, [](uint8_t b) { return b == 0xAB; }));
  // With a large enough buffer the held picture comes out, consuming nothing.
  n = d.decodeVideoFrame(s.packets[1].data(), static_cast<int>(s.packets[1].size()), big.data(),
                         38016, &outSize, &w, &h);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(outSize, 38016);
  EXPECT_FALSE(d.hasPendingOutput());
  // Handed too small a buffer twice, the picture is dropped.
  outSize = 0;
  // The buffer is too small again. The second call brings no input, so only the held picture is at
  // stake.
  d.decodeVideoFrame(s.packets[1].data(), static_cast<int>(s.packets[1].size()), small.data(), 1000,
                     &outSize, &w, &h);
  d.decodeVideoFrame(nullptr, 0, small.data(), 1000, &outSize, &w, &h);
  EXPECT_EQ(outSize, 0);
  EXPECT_FALSE(d.hasPendingOutput());
}

TEST(VideoPictures, RejectedDataGivesANegativeResult) {
  // The PNG decoder refuses a picture without its signature; a good
  // picture after it decodes.
  std::string path = qiro_test::makeMedia(
      "one.png", "-f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 1 -c:v png -f image2");
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.packets.size(), 1u);
  TestDecoder d("OMX.qiro.video.decoder.png");
  ASSERT_EQ(d.initDecoder(nullptr, 0), 0);
  Bytes junk(500, 0xFF);
  Bytes out(1 << 20);
  int w = 0, h = 0, outSize = 0;
  // A negative result marks rejected input, and nothing is output. The same decoder must still
  // accept the good packet that follows.
  EXPECT_LT(d.decodeVideoFrame(junk.data(), 500, out.data(), 1 << 20, &outSize, &w, &h), 0);
  EXPECT_EQ(outSize, 0);
  Bytes &good = s.packets[0];
  int size = static_cast<int>(good.size());
  EXPECT_EQ(d.decodeVideoFrame(good.data(), size, out.data(), 1 << 20, &outSize, &w, &h), size);
  // A PNG picture is also delivered as planar 4:2:0: 64 * 48 * 3 / 2 = 4608 bytes.
  EXPECT_EQ(outSize, 64 * 48 * 3 / 2);
}

// --- audio ------------------------------------------------------------------

Bytes decodeAudio(const qiro_test::Stream &s, const char *name, int capacity = 384016) {
  // Same flow as decodeVideo, except that the stream's audio parameters are set before opening,
  // and each call's output, even when empty, is appended.
  TestDecoder d(name);
  d.channels = s.channels;
  d.sampleRate = s.sampleRate;
  d.blockAlign = s.blockAlign;
  d.setBitsPerSample(s.bitsPerSample);
  Bytes config = s.extradata;
  EXPECT_EQ(d.initDecoder(config.empty() ? nullptr : config.data(),
                          static_cast<int>(config.size())),
            0);
  Bytes all, out(static_cast<size_t>(capacity));
  for (Bytes packet : s.packets) {
    int offset = 0;
    while (offset < static_cast<int>(packet.size())) {
      int outSize = 0;
      int n = d.decodeAudioFrame(packet.data() + offset, static_cast<int>(packet.size()) - offset,
                                 out.data(), capacity, &outSize);
      // No call may write more than the capacity it was given, including the 1002 bytes of the
      // piece test.
      EXPECT_LE(outSize, capacity);
      // A call that takes no input hands out samples: data is never left
      // behind undecoded.
      EXPECT_TRUE(n > 0 || outSize > 0) << "packet of " << packet.size() << " bytes";
      all.insert(all.end(), out.begin(), out.begin() + outSize);
      // Only a call that neither consumed input nor produced samples ends the packet, so a stalled
      // decoder cannot loop forever.
      if (n <= 0 && outSize == 0) break;
      offset += n;
    }
  }
  int outSize = 0;
  // Samples still queued in the codec at end of stream come out here, one call at a time, until
  // drainAudioFrame returns false.
  while (d.drainAudioFrame(out.data(), capacity, &outSize)) {
    all.insert(all.end(), out.begin(), out.begin() + outSize);
  }
  return all;
}

using AudioCase = qiro_test::AudioStream;

class AudioStreams : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioStreams, EverySampleMatchesTheFfmpegProgram) {
  const AudioCase &c = GetParam();
  std::string path = qiro_test::makeMedia(
      c.file, std::string("-f lavfi -i sine=d=1:") + c.sine + " " + c.encode);
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_FALSE(s.packets.empty());
  Bytes ours = decodeAudio(s, c.component);
  // With +skip_manual the ffmpeg program trims no delay or padding samples, so its output covers
  // every decoded sample, as the component's does.
  Bytes ref = qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual");
  ASSERT_FALSE(ref.empty());
  // For rows where either result is accepted, a mismatch is checked once more against a reference
  // made without the environment's extra flags.
  if (c.eitherSimd && ours != ref && std::getenv("QIRO_REFERENCE_AUDIO_FLAGS") != nullptr) {
    ref = qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual", false);
  }
  EXPECT_EQ(ours.size(), ref.size());
  EXPECT_TRUE(ours == ref) << "decoded samples differ from the ffmpeg program's";
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioStreams,
    ::testing::ValuesIn(qiro_test::streamsFor(qiro_test::kAudioStreams, qiro_test::kCoreTest)),
    [](const auto &info) { return testName(info.param.file); });

TEST(AudioStreamsSixChannels, Pcm16IsMixedInDefaultOrder) {
  std::string path = qiro_test::makeMedia(
      "six.wav",
      "-f lavfi -i aevalsrc='0.5*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
      "0.1*sin(2*PI*90*t)|0.4*sin(2*PI*900*t)|0.25*sin(2*PI*1100*t)':c=5.1:s=48000:d=0.5 "
      "-c:a pcm_s16le");
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.channels, 6);
  Bytes ours = decodeAudio(s, "OMX.qiro.audio.decoder.pcm-s16le");
  // The expected stereo is computed from the six-channel decode with the fixed weights in the
  // default channel order, not with the mixer under test.
  Bytes ref = qiro_test::fiveOneMixedToStereo(qiro_test::ffmpegDecode(path, "-f s16le"), qiro_test::MixOrder::kDefault);
  // That is 0.5 s at 48000 Hz in two 2-byte channels: 96000 bytes.
  EXPECT_EQ(ours.size(), 48000u * 2 * 2 / 2);
  EXPECT_TRUE(ours == ref);
}

TEST(AudioStreamsSixChannels, AacIsMixedInItsCodedOrder) {
  // Only the centre channel carries a signal.
  std::string path = qiro_test::makeMedia(
      "centre51.aac",
      "-f lavfi -i aevalsrc='0|0|0.5*sin(2*PI*440*t)|0|0|0':c=5.1:s=48000:d=1 -c:a aac -b:a 256k");
  ASSERT_FALSE(path.empty());
  qiro_test::Stream s = qiro_test::demux(path);
  ASSERT_EQ(s.channels, 6);
  Bytes ours = decodeAudio(s, "OMX.qiro.audio.decoder.aac");
  Bytes six = qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual");
  Bytes ref = qiro_test::aacFiveOneMixedToStereo(six);
  ASSERT_EQ(ours.size(), ref.size());
  EXPECT_TRUE(ours == ref);
  const short *pcm = reinterpret_cast<const short *>(ours.data());
  short peak = 0;
  // The loop steps over interleaved left/right pairs. With only the centre carrying signal, both
  // sides get the same weighted centre.
  for (size_t i = 0; i + 1 < ours.size() / 2; i += 2) {
    ASSERT_EQ(pcm[i], pcm[i + 1]) << i;  // left and right equal
    peak = std::max(peak, pcm[i]);
  }
  // A peak above 4000 shows that the centre reached the stereo output rather than being mixed
  // away.
  EXPECT_GT(peak, 4000);
}

TEST(AudioFrames, AFrameLargerThanTheBufferComesOutInPieces) {
  std::string path = qiro_test::makeMedia(
      "stereo.flac", "-f lavfi -i sine=f=300:d=1:r=48000 -ac 2 -c:a flac");
  qiro_test::Stream s = qiro_test::demux(path);
  Bytes whole = decodeAudio(s, "OMX.qiro.audio.decoder.flac");
  Bytes pieces = decodeAudio(s, "OMX.qiro.audio.decoder.flac", 1002);
  // 1 s at 48000 Hz in two 2-byte channels is 192000 bytes. A 1002-byte buffer is no multiple of
  // the 4-byte stereo frame, yet the pieces must join into the whole.
  EXPECT_EQ(whole.size(), 48000u * 4);
  EXPECT_TRUE(whole == pieces);
}

TEST(AudioFrames, RejectedPacketsCountAsConsumed) {
  TestDecoder d("OMX.qiro.audio.decoder.mp3");
  d.channels = 2;
  d.sampleRate = 44100;
  ASSERT_EQ(d.initDecoder(nullptr, 0), 0);
  Bytes junk(417, 0x00), out(384016);
  int outSize = 123;
  // The 417 zero bytes are no frame the codec accepts. The call still reports all of them as
  // consumed and resets outSize from 123 to 0, so the caller moves on instead of retrying.
  int n = d.decodeAudioFrame(junk.data(), 417, out.data(), 384016, &outSize);
  EXPECT_EQ(n, 417);
  EXPECT_EQ(outSize, 0);
}

}  // namespace
}  // namespace android
