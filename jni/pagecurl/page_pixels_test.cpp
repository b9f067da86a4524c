#include "page_pixels.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

using pagecurl::Pixels;

namespace {

// An array of `length` pixels followed by a guard zone that no operation
// may touch.
struct Guarded {
  static constexpr int kGuard = 64;
  static constexpr int32_t kGuardValue = 0x5A5A5A5A;
  explicit Guarded(int length, uint32_t seed = 1) : storage(static_cast<size_t>(length + kGuard), kGuardValue) {
    std::mt19937 gen(seed);
    for (int i = 0; i < length; ++i) storage[static_cast<size_t>(i)] = static_cast<int32_t>(gen());
    pixels = {storage.data(), length};
  }
  bool guard_intact() const {
    for (size_t i = static_cast<size_t>(pixels.length); i < storage.size(); ++i) {
      if (storage[i] != kGuardValue) return false;
    }
    return true;
  }
  std::vector<int32_t> storage;
  Pixels pixels;
};

int32_t pick(std::mt19937 &gen) {
  static const int32_t kEdges[] = {0, 1, -1, 2, 7, 40, -40, 100, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
  std::uniform_int_distribution<int> which(0, 15);
  const int w = which(gen);
  if (w < 12) return kEdges[w];
  return std::uniform_int_distribution<int32_t>(-300, 300)(gen);
}

}  // namespace

TEST(PagePixels, ShadeScalesColoursAndMakesOpaque) {
  EXPECT_EQ(pagecurl::shade(0x00FF8040, 256), static_cast<int32_t>(0xFFFF8040));
  EXPECT_EQ(pagecurl::shade(0x12FF8040, 128), static_cast<int32_t>(0xFF7F4020));
  EXPECT_EQ(pagecurl::shade(static_cast<int32_t>(0x80FFFFFF), 102), static_cast<int32_t>(0xFF656565));
}

TEST(PagePixels, ResizeTakesEveryNthPixel) {
  Guarded src(8 * 6);
  Guarded dst(1 + 4 * 2);
  pagecurl::resize(dst.pixels, 1, 4, 2, src.pixels, 8, 6);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_EQ(dst.storage[static_cast<size_t>(1 + i * 4 + j)], src.storage[static_cast<size_t>(i * 3 * 8 + j * 2)]);
  }
  EXPECT_TRUE(dst.guard_intact());
}

TEST(PagePixels, UpdateRectShiftsAboveAndBelowTheSplit) {
  const int w = 5, h = 4;
  Guarded src(w * h + 10);
  Guarded dst(w * h);
  const std::vector<int32_t> before = dst.storage;
  pagecurl::update_rect(dst.pixels, src.pixels, 2, w, h, 2, 10);  // rows 1-2 upper, row 3 lower
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      const size_t shift = y <= 2 ? 2 : 10;
      EXPECT_EQ(dst.storage[i], y == 0 || x == 0 ? before[i] : src.storage[i + shift]) << x << "," << y;
    }
  }
}

TEST(PagePixels, TransformStepZeroCopiesTheFoldShiftAtFullBrightness) {
  const int w = 6, h = 5;
  Guarded src(w * h);
  Guarded dst(w * h);
  const pagecurl::Frame frame{1, 0, w, h, -w, 0, 2};
  EXPECT_EQ(pagecurl::transform(src.pixels, dst.pixels, frame), h - 2);
  for (int k = 0; k < w; ++k) {
    const size_t p = static_cast<size_t>((h - 2) * w + k);
    EXPECT_EQ(dst.storage[p], src.storage[p - w] | static_cast<int32_t>(0xFF000000));
  }
}

TEST(PagePixels, TransformDrawsThePixelsThatFitAShortDestination) {
  const pagecurl::Frame frame{2, 0, 100, 1, 0, 0, 2};  // one row of 100 pixels
  Guarded src(100);
  Guarded wide(100, 2);
  Guarded short_dst(50, 2);  // the same first 50 pixels
  pagecurl::transform(src.pixels, wide.pixels, frame);
  pagecurl::transform(src.pixels, short_dst.pixels, frame);
  for (size_t k = 0; k < 50; ++k) {
    EXPECT_EQ(short_dst.storage[k], wide.storage[k]) << k;
    EXPECT_EQ(static_cast<uint32_t>(wide.storage[k]) >> 24, 0xFFu) << k;  // drawn
  }
  EXPECT_TRUE(short_dst.guard_intact());
}

TEST(PagePixels, HostileArgumentsStayInsideTheArrays) {
  std::mt19937 gen(7);
  for (int round = 0; round < 3000; ++round) {
    Guarded src(std::uniform_int_distribution<int>(0, 200)(gen), gen());
    Guarded dst(std::uniform_int_distribution<int>(0, 200)(gen), gen());
    pagecurl::resize(dst.pixels, pick(gen), pick(gen), pick(gen), src.pixels, pick(gen), pick(gen));
    pagecurl::update_rect(dst.pixels, src.pixels, pick(gen), pick(gen), pick(gen), pick(gen), pick(gen));
    const pagecurl::Frame frame{pick(gen), pick(gen), pick(gen), pick(gen), pick(gen), pick(gen), 1 + round % 2};
    const int32_t row = pagecurl::transform(src.pixels, dst.pixels, frame);
    EXPECT_GE(row, 0);
    ASSERT_TRUE(src.guard_intact() && dst.guard_intact()) << "round " << round;
  }
}
