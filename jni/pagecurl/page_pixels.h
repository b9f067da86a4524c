// The pixel work of the page-flip widget on ARGB pixel arrays: scaling a
// page down, copying with a row-dependent shift, and drawing one frame of
// the turning page. Sizes, shifts and offsets come from Java and can be
// anything: every index is checked against the array it falls in, and a
// pixel whose index lies outside is left as it is.
#pragma once

#include <cstdint>

namespace pagecurl {

// A Java int array: ARGB pixels, row-major.
struct Pixels {
  int32_t *data;
  int64_t length;
};

// Each of red, green and blue times factor / 256; alpha becomes 0xFF.
int32_t shade(int32_t pixel, int factor);

// Nearest-neighbour reduction by the integer ratios of the sizes into dst
// from dst_offset on. Nothing happens for a zero or negative dst size.
void resize(Pixels dst, int32_t dst_offset, int32_t dst_width, int32_t dst_height, Pixels src,
            int32_t src_width, int32_t src_height);

// Copies src into dst shifted by upper_shift for the rows up to
// height - split_rows and by lower_shift below; row 0 and column 0 stay.
void update_rect(Pixels dst, Pixels src, int32_t split_rows, int32_t width, int32_t height,
                 int32_t upper_shift, int32_t lower_shift);

struct Frame {
  int32_t extent;      // fold size
  int32_t slope;       // rise of the fold's edge across the page
  int32_t width;
  int32_t height;
  int32_t fold_shift;  // source offset of the curled part
  int32_t flat_shift;  // source offset of the flat part
  int32_t mode;        // 1: the fold size is slope - 40; else extent (0 is handled by the caller)
};

// Draws one frame into dst; returns the lowest row of the curled part that
// was drawn, 0 when none. Only the steps whose rows reach one of the arrays
// are taken, and a frame that would take far more work than its arrays can
// receive (no real page asks for one) draws nothing; *steps_done, when
// given, counts the steps taken.
int32_t transform(Pixels src, Pixels dst, const Frame &frame, int64_t *steps_done = nullptr);

// What transform draws, with every index checked one by one whatever the
// arrays, as transform does only for arrays that do not hold the page: the
// yardstick of its faster path.
int32_t transform_checked(Pixels src, Pixels dst, const Frame &frame);

}  // namespace pagecurl
