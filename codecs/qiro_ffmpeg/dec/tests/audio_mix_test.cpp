// Sample-format conversion and the mix-down to stereo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AudioConvert.h"
#include "AudioDownmix.h"

namespace {

std::vector<short> mix(int32_t codecId, std::vector<short> in, int channels) {
  AudioDownmix mixer(codecId, AV_SAMPLE_FMT_S16, static_cast<signed char>(channels));
  int len = static_cast<int>(in.size() * 2);
  mixer.Downmix(in.data(), static_cast<int>(in.size()), &len);
  in.resize(static_cast<size_t>(len / 2));
  return in;
}

TEST(AudioDownmix, DefaultOrderIsBitExact) {
  EXPECT_EQ(mix(1, std::vector<short>(6, 10000), 6), (std::vector<short>{10000, 10000}));
  EXPECT_EQ(mix(1, std::vector<short>(6, -32768), 6), (std::vector<short>{-32768, -32768}));
  EXPECT_EQ(mix(1, std::vector<short>(6, 32767), 6), (std::vector<short>{32766, 32766}));
  // Three channels: (p0 + c p2) k3.
  std::vector<short> three = mix(1, {1000, -1000, 2000}, 3);
  EXPECT_EQ(three, (std::vector<short>{1414, 242}));
}

TEST(AudioDownmix, AacOrderPutsTheCentreFirst) {
  EXPECT_EQ(mix(0x15002, {1000, 2000, 0, 0, 0}, 5), (std::vector<short>{1121, 292}));
  // A sixth (low-frequency) channel is not used.
  EXPECT_EQ(mix(0x15002, {1000, 2000, 0, 0, 0, 12345}, 6), (std::vector<short>{1121, 292}));
  // A centre-only frame reaches both sides equally.
  std::vector<short> centre = mix(0x15002, {8000, 0, 0, 0, 0, 0}, 6);
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_GT(centre[0], 0);
}

// Where each input channel goes, and with what weight, for 3 to 8 channels
// in both channel orders: c = 1/sqrt(2) for centre and surrounds, l = c/3 for
// the low-frequency channel; each side is then divided by the sum of its
// weights. One channel active at a time, at both signs, so that every weight
// and every branch shows on its own.
struct SideWeights {
  float left, right;
};
constexpr float kC = 0.70710678f, kL = kC / 3, kO = 0;
const std::vector<std::vector<SideWeights>> kDefaultOrder = {
    /* 3 */ {{1, kO}, {kO, 1}, {kC, kC}},
    /* 4 */ {{1, kO}, {kO, 1}, {kC, kC}, {kC, kC}},
    /* 5 */ {{1, kO}, {kO, 1}, {kC, kC}, {kC, kO}, {kO, kC}},
    /* 6 */ {{1, kO}, {kO, 1}, {kC, kC}, {kL, kL}, {kC, kO}, {kO, kC}},
    /* 7 */ {{1, kO}, {kO, 1}, {kC, kC}, {kL, kL}, {kC, kO}, {kO, kC}, {kC, kC}},
    /* 8 */ {{1, kO}, {kO, 1}, {kC, kC}, {kL, kL}, {kC, kO}, {kO, kC}, {kC, kO}, {kO, kC}},
};
const std::vector<std::vector<SideWeights>> kAacOrder = {
    /* 3 */ {{kC, kC}, {1, kO}, {kO, 1}},
    /* 4 */ {{kC, kC}, {1, kO}, {kO, 1}, {kC, kC}},
    /* 5 */ {{kC, kC}, {1, kO}, {kO, 1}, {kC, kO}, {kO, kC}},
    /* 6 */ {{kC, kC}, {1, kO}, {kO, 1}, {kC, kO}, {kO, kC}, {kO, kO}},
    /* 7 */ {{kC, kC}, {1, kO}, {kO, 1}, {kC, kO}, {kO, kC}, {kC, kO}, {kO, kC}},
    /* 8 */ {{kC, kC}, {1, kO}, {kO, 1}, {kC, kO}, {kO, kC}, {kC, kO}, {kO, kC}, {kO, kO}},
};

TEST(AudioDownmix, EachChannelReachesItsSidesWithItsWeight) {
  const struct {
    const char *order;
    int32_t codecId;
    const std::vector<std::vector<SideWeights>> &weights;
  } orders[] = {{"default", 1, kDefaultOrder}, {"AAC", 0x15002, kAacOrder}};
  for (const auto &order : orders) {
    for (size_t n = 0; n < order.weights.size(); ++n) {
      const std::vector<SideWeights> &w = order.weights[n];
      const int channels = static_cast<int>(w.size());
      float left_sum = 0, right_sum = 0;
      for (const SideWeights &s : w) {
        left_sum += s.left;
        right_sum += s.right;
      }
      for (int active = 0; active < channels; ++active) {
        for (short value : {short{20000}, short{-12345}}) {
          // Two frames: the active channel in the second only, so that a
          // frame's start counts too.
          std::vector<short> in(2 * static_cast<size_t>(channels), 0);
          in[static_cast<size_t>(channels + active)] = value;
          const std::vector<short> out = mix(order.codecId, in, channels);
          const float left = value * w[static_cast<size_t>(active)].left / left_sum;
          const float right = value * w[static_cast<size_t>(active)].right / right_sum;
          SCOPED_TRACE(::testing::Message() << order.order << " order, " << channels << " channels, channel "
                                            << active << " at " << value);
          ASSERT_EQ(out.size(), 4u);
          EXPECT_EQ(out[0], 0);
          EXPECT_EQ(out[1], 0);
          // Truncated toward zero; the weights here are rounded otherwise than
          // the mixer's, so one unit either way.
          EXPECT_NEAR(out[2], std::trunc(left), 1);
          EXPECT_NEAR(out[3], std::trunc(right), 1);
        }
      }
    }
  }
}

TEST(AudioDownmix, SizesMonoAndTwoChannels) {
  std::vector<short> six(6 * 1024, 100);
  AudioDownmix mixer(1, AV_SAMPLE_FMT_S16, 6);
  int len = 12288;
  mixer.Downmix(six.data(), 192000, &len);
  EXPECT_EQ(len, 4096);

  std::vector<short> mono = {1, 2, 3, 0, 0, 0};
  AudioDownmix monoMixer(1, AV_SAMPLE_FMT_S16, 1);
  len = 6;
  monoMixer.Downmix(mono.data(), 6, &len);
  EXPECT_EQ(len, 12);
  EXPECT_EQ(mono, (std::vector<short>{1, 1, 2, 2, 3, 3}));
  // The duplication never writes past the capacity it is given.
  std::vector<short> tight = {7, 8, 9, -1};
  len = 6;
  monoMixer.Downmix(tight.data(), 4, &len);
  EXPECT_EQ(tight, (std::vector<short>{7, 7, 8, 8}));

  std::vector<short> stereo = {5, 6, 7, 8};
  AudioDownmix stereoMixer(1, AV_SAMPLE_FMT_S16, 2);
  len = 8;
  stereoMixer.Downmix(stereo.data(), 4, &len);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(stereo, (std::vector<short>{5, 6, 7, 8}));
  len = 8;
  stereoMixer.Downmix(nullptr, 4, &len);
  EXPECT_EQ(len, 8);
}

TEST(AudioConvert, ConvertsPackedAndPlanarFormats) {
  // 4096 bytes of float become 2048 bytes of signed 16-bit.
  std::vector<float> f(1024);
  for (size_t i = 0; i < f.size(); ++i) f[i] = (static_cast<int>(i) - 512) / 512.0f;
  AudioConvert fromFloat(AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_FLT, 2);
  int len = 4096;
  ASSERT_TRUE(fromFloat.Convert(f.data(), &len, 4096));
  EXPECT_EQ(len, 2048);
  const short *s = reinterpret_cast<const short *>(f.data());
  EXPECT_EQ(s[0], -32768);
  EXPECT_EQ(s[512], 0);
  EXPECT_EQ(s[768], 16384);

  // 1000 bytes of unsigned 8-bit become 2000 bytes.
  std::vector<unsigned char> u8(2000, 0);
  for (int i = 0; i < 1000; ++i) u8[i] = static_cast<unsigned char>(i);
  AudioConvert fromU8(AV_SAMPLE_FMT_S16, 1, AV_SAMPLE_FMT_U8, 1);
  len = 1000;
  ASSERT_TRUE(fromU8.Convert(u8.data(), &len, 2000));
  EXPECT_EQ(len, 2000);
  const short *t = reinterpret_cast<const short *>(u8.data());
  EXPECT_EQ(t[0], -32768);
  EXPECT_EQ(t[128], 0);
  EXPECT_EQ(t[255], 127 * 256);

  // Planar: the channel planes one after another come out interleaved.
  std::vector<float> planar = {0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0};
  AudioConvert fromPlanar(AV_SAMPLE_FMT_S16, 2, AV_SAMPLE_FMT_FLTP, 2);
  len = 16;
  ASSERT_TRUE(fromPlanar.Convert(planar.data(), &len, 32));
  EXPECT_EQ(len, 8);
  const short *p = reinterpret_cast<const short *>(planar.data());
  EXPECT_EQ(p[0], 16384);
  EXPECT_EQ(p[1], 8192);
  EXPECT_EQ(p[2], -16384);
  EXPECT_EQ(p[3], -8192);
}

TEST(AudioConvert, RefusesNullBuffersAndResultsThatDoNotFit) {
  AudioConvert fromU8(AV_SAMPLE_FMT_S16, 1, AV_SAMPLE_FMT_U8, 1);
  int len = 1000;
  EXPECT_FALSE(fromU8.Convert(nullptr, &len, 2000));
  EXPECT_EQ(len, 1000);
  std::vector<unsigned char> u8(1000, 200);
  EXPECT_FALSE(fromU8.Convert(u8.data(), &len, 1999));
  EXPECT_EQ(len, 1000);
  EXPECT_EQ(u8[0], 200);
  EXPECT_FALSE(fromU8.Convert(u8.data(), nullptr, 2000));
}

}  // namespace
