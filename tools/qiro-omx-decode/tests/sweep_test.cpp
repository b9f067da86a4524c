// The codec sweep: every catalogue row held to its verdict in the verdict
// table. A row verified with a stream gets that stream made by the ffmpeg
// program, decoded through the row's component as the decoder tool decodes
// it, and compared with the ffmpeg program's decode of the same file brought
// to the component's output format along the same path; a lossless row is
// also compared with its source. Every other row is opened, fed junk and a
// truncated stream of a related codec, and sent an end of stream.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <OMX_Core.h>
#include <qiro/OmxClient.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "AudioDownmix.h"
#include "CodecCatalogue.h"
#include "CodecVerdicts.h"
#include "DecodeSession.h"
#include "FfmpegCodecIds.h"
#include "test_media.h"

namespace {

using android::CodecVerdict;
using android::Verdict;
using qiro_test::Bytes;

std::string scratch(const std::string &name) { return qiro_test::scratchDir() + "/" + name; }

// The pixel format the codec decodes to, as libavformat's probe finds it.
std::string decodedPixelFormat(const std::string &path) {
  AVFormatContext *fmt = nullptr;
  std::string name;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return name;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    int i = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const char *n = i >= 0 ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(
                                 fmt->streams[i]->codecpar->format))
                           : nullptr;
    if (n != nullptr) name = n;
  }
  avformat_close_input(&fmt);
  return name;
}

// The ffmpeg program's pictures as the component writes them: 4:2:0 kept
// as it is; 4:2:2 fetched as it is and averaged here, row pair by row pair,
// as the component does; anything else converted by the scaler with the
// component's flags, in one slice (the ffmpeg program slices pictures over
// its filter threads, which rounds a few chroma samples at the seams apart),
// full-range pictures kept full range.
struct PictureFormat {
  std::string pixFmt;
  bool average422 = false;
};

PictureFormat componentPath(const std::string &decoded) {
  if (decoded == "yuv420p" || decoded == "yuvj420p") return {decoded, false};
  if (decoded == "yuv422p" || decoded == "yuvj422p") return {decoded, true};
  return {decoded.rfind("yuvj", 0) == 0 ? "yuvj420p" : "yuv420p", false};
}

Bytes average422(const Bytes &in, int w, int h) {
  const size_t luma = static_cast<size_t>(w) * h, chroma422 = luma / 2, frame = luma * 2;
  Bytes out;
  for (size_t f = 0; f + frame <= in.size(); f += frame) {
    out.insert(out.end(), in.begin() + f, in.begin() + f + luma);
    for (int plane = 0; plane < 2; ++plane) {
      const uint8_t *src = &in[f + luma + plane * chroma422];
      for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
          out.push_back(static_cast<uint8_t>(
              (src[2 * y * (w / 2) + x] + src[(2 * y + 1) * (w / 2) + x] + 1) / 2));
        }
      }
    }
  }
  return out;
}

Bytes pictures(const std::string &input, const PictureFormat &format, int w, int h,
               const std::string &inputArgs = "", const std::string &filter = "") {
  Bytes raw = qiro_test::ffmpegDecode(
      input, filter + "-filter_threads 1 -fps_mode passthrough -f rawvideo -pix_fmt " + format.pixFmt,
      inputArgs);
  return format.average422 ? average422(raw, w, h) : raw;
}

// The ffmpeg program's sound as the component writes it: 16-bit, more than
// two channels mixed down by the component's own mixer.
Bytes sound(const std::string &input, const CodecVerdict &v, const std::string &inputArgs = "",
            bool audioFlags = true, const std::string &shape = "") {
  Bytes pcm = qiro_test::ffmpegDecode(input, "-f s16le" + shape, inputArgs, audioFlags);
  if (v.channels <= 2) return pcm;
  AudioDownmix mix(android::lookupCodecCatalogue(v.componentName).codecId, AV_SAMPLE_FMT_S16,
                   static_cast<signed char>(v.channels));
  int len = static_cast<int>(pcm.size());
  mix.Downmix(reinterpret_cast<short *>(pcm.data()), len / 2, &len);
  pcm.resize(static_cast<size_t>(len));
  return pcm;
}

int largestDifference(const Bytes &a, const Bytes &b, bool sixteenBit) {
  int most = 0;
  if (!sixteenBit) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
  }
  for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
    int x = static_cast<int16_t>(a[i] | a[i + 1] << 8), y = static_cast<int16_t>(b[i] | b[i + 1] << 8);
    most = std::max(most, std::abs(x - y));
  }
  return most;
}

