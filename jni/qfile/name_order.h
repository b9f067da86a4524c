// The name order, for callers inside the library that already know how
// many leading bytes two names share, and the byte rules it is made of.
#pragma once

#include <cstddef>

namespace qfile {

// A digit, '0' to '9'.
constexpr bool is_any_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// A digit other than '0' (isDigit).
constexpr bool is_number_digit(unsigned char c) { return c >= '1' && c <= '9'; }

// A first byte that, when both names start with one, leaves their order
// to Java (hanZiCompare): above 128.
constexpr bool is_java_ordered(unsigned char c) { return c > 128; }

// The weight of a byte (getSortValue): non-ASCII bytes first, then the end
// of a name, then other ASCII characters by code, then digits.
constexpr int sort_weight(unsigned char c) {
  if (is_any_digit(c)) return c + 200000;
  if (c <= 128) return c + 100000;
  return c;
}

// qiro_file_strcmp of a and b, where the first `equal` bytes of a and b are
// known to be equal and not NUL.
int compare_names(const char *a, const char *b, size_t equal);

}  // namespace qfile
