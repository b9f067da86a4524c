// Fuzz target: the pixel work of the page-flip widget with the sizes, shifts,
// touch points and arrays that Java could pass, pages bounded to a few
// thousand pixels. Each array is a heap block
// of exactly its length, so that any index outside it is caught; a frame
// whose work has no bound shows up as a time-out.
#include <cstdint>
#include <iterator>
#include <vector>

#include "page_pixels.h"
#include "qiro/fuzz/fuzz_input.h"

namespace {

using qiro::fuzz::FuzzInput;

// Lengths up to a small page, or one of the edge lengths.
int64_t Length(FuzzInput &in) {
  const uint8_t pick = in.U8();
  if (pick < 8) return static_cast<int64_t>(pick);  // empty and tiny arrays
  return in.Range(0, 64 * 64);
}

// Sizes far beyond a page: each makes the arithmetic overflow or a frame's
// work exceed what its arrays can receive, so that the frame is refused
// before any pixel is drawn.
constexpr int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -65536, 65536, 1 << 24, INT32_MAX - 1, INT32_MAX};

// A size as Java may give it: small mostly, with the signed extremes. Any
// size in between is a page that the work limit lets through but that costs
// seconds per frame under the sanitizers: sizes up to a few small pages
// reach the same code.
int32_t Size(FuzzInput &in) {
  switch (in.U8() & 7) {
    case 0: return kExtremes[in.Range(0, std::size(kExtremes) - 1)];
    case 1: return -static_cast<int32_t>(in.Range(0, 70));
    default: return static_cast<int32_t>(in.Range(0, 70));
  }
}

struct Array {
  explicit Array(int64_t n, uint32_t seed) : pixels(static_cast<size_t>(n)) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int32_t>(seed * 2654435761u + i);
  }
  pagecurl::Pixels view() { return {pixels.empty() ? nullptr : pixels.data(), static_cast<int64_t>(pixels.size())}; }
  std::vector<int32_t> pixels;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  Array src(Length(in), in.U32());
  Array dst(Length(in), in.U32());
  switch (in.U8() % 3) {
    case 0: {
      const int32_t offset = Size(in), dw = Size(in), dh = Size(in), sw = Size(in), sh = Size(in);
      pagecurl::resize(dst.view(), offset, dw, dh, src.view(), sw, sh);
      break;
    }
    case 1: {
      const int32_t split = Size(in), w = Size(in), h = Size(in), up = Size(in), low = Size(in);
      pagecurl::update_rect(dst.view(), src.view(), split, w, h, up, low);
      break;
    }
    default: {
      pagecurl::Frame f{};
      f.extent = Size(in);
      f.slope = Size(in);
      f.width = Size(in);
      f.height = Size(in);
      f.fold_shift = Size(in);
      f.flat_shift = Size(in);
      f.mode = static_cast<int32_t>(in.U8() & 3);
      pagecurl::transform(src.view(), dst.view(), f);
      break;
    }
  }
  return 0;
}
