// Strict number and hex parsing for qiro-sim.
#include "text_util.h"

namespace qirosim {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  unsigned base = 10;
  // Needs more than two characters, so a bare "0x" stays decimal and then fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Twenty is the digit count of the largest 64-bit decimal; longer text is refused outright.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // Checked before multiplying, so nothing wraps: with max 255, "256" stops at the 6 because 25
    // > (255 - 6) / 10 = 24, while "255" passes.
    if (static_cast<uint64_t>(d) > max || value > (max - static_cast<uint64_t>(d)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<uint64_t>(d);
  }
  return value;
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view text, size_t max_bytes) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    // A lone last digit or a byte beyond max_bytes fails here, and a space inside a pair fails
    // below as a non-digit; empty text yields an empty vector.
    if (i + 1 >= text.size() || out.size() >= max_bytes) return std::nullopt;
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// Lowercase, two characters per byte, high nibble first.
std::string ToHex(const uint8_t *data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace qirosim
