// Scaling, shifted copies and the turning-page frame.
#include "page_pixels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace pagecurl {

namespace {

bool inside(const Pixels &p, int64_t index) { return index >= 0 && index < p.length; }

// Steps of the fold per unit of fold size, and the angle factor of the
// flat part's shading, as hundredths.
constexpr int64_t kStepsPer100 = 157;
constexpr float kFlatAngle = 155;
constexpr double kFlatAngleLimit = -3.14;
constexpr int kMinShade = 102;  // 40 %
constexpr int kFullShade = 256;
constexpr int64_t kFoldOffsetDivisor = 5;
constexpr int64_t kMode1Margin = 40;

// A frame of a real page touches each pixel a few times; more work than
// this for the arrays at hand can only come from hostile arguments.
constexpr int64_t kMinWorkLimit = int64_t{1} << 26;
constexpr int64_t kWorkPerPixel = 64;

int shade_factor(double cosine) { return std::max(kMinShade, static_cast<int>(std::fabs(cosine * kFullShade))); }

}  // namespace

int32_t shade(int32_t pixel, int factor) {
  const uint32_t p = static_cast<uint32_t>(pixel);
  const uint32_t f = static_cast<uint32_t>(factor);
  const uint32_t r = (((p >> 16) & 0xFF) * f) >> 8;
  const uint32_t g = (((p >> 8) & 0xFF) * f) >> 8;
  const uint32_t b = ((p & 0xFF) * f) >> 8;
  return static_cast<int32_t>(0xFF000000u | (r << 16) | (g << 8) | b);
}

void resize(Pixels dst, int32_t dst_offset, int32_t dst_width, int32_t dst_height, Pixels src,
            int32_t src_width, int32_t src_height) {
  if (dst_width <= 0 || dst_height <= 0) return;
  const int64_t xstep = src_width / dst_width;
  const int64_t ystep = src_height / dst_height;
  // Only the rows whose span [offset + i * w, offset + (i + 1) * w) meets dst.
  const int64_t space = dst.length - dst_offset;
  if (space <= 0) return;
  const int64_t first_row = dst_offset >= 0 ? 0 : -int64_t{dst_offset} / dst_width;
  const int64_t end_row = std::min<int64_t>(dst_height, (space + dst_width - 1) / dst_width);
  for (int64_t i = first_row; i < end_row; ++i) {
    const int64_t row = dst_offset + i * dst_width;
    const int64_t first_col = std::max<int64_t>(0, -row);
    const int64_t end_col = std::min<int64_t>(dst_width, dst.length - row);
    int64_t src_row;
    if (__builtin_mul_overflow(i * ystep, int64_t{src_width}, &src_row)) continue;
    for (int64_t j = first_col; j < end_col; ++j) {
      int64_t s;
      if (__builtin_add_overflow(src_row, j * xstep, &s) || !inside(src, s)) continue;
      dst.data[row + j] = src.data[s];
    }
  }
}

void update_rect(Pixels dst, Pixels src, int32_t split_rows, int32_t width, int32_t height,
                 int32_t upper_shift, int32_t lower_shift) {
  if (width < 2 || height < 2 || dst.length < 2) return;
  const int64_t last_upper_row = int64_t{height} - std::min(split_rows, height);
  // Bottom-up, right to left: the order decides the result when dst and src
  // are the same array.
  const int64_t last_row = std::min<int64_t>(height - 1, (dst.length - 2) / width);
  for (int64_t y = last_row; y >= 1; --y) {
    const int64_t row = y * width;
    const int64_t shift = y <= last_upper_row ? upper_shift : lower_shift;
    const int64_t last_col = std::min<int64_t>(width - 1, dst.length - 1 - row);
    for (int64_t x = last_col; x >= 1; --x) {
      const int64_t s = row + x + shift;
      if (inside(src, s)) dst.data[row + x] = src.data[s];
    }
  }
}

int32_t transform(Pixels src, Pixels dst, const Frame &f) {
  const int64_t fold = f.mode == 1 ? int64_t{f.slope} - kMode1Margin : int64_t{f.extent};
  const int64_t steps = fold * kStepsPer100 / 100;
  const int64_t half = fold / 2;
  const float d = static_cast<float>(2.0 / static_cast<double>(fold));
  if (f.width <= 0 || f.height <= 0 || steps <= 0) return 0;
  const int64_t width = f.width;
  const int64_t height = f.height;
  const int64_t base = height - 1 - f.extent;

  // The flat row of step i and column k is base - ramp[k] + i; steps whose
  // rows all lie outside the page draw nothing and are skipped. The ramp
  // is monotonic, so its ends bound it.
  const int64_t ramp_end = (width - 1) * f.slope / width;
  const int64_t first_step = std::max<int64_t>(0, std::min<int64_t>(0, ramp_end) - base);
  const int64_t end_step = std::min<int64_t>(steps, std::max<int64_t>(0, ramp_end) - base + height);
  if (first_step >= end_step) return 0;
  const int64_t limit = std::max(kMinWorkLimit, kWorkPerPixel * (src.length + dst.length));
  if (end_step - first_step > limit / width) return 0;

  // One rise per column; |ramp[k]| < |slope|.
  std::unique_ptr<int32_t[]> ramp(new (std::nothrow) int32_t[static_cast<size_t>(width)]);
  if (!ramp) return 0;
  for (int64_t k = 0; k < width; ++k) ramp[static_cast<size_t>(k)] = static_cast<int32_t>(k * f.slope / width);

  int64_t result = 0;
  for (int64_t i = first_step; i < end_step; ++i) {
    const float angle = static_cast<float>(-i) * d;
    const double a = static_cast<double>(angle);
    const int64_t sv = static_cast<int64_t>(static_cast<double>(half) * std::sin(a));
    const int64_t hc = static_cast<int64_t>(static_cast<double>(half) * std::cos(a));
    const int shade_curl = shade_factor(std::cos(a));
    float a2 = (angle * kFlatAngle) / 100;
    if (a2 < kFlatAngleLimit) a2 = 0;
    const int shade_flat = shade_factor(std::cos(static_cast<double>(a2)));
    int64_t j = (hc - half) / kFoldOffsetDivisor;
    for (int64_t k = 0; k < width; ++k, ++j) {
      const int64_t r1 = base - ramp[static_cast<size_t>(k)] + i;
      if (r1 < 0 || r1 >= height) continue;
      const int64_t p = r1 * width + k;
      if (inside(dst, p) && inside(src, p + f.flat_shift)) dst.data[p] = shade(src.data[p + f.flat_shift], shade_flat);
      const int64_t r2 = base - ramp[static_cast<size_t>(k)] - sv;
      if (r2 < 0 || r2 >= height || j < 0 || j >= width) continue;
      const int64_t q = r2 * width + j;
      if (inside(dst, q) && inside(src, p + f.fold_shift)) dst.data[q] = shade(src.data[p + f.fold_shift], shade_curl);
      result = std::max(result, r2);
    }
  }
  return static_cast<int32_t>(result);
}

}  // namespace pagecurl
