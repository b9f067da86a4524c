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
  // A destination that ends inside its last row: the part of the row it holds is drawn.
  Guarded partial(1 + 4 + 2, 2);
  const std::vector<int32_t> untouched = partial.storage;
  pagecurl::resize(partial.pixels, 1, 4, 2, src.pixels, 8, 6);
  EXPECT_EQ(partial.storage[0], untouched[0]);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(partial.storage[static_cast<size_t>(1 + j)], src.storage[static_cast<size_t>(j * 2)]);
  for (int j = 0; j < 2; ++j) EXPECT_EQ(partial.storage[static_cast<size_t>(5 + j)], src.storage[static_cast<size_t>(3 * 8 + j * 2)]);
  EXPECT_TRUE(partial.guard_intact());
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

// Where the arrays hold the page, transform takes a path without per-pixel
// checks, which draws a frame whose fold's edge falls row by row, four
// columns at a time where it can, and then the curled part in strips of
// columns, leaving out the pixels that the next step draws over: on a
// table of frames (fold
// positions, sizes wider and narrower than a strip, both directions of the
// fold's edge, both modes, shifts) it draws the same pixels and returns the
// same row as the checked path.
TEST(PagePixels, TransformDrawsAsTheCheckedPathOnATableOfFrames) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1080, 1920}, {120, 200}, {333, 97}, {1, 50}, {50, 1}, {7, 7}};
  int frames = 0;
  for (const Size &size : sizes) {
    const int32_t page = size.w * size.h;
    for (const int32_t fold_per_mille : {2, 100, 333, 500, 900, 1300}) {
      for (const int32_t slope_per_mille : {0, 167, 500, -300, 1500}) {
        for (const int32_t mode : {1, 2}) {
          const int32_t extent = size.h * fold_per_mille / 1000;
          const int32_t slope = size.h * slope_per_mille / 1000 + (mode == 1 ? 40 + extent : 0);
          const bool big = size.w * int64_t{size.h} > 1000000;  // the page of the benchmark: its own frame and one more
          if (big && (slope_per_mille != 167 || mode != 2 || (fold_per_mille != 333 && fold_per_mille != 900))) continue;
          // The curled part read from the page under the fold, as the widget does, or a third of a page on.
          const int32_t fold_shift = (frames % 2 == 0) ? 0 : page / 3;
          const pagecurl::Frame frame{extent, slope, size.w, size.h, fold_shift, page, mode};
          Guarded src(2 * page, static_cast<uint32_t>(frames));
          Guarded fast(page, 99), checked(page, 99);
          const int32_t row = pagecurl::transform(src.pixels, fast.pixels, frame);
          ASSERT_EQ(row, pagecurl::transform_checked(src.pixels, checked.pixels, frame))
              << size.w << "x" << size.h << " extent " << extent << " slope " << slope << " mode " << mode << " fold shift " << fold_shift;
          ASSERT_EQ(fast.storage, checked.storage)
              << size.w << "x" << size.h << " extent " << extent << " slope " << slope << " mode " << mode << " fold shift " << fold_shift;
          ++frames;
        }
      }
    }
  }
  EXPECT_GT(frames, 100);
}

// Every step costs its sines and cosines whatever the width: the steps are
// bounded by the rows that reach an array, and their work by the arrays'
// size. Counted, not timed.
TEST(PagePixels, TransformTakesOnlyStepsThatCanDraw) {
  Guarded one_src(1), one_dst(1);
  int64_t steps = -1;
  // A page of one column and 2^28 rows with one-pixel arrays.
  const pagecurl::Frame tall{(1 << 26) - 2, 0, 1, 1 << 28, 0, 0, 2};
  EXPECT_EQ(pagecurl::transform(one_src.pixels, one_dst.pixels, tall, &steps), 0);
  EXPECT_EQ(steps, 0);
  // The fold shift points the curled part's reads at rows far down: only
  // the steps around those rows.
  const pagecurl::Frame shifted{(1 << 26) - 2, 0, 1, 1 << 28, -((1 << 28) - 100), 0, 2};
  pagecurl::transform(one_src.pixels, one_dst.pixels, shifted, &steps);
  EXPECT_LE(steps, 2);
  // A wide ramp spreads the steps over many rows: the work limit refuses it.
  const pagecurl::Frame ramped{(1 << 26) - 2, INT32_MAX, 2, 1 << 28, 0, 0, 2};
  EXPECT_EQ(pagecurl::transform(one_src.pixels, one_dst.pixels, ramped, &steps), 0);
  EXPECT_EQ(steps, 0);
  EXPECT_TRUE(one_src.guard_intact() && one_dst.guard_intact());
  // A real page takes every step of its fold (94) whose rows meet the page:
  // up to row 199 = 199 - 60 - ramp + i, with the ramp up to 29.
  Guarded src(2 * 120 * 200), dst(120 * 200);
  pagecurl::transform(src.pixels, dst.pixels, pagecurl::Frame{60, 30, 120, 200, 0, 120 * 200, 2}, &steps);
  EXPECT_EQ(steps, 60 + 29 + 1);
}
