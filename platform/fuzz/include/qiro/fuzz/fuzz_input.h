// A fuzzed input read as structured values, front to back. Values past the
// end read as zero and byte runs come out short, so that every input, however
// short, drives the target in a defined way.
#ifndef QIRO_FUZZ_FUZZ_INPUT_H
#define QIRO_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qiro::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(data == nullptr ? 0 : size) {}

  size_t remaining() const { return size_ - at_; }

  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
  bool Bool() { return (U8() & 1) != 0; }
  // A value in [lo, hi], from as many bytes as the range needs.
  uint32_t Range(uint32_t lo, uint32_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi) - lo + 1;
    const uint32_t raw = span <= 0x100 ? U8() : span <= 0x10000 ? U16() : U32();
    return lo + static_cast<uint32_t>(raw % span);
  }
  // Up to `n` bytes.
  std::vector<uint8_t> Bytes(size_t n) {
    const size_t take = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + take);
    at_ += take;
    return out;
  }
  std::vector<uint8_t> Rest() { return Bytes(remaining()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace qiro::fuzz

#endif