// Makes the row's stream; returns the path to decode.
std::string makeStream(const CodecVerdict &v) {
  std::string path = android::streamPath(v, qiro_test::scratchDir());
  return qiro_test::runFfmpeg(android::streamArguments(v) + " '" + path + "'") ? path : "";
}

std::string verifiedName(const ::testing::TestParamInfo<const CodecVerdict *> &info) {
  std::string name;
  for (const char *p = std::strstr(info.param->componentName, ".decoder.") + 9; *p; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

std::vector<const CodecVerdict *> rows(bool verified) {
  std::vector<const CodecVerdict *> out;
  for (const CodecVerdict &v : android::codecVerdicts()) {
    if (v.verified() == verified) out.push_back(&v);
  }
  return out;
}

class Verified : public ::testing::TestWithParam<const CodecVerdict *> {};

TEST_P(Verified, DecodesAsTheVerdictSays) {
  const CodecVerdict &v = *GetParam();
  std::string path = makeStream(v);
  ASSERT_NE(path, "") << "the ffmpeg program could not make the stream";

  qiro::DecodeOptions options;
  options.input = path;
  options.output = scratch(std::string("sweep-") + (v.video ? "out.yuv" : "out.wav"));
  options.component = v.componentName;
  options.preferAudio = !v.video;
  options.allPictures = true;
  options.threads = 1;
  options.pluginDir = QIRO_LIB_DIR;
  qiro::DecodeResult r = qiro::runDecode(options);
  ASSERT_EQ(r.error, "");
  Bytes ours = qiro_test::readFile(options.output);
  if (!v.video) ours.erase(ours.begin(), ours.begin() + std::min<size_t>(44, ours.size()));
  ASSERT_FALSE(ours.empty());

  Bytes ref, source;
  if (v.video) {
    PictureFormat format = componentPath(decodedPixelFormat(path));
    ref = pictures(path, format, v.width, v.height);
    if (v.lossless()) {
      // The source pictures in the format the encoder was given, then
      // along the component's path.
      source = pictures(android::sourceGraph(v), format, v.width, v.height, "-f lavfi",
                        std::string("-vf format=") + v.source + " ");
    }
  } else {
    ref = sound(path, v);
    if (v.lossless()) {
      // The source sound in the encoder's rate and channels.
      source = sound(android::sourceGraph(v), v, "-f lavfi", false, " " + android::audioShape(v));
    }
  }
  ASSERT_FALSE(ref.empty()) << "the ffmpeg program could not decode the stream";
  ASSERT_EQ(ours.size(), ref.size());
  int levels = v.verdict == Verdict::EXACT ? 0 : v.levels;
  EXPECT_LE(largestDifference(ours, ref, !v.video), levels) << "against the ffmpeg program";
  if (v.lossless()) {
    ASSERT_EQ(ours.size(), source.size());
    EXPECT_EQ(largestDifference(ours, source, !v.video), 0) << "against the source";
  }
}

INSTANTIATE_TEST_SUITE_P(CodecSweep, Verified, ::testing::ValuesIn(rows(true)), verifiedName);

// A short stream of a codec related to the row's, cut in the middle of a
// packet: what a player hands a decoder when the container lies.
Bytes truncatedRelated(bool video) {
  static const Bytes streams[2] = {
      [] {
        std::string p = qiro_test::makeMedia("sweep-related.mp2",
                                             "-f lavfi -i sine=d=0.2 -c:a mp2");
        Bytes b = qiro_test::readFile(p);
        return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() * 2 / 3));
      }(),
      [] {
        std::string p = qiro_test::makeMedia(
            "sweep-related.m4v", "-f lavfi -i testsrc2=size=176x144:rate=10:duration=0.3 -c:v mpeg4");
        Bytes b = qiro_test::readFile(p);
        return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() * 2 / 3));
      }()};
  return streams[video ? 1 : 0];
}

// Rows handed out to a few test cases, so that the opened-only rows do not
// each pay for starting a test program.
constexpr int kOpenedGroups = 6;

class OpenedOnly : public ::testing::TestWithParam<int> {};

