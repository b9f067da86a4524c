// Sample-format conversion and the mix-down to stereo.
#include <gtest/gtest.h>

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
