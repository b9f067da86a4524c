// qiro-omx-decode against the ffmpeg program: real streams decoded through
// the plug-ins over OpenMAX IL must equal the ffmpeg program's decode byte for
// byte; hostile streams must decode without a crash.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DecodeSession.h"
#include "mix_reference.h"
#include "test_media.h"
#include "test_streams.h"

namespace {

using qiro_test::Bytes;
using qiro_test::testName;

std::string out(const std::string &name) { return qiro_test::scratchDir() + "/" + name; }

// Plug-ins are loaded from the build's QIRO_LIB_DIR, so the tests use the freshly built
// components.
qiro::DecodeResult decode(const std::string &input, const std::string &output,
                          const qiro::FrameObserver &observer = {}, int threads = -1,
                          bool allPictures = false) {
  qiro::DecodeOptions options;
  options.input = input;
  options.output = output;
  options.pluginDir = QIRO_LIB_DIR;
  options.threads = threads;
  options.allPictures = allPictures;
  return qiro::runDecode(options, observer);
}

// The largest difference between two byte strings of one size.
int largestDifference(const Bytes &a, const Bytes &b) {
  int most = 0;
  // Compares only the common length; the callers check the sizes separately.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// Short, small streams keep the matrix fast.
constexpr const char *kClip = "-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.8 ";

using VideoCase = qiro_test::VideoStream;
using AudioCase = qiro_test::AudioStream;
// Only the stream rows marked for this tool's test take part.
const std::vector<VideoCase> kVideoCases = qiro_test::streamsFor(qiro_test::kVideoStreams, qiro_test::kToolTest);
const std::vector<AudioCase> kAudioCases = qiro_test::streamsFor(qiro_test::kAudioStreams, qiro_test::kToolTest);

std::string makeVideo(const VideoCase &c) {
  return qiro_test::makeMedia(c.file, std::string(kClip) + c.encode);
}

std::string makeAudio(const AudioCase &c) {
  return qiro_test::makeMedia(c.file, std::string("-f lavfi -i sine=d=0.6:") + c.sine + " " + c.encode);
}

// The row of `file`.
const VideoCase &videoCase(const std::string &file) {
  // Dereferences the search result unchecked, so `file` must name a row of kVideoCases.
  return *std::find_if(kVideoCases.begin(), kVideoCases.end(), [&](const VideoCase &c) { return file == c.file; });
}

class VideoConformance : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoConformance, OutputEqualsTheFfmpegProgramFrameForFrame) {
  const VideoCase &c = GetParam();
  std::string path = makeVideo(c);
  ASSERT_FALSE(path.empty());
  // As a player decodes by default, skipping pictures nothing refers to,
  // and every picture on request, each with its own thread count.
  for (bool all : {false, true}) {
    // The default decode runs with 1 thread against ffmpeg's -skip_frame noref, and every picture
    // runs with 2 threads against a full decode.
    int threads = all ? 2 : 1;
    SCOPED_TRACE(all ? "every picture, 2 threads" : "reference pictures, 1 thread");
    std::string yuv = out(std::string(c.file) + "-" + std::to_string(threads) + ".yuv");
    qiro::DecodeResult r = decode(path, yuv, {}, threads, all);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.component, c.component);
    Bytes ours = qiro_test::readFile(yuv);
    Bytes ref = qiro_test::ffmpegDecode(
        path, std::string("-f rawvideo -fps_mode passthrough -pix_fmt ") + c.pixFmt,
        all ? "" : "-skip_frame noref");
    ASSERT_FALSE(ref.empty());
    // A 4:2:0 picture takes w*h*3/2 bytes, 28800 for 160x120, so the reference size divided by it
    // gives the picture count.
    size_t frame = static_cast<size_t>(r.width) * r.height * 3 / 2;
    EXPECT_EQ(ref.size() / frame, static_cast<size_t>(r.frames));
    ASSERT_EQ(ours.size(), ref.size());
    EXPECT_LE(largestDifference(ours, ref), c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoConformance,
                         ::testing::ValuesIn(kVideoCases),
                         [](const auto &info) { return testName(info.param.file); });

TEST(VideoConformanceShapes, FourTwoTwoMjpegIsAveragedAndOddSizesRoundUp) {
  std::string path = qiro_test::makeMedia(
      "conf-mjpeg422.avi",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.4 -c:v mjpeg -pix_fmt yuvj422p");
  qiro::DecodeResult r = decode(path, out("conf-422.yuv"));
  ASSERT_EQ(r.error, "");
  Bytes ours = qiro_test::readFile(out("conf-422.yuv"));
  Bytes ref = qiro_test::ffmpegDecode(path, "-f rawvideo -pix_fmt yuvj422p");
  // ffmpeg's 4:2:2 frame has full-height chroma (320*240*2 = 153600 bytes), ours half-height 4:2:0
  // (320*240*3/2 = 115200).
  const size_t w = 320, h = 240, refFrame = w * h * 2, ourFrame = w * h * 3 / 2;
  ASSERT_EQ(ref.size() / refFrame, static_cast<size_t>(r.frames));
  ASSERT_EQ(ours.size(), r.frames * ourFrame);
  for (long long f = 0; f < r.frames; ++f) {
    const uint8_t *o = &ours[f * ourFrame], *s = &ref[f * refFrame];
    ASSERT_EQ(0, std::memcmp(o, s, w * h));
    for (size_t plane = 0; plane < 2; ++plane) {
      const uint8_t *src = s + w * h + plane * (w / 2) * h;
      const uint8_t *dst = o + w * h + plane * (w / 2) * (h / 2);
      for (size_t y = 0; y < h / 2; ++y) {
        for (size_t x = 0; x < w / 2; ++x) {
          // Each output chroma sample is the mean of two vertically adjacent source rows, rounded
          // up: 100 and 101 give 101.
          int want = (src[2 * y * (w / 2) + x] + src[(2 * y + 1) * (w / 2) + x] + 1) / 2;
          ASSERT_EQ(dst[y * (w / 2) + x], want);
        }
      }
    }
  }

  std::string odd = qiro_test::makeMedia(
      "conf-odd.webm", "-f lavfi -i testsrc=size=175x143:rate=25 -t 0.4 -c:v libvpx -b:v 200k");
  r = decode(odd, out("conf-odd.yuv"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.width, 175);
  EXPECT_EQ(r.height, 143);
  Bytes oddOurs = qiro_test::readFile(out("conf-odd.yuv"));
  Bytes oddRef = qiro_test::ffmpegDecode(odd, "-f rawvideo -pix_fmt yuv420p -fps_mode passthrough",
                                         "-skip_frame noref");
  // ffmpeg's frame is unpadded: 175*143 luma plus two 88x72 chroma planes, 37697 bytes, while ours
  // is padded to 176x144, 25344 + 12672 = 38016 bytes.
  const size_t refSize = 175 * 143 + 2 * 88 * 72;
  ASSERT_EQ(oddOurs.size(), r.frames * 38016u);
  ASSERT_EQ(oddRef.size(), r.frames * refSize);
  for (long long f = 0; f < r.frames; ++f) {
    const uint8_t *o = &oddOurs[f * 38016], *s = &oddRef[f * refSize];
    for (int y = 0; y < 144; ++y) {
      // Each of our 144 luma rows matches the reference row in its first 175 bytes, and the
      // padding row 143 repeats row 142; the padding column is not compared.
      ASSERT_EQ(0, std::memcmp(o + y * 176, s + std::min(y, 142) * 175, 175));
    }
    // The chroma planes have the same 88x72 size in both, so they compare as one block.
    ASSERT_EQ(0, std::memcmp(o + 176 * 144, s + 175 * 143, 2 * 88 * 72));
  }
}

class AudioConformance : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioConformance, EverySampleComesOutWithTimeStampsAfterThoseBefore) {
  const AudioCase &c = GetParam();
  std::string path = makeAudio(c);
  ASSERT_FALSE(path.empty());
  std::vector<std::pair<int64_t, size_t>> stamps;
  std::string wav = out(std::string(c.file) + ".wav");
  qiro::DecodeResult r =
      decode(path, wav, [&](const uint8_t *, size_t size, int64_t t) { stamps.emplace_back(t, size); });
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.component, c.component);
  Bytes ours = qiro_test::readFile(wav);
  ASSERT_GE(ours.size(), 44u);
  // Drops the 44-byte WAV header so that only PCM is compared.
  ours.erase(ours.begin(), ours.begin() + 44);
  // The encoder's delay and padding trimmed as the ffmpeg program does.
  Bytes ref = qiro_test::ffmpegDecode(path, "-f s16le");
  EXPECT_EQ(ours.size(), ref.size());
  EXPECT_TRUE(ours == ref);
  EXPECT_EQ(r.samples * r.channels * 2, static_cast<long long>(ref.size()));
  ASSERT_FALSE(stamps.empty());
  int64_t origin = stamps[0].first;
  long long samples = 0;
  for (const auto &[t, size] : stamps) {
    // Each buffer's stamp is the first stamp plus the 16-bit values so far over rate times
    // channels: at 48000 Hz stereo, after 1024 values it is 1024 * 1000000 / 96000 = 10666 us
    // (integer division).
    EXPECT_EQ(t, samples * 1000000 / (r.sampleRate * r.channels) + origin);
    samples += static_cast<long long>(size / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioConformance,
                         ::testing::ValuesIn(kAudioCases),
                         [](const auto &info) { return testName(info.param.file); });

TEST(AudioConformanceSixChannels, AacFiveOneIsMixedByTheWeights) {
  std::string path = qiro_test::makeMedia("conf-51.aac", qiro_test::kFiveOneAacSource);
  ASSERT_FALSE(path.empty());
  qiro::DecodeResult r = decode(path, out("conf-51.wav"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.sampleRate, 48000);
  Bytes ours = qiro_test::readFile(out("conf-51.wav"));
  ours.erase(ours.begin(), ours.begin() + 44);
  Bytes mixed = qiro_test::aacFiveOneMixedToStereo(
      qiro_test::ffmpegDecode(path, "-f s16le", "-flags2 +skip_manual"));
  ASSERT_EQ(ours.size(), mixed.size());
  EXPECT_TRUE(ours == mixed);
}

// --- hostile input and the tool itself --------------------------------------

Bytes damage(const Bytes &in, bool truncate, unsigned seed) {
  Bytes out = in;
  if (truncate) {
    // Truncation keeps the first three fifths: 10000 bytes become 6000.
    out.resize(out.size() * 3 / 5);
    return out;
  }
  std::mt19937 rng(seed);
  // Flips one bit every 300 to 699 bytes from an eighth of the way in, leaving the first eighth
  // untouched; the fixed seed makes every run damage the same bytes.
  for (size_t i = out.size() / 8; i < out.size(); i += 300 + rng() % 400) {
    out[i] ^= static_cast<uint8_t>(1u << (rng() % 8));
  }
  return out;
}

TEST(HostileInput, DamagedStreamsDecodeWithoutACrash) {
  std::vector<std::string> paths;
  for (const VideoCase &c : kVideoCases) paths.push_back(makeVideo(c));
  for (const AudioCase &c : kAudioCases) paths.push_back(makeAudio(c));
  int decodedSomething = 0;
  for (const std::string &path : paths) {
    Bytes original = qiro_test::readFile(path);
    ASSERT_FALSE(original.empty()) << path;
    std::string file = path.substr(path.rfind('/') + 1);
    for (bool truncate : {true, false}) {
      std::string bad = out(std::string(truncate ? "cut-" : "flip-") + file);
      FILE *f = std::fopen(bad.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      Bytes data = damage(original, truncate, 7);
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
      // Every damaged file decodes to the same scratch output, since only the result counts.
      qiro::DecodeResult r = decode(bad, out("damaged.out"));
      // Counts damaged files that still gave pictures or buffers, so the test also shows that
      // damage does not stop all output.
      if (r.frames > 0) ++decodedSomething;
      SCOPED_TRACE(bad);
      // At most the one error of a codec that cannot be opened.
      EXPECT_LE(r.errorEvents, 1);
    }
  }
  EXPECT_GT(decodedSomething, 0);
}

// A component name not in the catalogue must give exactly one error event, no output and a failure
// message.
TEST(HostileInput, AComponentOutsideTheCatalogueReportsOneError) {
  std::string path = makeVideo(videoCase("mjpeg.avi"));
  qiro::DecodeOptions options;
  options.input = path;
  options.component = "OMX.qiro.video.decoder.nonesuch";
  options.pluginDir = QIRO_LIB_DIR;
  qiro::DecodeResult r = qiro::runDecode(options);
  EXPECT_EQ(r.errorEvents, 1);
  EXPECT_EQ(r.frames, 0);
  EXPECT_NE(r.error, "");
}

int run(const std::string &args) {
  // The tool's output is discarded; only the exit status is checked.
  std::string cmd = std::string(QIRO_BIN_DIR) + "/qiro-omx-decode " + args + " >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  // -1 when the tool did not exit normally, for example when a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Tool, WritesOutputAndASnapshotAndRejectsBadUse) {
  std::string path = makeVideo(videoCase("h264.mp4"));
  std::string yuv = out("tool.yuv"), png = out("tool.png");
  // Five 160x120 pictures give 5 * 28800 = 144000 bytes, and snapshot 3 falls within them.
  ASSERT_EQ(run("'" + path + "' -o '" + yuv + "' --frames 5 --snapshot 3:'" + png + "'"), 0);
  EXPECT_EQ(qiro_test::readFile(yuv).size(), 5u * 160 * 120 * 3 / 2);
  // Every picture on request: more than the reference pictures alone.
  ASSERT_EQ(run("'" + path + "' -o '" + yuv + "' --all-pictures"), 0);
  // 0.8 s at 25 fps is 20 pictures, all written when every picture is asked for.
  EXPECT_EQ(qiro_test::readFile(yuv).size(), 20u * 160 * 120 * 3 / 2);
  Bytes picture = qiro_test::readFile(png);
  ASSERT_GT(picture.size(), 8u);
  EXPECT_EQ(0, std::memcmp(picture.data(), "\x89PNG", 4));
  // No arguments, a count that is not a number and an unknown option are usage errors (2); an
  // input that cannot be opened is a decode failure (1).
  EXPECT_EQ(run(""), 2);
  EXPECT_EQ(run("'" + path + "' --frames many"), 2);
  EXPECT_EQ(run("'" + path + "' --bogus"), 2);
  EXPECT_EQ(run(out("missing.mp4")), 1);
}

TEST(Tool, ComponentMessagesGoToThePlatformLogNotTheTerminal) {
  // Inside a handset every message goes to its platform log; outside one
  // the terminal gets only warnings and errors, and a clean decode has none.
  std::string handset = out("log-handset");
  // A sysroot with a dev directory stands for a handset; the log file is expected at dev/logcat
  // inside it.
  ASSERT_EQ(std::system(("mkdir -p '" + handset + "/dev'").c_str()), 0);
  std::string audio = makeAudio(kAudioCases[0]);
  std::string video = makeVideo(videoCase("h264.mp4"));
  struct Run {
    std::string input, args, tag;
  };
  for (const Run &r : {Run{audio, "--audio", "SoftQiroAudioDecoder"},
                       Run{video, "", "SoftQiroVideoDecoder"}}) {
    SCOPED_TRACE(r.tag);
    for (bool inside : {true, false}) {
      // env -u removes QIRO_SYSROOT, so the outside run cannot inherit it from the test's
      // environment.
      std::string env = inside ? "env QIRO_SYSROOT='" + handset + "' " : "env -u QIRO_SYSROOT ";
      std::string cmd = env + QIRO_BIN_DIR + "/qiro-omx-decode '" + r.input + "' " + r.args +
                        " -o /dev/null >/dev/null 2>'" + out("terminal.txt") + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      Bytes terminal = qiro_test::readFile(out("terminal.txt"));
      EXPECT_EQ(std::string(terminal.begin(), terminal.end()), "") << (inside ? "inside" : "outside");
    }
    // Read after both runs, so it holds whatever the run inside the handset sysroot logged; the
    // tag must appear in it as "/Tag(".
    Bytes log = qiro_test::readFile(handset + "/dev/logcat");
    EXPECT_NE(std::string(log.begin(), log.end()).find("/" + r.tag + "("), std::string::npos);
  }
}

}  // namespace