TEST_P(OpenedOnly, JunkATruncatedStreamAndTheEndComeBackWithoutACrash) {
  std::vector<const CodecVerdict *> all = rows(false);
  std::mt19937 random(20261208);
  for (size_t i = static_cast<size_t>(GetParam()); i < all.size(); i += kOpenedGroups) {
    const CodecVerdict &v = *all[i];
    SCOPED_TRACE(v.componentName);
    const bool video = std::strncmp(v.componentName, "OMX.qiro.video.", 15) == 0;
    android::SoftOMXPlugin loader(QIRO_LIB_DIR);
    qiro::OmxClient client(loader);
    client.setTimeoutMs(10000);
    int outputs = 0;
    client.setOutputHandler([&](const OMX_BUFFERHEADERTYPE &) { ++outputs; });
    if (std::strncmp(v.componentName, "OMX.qiro.subtitle.", 18) == 0) {
      // Neither plug-in is loaded for subtitles: the loader refuses them.
      EXPECT_NE(client.create(v.componentName), OMX_ErrorNone);
      continue;
    }
    ASSERT_EQ(client.create(v.componentName), OMX_ErrorNone) << loader.lastError();
    if (video) {
      OMX_PARAM_PORTDEFINITIONTYPE def;
      ASSERT_EQ(client.portDefinition(0, &def), OMX_ErrorNone);
      def.format.video.nFrameWidth = 176;
      def.format.video.nFrameHeight = 144;
      ASSERT_EQ(client.setParameter(OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
    }
    ASSERT_EQ(client.start(), OMX_ErrorNone);
    Bytes junk(4096);
    for (uint8_t &b : junk) b = static_cast<uint8_t>(random());
    Bytes related = truncatedRelated(video);
    // Junk, then the related stream in pieces, then the end: whatever the
    // component makes of them, it answers with an error or the end of the
    // stream, and takes nothing with it.
    std::vector<std::pair<Bytes, OMX_U32>> inputs = {{junk, 0}};
    for (size_t at = 0; at < related.size(); at += 1500) {
      inputs.push_back({Bytes(related.begin() + static_cast<long>(at),
                              related.begin() + static_cast<long>(std::min(at + 1500, related.size()))),
                        0});
    }
    inputs.push_back({{}, OMX_BUFFERFLAG_EOS});
    for (const auto &[data, flags] : inputs) {
      OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
      if (in == nullptr) break;  // the component reported an error
      ASSERT_EQ(client.queueInput(in, data.data(), std::min<size_t>(data.size(), in->nAllocLen),
                                  flags, 0),
                OMX_ErrorNone);
    }
    ASSERT_EQ(client.pumpUntil([&] { return client.hasError() || client.sawEndOfStream(); }),
              OMX_ErrorNone)
        << "neither an error nor the end of the stream";
    // Going back to Loaded frees every buffer: each must have come back.
    EXPECT_EQ(client.stop(), OMX_ErrorNone);
    client.destroy();
  }
}

INSTANTIATE_TEST_SUITE_P(CodecSweep, OpenedOnly, ::testing::Range(0, kOpenedGroups));

// Every row that is not verified says why, and a row said to have no
// encoder really has none here.
TEST(CodecSweepTable, EveryUnverifiedRowSaysWhy) {
  for (const CodecVerdict &v : android::codecVerdicts()) {
    SCOPED_TRACE(v.componentName);
    if (v.verified()) {
      EXPECT_EQ(v.verdict == Verdict::TOLERANCE, v.why[0] != '\0');
      continue;
    }
    EXPECT_NE(v.why[0], '\0');
    if (v.verdict != Verdict::NOT_ENCODABLE) continue;
    const AVCodecDescriptor *d =
        avcodec_descriptor_get(android::currentCodecId(android::lookupCodecCatalogue(v.componentName).codecId));
    if (d != nullptr) {
      EXPECT_EQ(avcodec_find_encoder(d->id), nullptr) << d->name;
    }
  }
}

// The support table in the repository is the one the verdict table makes.
TEST(CodecSweepTable, TheCommittedSupportTableIsCurrent) {
  std::map<std::string, std::string> speeds;
  std::ifstream in(std::string(QIRO_SOURCE_DIR) + "/docs/codec-speeds.txt");
  std::string name, ratio;
  while (in >> name >> ratio) speeds[name] = ratio;
  Bytes committed = qiro_test::readFile(std::string(QIRO_SOURCE_DIR) + "/docs/codecs.md");
  std::string made = android::codecTableMarkdown(speeds);
  EXPECT_TRUE(std::string(committed.begin(), committed.end()) == made)
      << "docs/codecs.md is stale: run scripts/codec-table.sh";
}

}  // namespace
