// Scaling, shifted copies and the turning-page frame.
#include "page_pixels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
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
constexpr int64_t kMinWorkLimit = int64_t{1} << 22;
constexpr int64_t kWorkPerPixel = 64;
// The sines and cosines of a step, in pixels' worth of work.
constexpr int64_t kWorkPerStep = 32;
// Columns of the curled pixels drawn together: the rows a strip reads and
// writes over consecutive steps stay in the first-level cache.
constexpr int64_t kStrip = 64;
// Steps ahead whose pixels a strip prefetches.
constexpr int64_t kAhead = 16;
// Steps drawn together, whose tables the fast path keeps.
constexpr int64_t kStepsPerBatch = 2048;
// Columns of the flat part shaded together, and the most shapes of the
// ramp over such a group: the drop of column l of a group is
// floor((b + l * slope) / width), where b in [0, width) is the remainder of
// the group's first column times the slope, so each drop takes at most two
// values, rising once with b, and the three drops make at most four shapes.
constexpr int64_t kGroup = 4;
constexpr int kMaxShapes = 4;
#if defined(__SSE2__) || defined(__ARM_NEON)
constexpr bool kFourLanes = true;  // 16-bit lanes are the machine's own: four pixels are shaded at once
#else
constexpr bool kFourLanes = false;
#endif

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

namespace {

// What a frame asks for, computed once: the fold, its steps and the rows of
// the flat part per column.
struct FrameSetup {
  int64_t fold, steps, half;
  float d;  // angle per step
  int64_t width, height, base;
  int64_t ramp_min, ramp_max;  // the ends of the ramp, in either order of the columns
};

// The angles and shading of one step, as the frame's formulas give them.
struct Step {
  int64_t sv;          // rise of the curled part
  int64_t j0;          // column of the curled part's first pixel
  int shade_curl;
  int shade_flat;
};

Step step_at(const FrameSetup &s, int64_t i) {
  const float angle = static_cast<float>(-i) * s.d;
  const double a = static_cast<double>(angle);
  Step st;
  st.sv = static_cast<int64_t>(static_cast<double>(s.half) * std::sin(a));
  const int64_t hc = static_cast<int64_t>(static_cast<double>(s.half) * std::cos(a));
  st.shade_curl = shade_factor(std::cos(a));
  float a2 = (angle * kFlatAngle) / 100;
  if (a2 < kFlatAngleLimit) a2 = 0;
  st.shade_flat = shade_factor(std::cos(static_cast<double>(a2)));
  st.j0 = (hc - s.half) / kFoldOffsetDivisor;
  return st;
}

// A half-open range of steps.
struct Steps {
  int64_t begin, end;
  int64_t size() const { return end > begin ? end - begin : 0; }
};

// The steps whose flat rows base - ramp[k] + i meet the rows [lo, hi).
Steps steps_meeting_rows(const FrameSetup &s, int64_t lo, int64_t hi) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min(hi, s.height);
  if (lo >= hi) return {0, 0};
  return {std::max<int64_t>(0, lo - s.base + s.ramp_min), std::min(s.steps, hi - s.base + s.ramp_max)};
}

int64_t ceil_div(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); }
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One step with every index checked: for arrays that do not hold the page,
// or that are one array.
void checked_step(const FrameSetup &s, const int32_t *ramp, int64_t i, Pixels src, Pixels dst, const Frame &f,
                  int64_t *result) {
  const Step st = step_at(s, i);
  int64_t j = st.j0;
  for (int64_t k = 0; k < s.width; ++k, ++j) {
    const int64_t r1 = s.base - ramp[k] + i;
    if (r1 < 0 || r1 >= s.height) continue;
    const int64_t p = r1 * s.width + k;
    if (inside(dst, p) && inside(src, p + f.flat_shift)) dst.data[p] = shade(src.data[p + f.flat_shift], st.shade_flat);
    const int64_t r2 = s.base - ramp[k] - st.sv;
    if (r2 < 0 || r2 >= s.height || j < 0 || j >= s.width) continue;
    const int64_t q = r2 * s.width + j;
    if (inside(dst, q) && inside(src, p + f.fold_shift)) {
      dst.data[q] = shade(src.data[p + f.fold_shift], st.shade_curl);
      *result = std::max(*result, r2);
    }
  }
}

// The first column k in [lo, hi) for which before(r0[k]) is false, where it
// holds for a prefix of the columns.
template <typename Before>
int64_t partition_point(const int32_t *r0, int64_t lo, int64_t hi, Before before) {
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (before(r0[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The columns k whose row r0[k] + add lies in [0, height): one range, as
// r0 is monotonic (rising with a negative slope, falling with a positive one).
void columns_with_rows(const int32_t *r0, int64_t width, bool rising, int64_t add, int64_t height, int64_t *lo,
                       int64_t *hi) {
  if (rising) {
    *lo = partition_point(r0, 0, width, [&](int32_t r) { return r + add < 0; });
    *hi = partition_point(r0, *lo, width, [&](int32_t r) { return r + add < height; });
  } else {
    *lo = partition_point(r0, 0, width, [&](int32_t r) { return r + add >= height; });
    *hi = partition_point(r0, *lo, width, [&](int32_t r) { return r + add >= 0; });
  }
}

// The shading of shade() with two multiplications: red and blue together,
// then green.
inline uint32_t shade_fast(uint32_t p, uint32_t f) {
  const uint32_t rb = (((p & 0xFF00FFu) * f) >> 8) & 0xFF00FFu;
  const uint32_t g = (((p & 0xFF00u) * f) >> 8) & 0xFF00u;
  return 0xFF000000u | rb | g;
}

// What a step draws: its shading and the columns of its flat and curled pixels.
struct Drawn {
  Step st;
  int64_t lo, hi;    // the columns whose flat row lies on the page
  int64_t clo, chi;  // among them, those whose curled row and column do too
  // Among those, the columns whose curled pixels the next step draws over.
  int64_t covered_lo, covered_hi;
};

// Four pixels and four factors in 128-bit vectors.
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));

// The shape of the ramp over a group of kGroup columns from column c: how
// far each column's r0 lies below r0[c]. A group of shape p at step i
// shades its flat pixels by the factors of the steps i + drop[0..3].
struct Shape {
  int32_t drop[kGroup];
};

// The groups of columns by shape, computed once per frame: shape_of[g] for
// the group of columns [g * kGroup, (g + 1) * kGroup), when the ramp does
// not fall; else none, and the flat part is shaded a pixel at a time.
struct GroupShapes {
  Shape shapes[kMaxShapes];
  int count = 0;
  const uint8_t *shape_of = nullptr;
};

GroupShapes group_shapes(const int32_t *r0, int64_t width, uint8_t *shape_of) {
  GroupShapes groups;
  groups.shape_of = shape_of;
  for (int64_t g = 0; g < width / kGroup; ++g) {
    Shape shape;
    for (int64_t l = 0; l < kGroup; ++l) shape.drop[l] = r0[g * kGroup] - r0[g * kGroup + l];
    int p = 0;
    while (p < groups.count && std::memcmp(&groups.shapes[p], &shape, sizeof shape) != 0) ++p;
    if (p == kMaxShapes || shape.drop[kGroup - 1] < 0) return GroupShapes{};
    if (p == groups.count) groups.shapes[groups.count++] = shape;
    shape_of[g] = static_cast<uint8_t>(p);
  }
  return groups;
}

// Tables of the steps of one batch, and of the columns.
struct FastTables {
  const int32_t *r0;      // the flat row of each column at step 0
  const int32_t *offset;  // its pixel
  Drawn *steps;
  uint32_t *flat_shade;
  const GroupShapes *groups;
  U32x4 *group_factors;   // per shape and step: the flat factors of a group, as shade_pairs takes them
  int32_t *group_at;      // per group: where its factors for step 0 would lie, less r0 of its first column
};

// shade_fast of four pixels, each by its own factor given twice, in the low
// and high halves of its lane: red and blue, then green and alpha, sit in
// 16-bit lanes, where a channel times a factor (at most 255 x 256) fits.
inline U32x4 shade_pairs(U32x4 p, U32x4 f) {
  const U16x8 f16 = reinterpret_cast<U16x8>(f);
  const U32x4 rb = reinterpret_cast<U32x4>((reinterpret_cast<U16x8>(p & 0xFF00FFu) * f16) >> 8);
  const U32x4 g = reinterpret_cast<U32x4>(reinterpret_cast<U16x8>((p >> 8) & 0xFF00FFu) * f16) & 0xFF00u;
  return rb | g | 0xFF000000u;
}

// shade_fast of four pixels, each by its own factor.
inline U32x4 shade_four(U32x4 p, U32x4 f) { return shade_pairs(p, f | (f << 16)); }

// Draws the curled pixels of the columns [lo, hi) of a step: column k's
// pixel is in[o[k] + from], shaded, into out[o[k] + to].
inline void draw_curled(const uint32_t *in, uint32_t *__restrict out, const uint32_t *o, int32_t lo, int32_t hi,
                        uint32_t from, uint32_t to, uint32_t shade) {
  // Four loads before four stores: the loads need not wait for the stores'
  // addresses.
  int32_t k = lo;
  for (; k + 4 <= hi; k += 4) {
    const uint32_t p0 = o[k], p1 = o[k + 1], p2 = o[k + 2], p3 = o[k + 3];
#if defined(__SSE2__) || defined(__ARM_NEON)  // the shading of the four at once
    const U32x4 shades = {shade, shade, shade, shade};
    const U32x4 px = shade_four(U32x4{in[p0 + from], in[p1 + from], in[p2 + from], in[p3 + from]}, shades);
#else
    const uint32_t px[4] = {shade_fast(in[p0 + from], shade), shade_fast(in[p1 + from], shade),
                            shade_fast(in[p2 + from], shade), shade_fast(in[p3 + from], shade)};
#endif
    out[p0 + to] = px[0];
    out[p1 + to] = px[1];
    out[p2 + to] = px[2];
    out[p3 + to] = px[3];
  }
  for (; k < hi; ++k) {
    const uint32_t p = o[k];
    out[p + to] = shade_fast(in[p + from], shade);
  }
}

// The frame where the page with both shifts lies inside the arrays and the
// arrays are two: no index needs a check.
//
// In the order of the formulas, a step draws column by column the flat
// pixel and then the curled one. The flat pixels of all steps are distinct
// (column k, row r0[k] + i), so their order does not matter. The curled
// pixel of step i lands in column j = k + j0 <= k at row r0[k] - sv. When
// the ramp does not fall (r0[j] >= r0[k]) and -sv <= i, that row is at most
// r0[j] + i: no flat pixel of a later step or a later column ever lands on
// a curled one. Such frames draw every flat pixel first, row by row, where
// the loop reads and writes consecutive pixels. Then the curled pixels: a
// step draws at most one in each column, so only the order of the steps
// within a column matters, and they are drawn a strip of columns at a time,
// which keeps the rows the strip reads and writes in the cache. Other frames
// draw step by step.
void fast_batch(const FrameSetup &s, const int32_t *ramp, Steps range, Pixels src, Pixels dst, const Frame &f,
                const FastTables &t, int64_t *result) {
  const int64_t width = s.width;
  const int64_t count = range.size();
  const int32_t *r0 = t.r0;
  Drawn *steps = t.steps;
  uint32_t *flat_shade = t.flat_shade;
  const bool rising = ramp[width - 1] <= 0;
  bool flat_first = ramp[width - 1] >= 0;
  for (int64_t n = 0; n < count; ++n) {
    const int64_t i = range.begin + n;
    Drawn &d = steps[n];
    d.st = step_at(s, i);
    flat_shade[n] = static_cast<uint32_t>(d.st.shade_flat);
    flat_first = flat_first && -d.st.sv <= i && d.st.j0 <= 0;
    columns_with_rows(r0, width, rising, i, s.height, &d.lo, &d.hi);
    if (d.lo >= d.hi) {
      d.clo = d.chi = d.hi;
      continue;
    }
    columns_with_rows(r0, width, rising, -d.st.sv, s.height, &d.clo, &d.chi);
    d.clo = std::max({d.clo, d.lo, -d.st.j0});
    d.chi = std::min({d.chi, d.hi, width - d.st.j0});
    if (d.clo < d.chi) *result = std::max({*result, int64_t{r0[d.clo]} - d.st.sv, int64_t{r0[d.chi - 1]} - d.st.sv});
    else d.clo = d.chi = d.hi;
  }
  // Two steps with the same rise and offset put the curled pixel of a column
  // in the same place: where both draw it, the first one's is drawn over
  // and need not be drawn. Near the top of the curl a third of the steps
  // repeat the one before.
  for (int64_t n = 0; n < count; ++n) {
    Drawn &d = steps[n];
    d.covered_lo = d.covered_hi = d.chi;
    if (n + 1 == count) break;
    const Drawn &next = steps[n + 1];
    if (next.st.sv != d.st.sv || next.st.j0 != d.st.j0) continue;
    const int64_t lo = std::max(d.clo, next.clo), hi = std::min(d.chi, next.chi);
    if (lo < hi) {
      d.covered_lo = lo;
      d.covered_hi = hi;
    }
  }
  const uint32_t *in = reinterpret_cast<const uint32_t *>(src.data);
  uint32_t *__restrict out = reinterpret_cast<uint32_t *>(dst.data);  // apart from src and the tables
  const uint32_t *o = reinterpret_cast<const uint32_t *>(t.offset);
  // Offsets taken modulo 2^32: the sums that index the arrays lie inside them.
  const auto from_row = [&](int64_t i, int32_t shift) { return static_cast<uint32_t>(i * width) + static_cast<uint32_t>(shift); };
  const auto curl_to = [&](const Step &st) { return static_cast<uint32_t>(-st.sv * width + st.j0); };

  if (flat_first) {
    // Row R holds the flat pixels of the columns with r0[k] in
    // (R - range.end, R - range.begin]: one range of columns, r0 falling.
    const int64_t first_row = std::max<int64_t>(0, r0[width - 1] + range.begin);
    const int64_t end_row = std::min<int64_t>(s.height, r0[0] + range.end);
    const int32_t *r = r0;
    const uint32_t *shades = flat_shade;
    // The factors of each shape of group at each step of the batch: the
    // step of a group's first column is at - r[k], that of its others lies
    // drop[l] on. Lanes past the batch's steps are never used.
    const GroupShapes &groups = *t.groups;
    for (int p = 0; p < groups.count; ++p) {
      for (int64_t n = 0; n < count; ++n) {
        U32x4 &factors = t.group_factors[p * count + n];
        for (int64_t l = 0; l < kGroup; ++l) {
          const int64_t at = n + groups.shapes[p].drop[l];
          const uint32_t factor = at < count ? shades[at] : 0;
          factors[l] = factor | factor << 16;
        }
      }
    }
    for (int64_t g = 0; groups.count > 0 && g < width / kGroup; ++g) {
      t.group_at[g] = static_cast<int32_t>(groups.shape_of[g] * count - r[g * kGroup]);
    }
    for (int64_t row = first_row; row < end_row; ++row) {
      const int64_t lo = partition_point(r, 0, width, [&](int32_t v) { return v > row - range.begin; });
      const int64_t hi = partition_point(r, lo, width, [&](int32_t v) { return v > row - range.end; });
      // The step of column k is row - r[k]: its shade is shades[at - r[k]].
      const int32_t at = static_cast<int32_t>(row - range.begin);
      const uint32_t *from = in + row * width + f.flat_shift;
      uint32_t *__restrict to = out + row * width;
      int32_t k = static_cast<int32_t>(lo);
      if (groups.count > 0) {
        // Whole groups: the factors of a group's four columns in one load.
        const int32_t first_group = static_cast<int32_t>(std::min<int64_t>(hi, (lo + kGroup - 1) / kGroup * kGroup));
        for (; k < first_group; ++k) to[k] = shade_fast(from[k], shades[at - r[k]]);
        for (; k + kGroup <= hi; k += kGroup) {
          U32x4 pixels;
          std::memcpy(&pixels, from + k, sizeof pixels);
          pixels = shade_pairs(pixels, t.group_factors[t.group_at[k / kGroup] + at]);
          std::memcpy(to + k, &pixels, sizeof pixels);
        }
      }
      for (; k < hi; ++k) to[k] = shade_fast(from[k], shades[at - r[k]]);
    }
    // Addresses to prefetch, where a pointer would leave its array.
    const uintptr_t in_at = reinterpret_cast<uintptr_t>(in);
    // The curled pixels of the columns [c0, c0 + kStrip) come from the
    // columns k = c - j0 of each step.
    for (int64_t c0 = 0; c0 < width; c0 += kStrip) {
      for (int64_t n = 0; n < count; ++n) {
        const Drawn &d = steps[n];
        // The step's columns in the strip.
        const int32_t lo = static_cast<int32_t>(std::max(d.clo, c0 - d.st.j0));
        const int32_t hi = static_cast<int32_t>(std::min(d.chi, c0 + kStrip - d.st.j0));
        if (lo >= hi) continue;
        // The pixels that the same columns read kAhead steps on; those they
        // write lie near the ones written over the last steps, in the cache.
        const uint32_t from_later = from_row(range.begin + n + kAhead, f.fold_shift);
        // A column in three: the ramp's rows change every few columns on a real page.
        for (int32_t k = lo; k < hi; k += 3) {
          __builtin_prefetch(reinterpret_cast<const void *>(in_at + uintptr_t{o[k] + from_later} * 4));
        }
        const uint32_t from = from_row(range.begin + n, f.fold_shift), to = curl_to(d.st);
        const uint32_t shade = static_cast<uint32_t>(d.st.shade_curl);
        // Those the next step does not draw over.
        const int32_t covered_lo = static_cast<int32_t>(std::clamp<int64_t>(d.covered_lo, lo, hi));
        const int32_t covered_hi = static_cast<int32_t>(std::clamp<int64_t>(d.covered_hi, covered_lo, hi));
        draw_curled(in, out, o, lo, covered_lo, from, to, shade);
        draw_curled(in, out, o, covered_hi, hi, from, to, shade);
      }
    }
    return;
  }
  for (int64_t n = 0; n < count; ++n) {
    const Drawn &d = steps[n];
    const int64_t i = range.begin + n;
    const uint32_t shade_flat = static_cast<uint32_t>(d.st.shade_flat);
    const uint32_t shade_curl = static_cast<uint32_t>(d.st.shade_curl);
    const uint32_t row = static_cast<uint32_t>(i * width);  // this step's flat row
    const uint32_t flat_from = from_row(i, f.flat_shift), curl_from = from_row(i, f.fold_shift);
    const uint32_t to = curl_to(d.st);
    const auto flat = [&](int32_t k) {
      const uint32_t p = o[k];
      out[p + row] = shade_fast(in[p + flat_from], shade_flat);
    };
    for (int32_t k = static_cast<int32_t>(d.lo); k < d.clo; ++k) flat(k);
    for (int32_t k = static_cast<int32_t>(d.clo); k < d.chi; ++k) {
      const uint32_t p = o[k];
      const uint32_t flat_pixel = in[p + flat_from], curl_pixel = in[p + curl_from];
      out[p + row] = shade_fast(flat_pixel, shade_flat);
      out[p + to] = shade_fast(curl_pixel, shade_curl);
    }
    for (int32_t k = static_cast<int32_t>(d.chi); k < d.hi; ++k) flat(k);
  }
}

// The steps of a range in batches, whose tables stay small whatever the
// number of steps: a batch is drawn as a range of its own.
void fast_steps(const FrameSetup &s, const int32_t *ramp, Steps range, Pixels src, Pixels dst, const Frame &f,
                int64_t *result) {
  const int64_t width = s.width;
  const int64_t batch = std::min(range.size(), kStepsPerBatch);
  if (batch <= 0) return;
  std::unique_ptr<int32_t[]> r0(new (std::nothrow) int32_t[static_cast<size_t>(width)]);
  std::unique_ptr<int32_t[]> offset(new (std::nothrow) int32_t[static_cast<size_t>(width)]);
  std::unique_ptr<Drawn[]> steps(new (std::nothrow) Drawn[static_cast<size_t>(batch)]);
  std::unique_ptr<uint32_t[]> flat_shade(new (std::nothrow) uint32_t[static_cast<size_t>(batch)]);
  const int64_t group_count = width / kGroup;
  std::unique_ptr<uint8_t[]> shape_of(new (std::nothrow) uint8_t[static_cast<size_t>(group_count + 1)]);
  std::unique_ptr<int32_t[]> group_at(new (std::nothrow) int32_t[static_cast<size_t>(group_count + 1)]);
  if (!r0 || !offset || !steps || !flat_shade || !shape_of || !group_at) return;
  // Each column's first pixel at step 0, computed once; a step adds its row.
  for (int64_t k = 0; k < width; ++k) {
    r0[k] = static_cast<int32_t>(s.base - ramp[k]);  // the flat row at step 0
    offset[k] = static_cast<int32_t>(r0[k] * width + k);
  }
  GroupShapes groups;
  if (kFourLanes) groups = group_shapes(r0.get(), width, shape_of.get());
  std::unique_ptr<U32x4[]> group_factors;
  if (groups.count > 0) group_factors.reset(new (std::nothrow) U32x4[static_cast<size_t>(groups.count * batch)]);
  if (!group_factors) groups = GroupShapes{};
  const FastTables tables{r0.get(), offset.get(), steps.get(), flat_shade.get(), &groups, group_factors.get(), group_at.get()};
  for (int64_t begin = range.begin; begin < range.end; begin += batch) {
    fast_batch(s, ramp, {begin, std::min(range.end, begin + batch)}, src, dst, f, tables, result);
  }
}

int32_t draw_frame(Pixels src, Pixels dst, const Frame &f, bool may_skip_checks, int64_t *steps_done) {
  if (steps_done != nullptr) *steps_done = 0;
  FrameSetup s;
  s.fold = f.mode == 1 ? int64_t{f.slope} - kMode1Margin : int64_t{f.extent};
  s.steps = s.fold * kStepsPer100 / 100;
  s.half = s.fold / 2;
  s.d = static_cast<float>(2.0 / static_cast<double>(s.fold));
  if (f.width <= 0 || f.height <= 0 || s.steps <= 0) return 0;
  s.width = f.width;
  s.height = f.height;
  s.base = s.height - 1 - f.extent;
  // The ramp is monotonic, so its ends bound it.
  const int64_t ramp_end = (s.width - 1) * f.slope / s.width;
  s.ramp_min = std::min<int64_t>(0, ramp_end);
  s.ramp_max = std::max<int64_t>(0, ramp_end);

  // Only the steps whose flat rows reach an array can draw: the rows of dst
  // (for the flat part) and those whose pixels shifted by fold_shift fall in
  // src (for the curled part, which reads there). Steps whose rows all lie
  // outside the page draw nothing either.
  const Steps dst_rows = steps_meeting_rows(s, 0, ceil_div(dst.length, s.width));
  const Steps src_rows = steps_meeting_rows(s, floor_div(-int64_t{f.fold_shift}, s.width),
                                            ceil_div(src.length - f.fold_shift, s.width));
  Steps ranges[2] = {dst_rows, src_rows};
  if (ranges[0].size() == 0 || (ranges[1].size() != 0 && ranges[1].begin < ranges[0].begin)) {
    std::swap(ranges[0], ranges[1]);
  }
  if (ranges[1].size() != 0 && ranges[1].begin <= ranges[0].end) {  // overlapping: one range
    ranges[0].end = std::max(ranges[0].end, ranges[1].end);
    ranges[1] = {0, 0};
  }
  const int64_t total = ranges[0].size() + ranges[1].size();
  if (total == 0) return 0;
  // Every step costs its sines and cosines and a pass over the columns.
  const int64_t limit = std::max(kMinWorkLimit, kWorkPerPixel * (src.length + dst.length));
  if (total > limit / (s.width + kWorkPerStep)) return 0;
  if (steps_done != nullptr) *steps_done = total;

  // One rise per column; |ramp[k]| < |slope|.
  std::unique_ptr<int32_t[]> ramp(new (std::nothrow) int32_t[static_cast<size_t>(s.width)]);
  if (!ramp) return 0;
  for (int64_t k = 0; k < s.width; ++k) ramp[k] = static_cast<int32_t>(k * f.slope / s.width);

  // The page with both shifts inside two arrays, and every row, column and
  // offset of the frame within 32 bits: no index needs a check.
  const int64_t page = s.width * s.height;
  const auto holds_page = [page](Pixels p, int64_t shift) { return shift >= 0 && page + shift <= p.length; };
  const auto address = [](const int32_t *p) { return reinterpret_cast<uintptr_t>(p); };
  const bool apart = address(src.data + src.length) <= address(dst.data) ||
                     address(dst.data + dst.length) <= address(src.data);
  const int64_t farthest_row = std::abs(s.base) + std::max(-s.ramp_min, s.ramp_max) + s.steps + s.half + 1;
  const bool fast = holds_page(dst, 0) && holds_page(src, f.flat_shift) && holds_page(src, f.fold_shift) &&
                    apart && farthest_row < INT32_MAX / s.width && may_skip_checks;
  int64_t result = 0;
  for (const Steps &range : ranges) {
    if (fast) {
      fast_steps(s, ramp.get(), range, src, dst, f, &result);
    } else {
      for (int64_t i = range.begin; i < range.end; ++i) checked_step(s, ramp.get(), i, src, dst, f, &result);
    }
  }
  return static_cast<int32_t>(result);
}

}  // namespace

int32_t transform(Pixels src, Pixels dst, const Frame &f, int64_t *steps_done) {
  return draw_frame(src, dst, f, true, steps_done);
}

int32_t transform_checked(Pixels src, Pixels dst, const Frame &f) { return draw_frame(src, dst, f, false, nullptr); }

}  // namespace pagecurl
