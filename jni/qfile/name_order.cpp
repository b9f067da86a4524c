// The name order of the file manager: embedded numbers compare by value,
// names that start with non-ASCII bytes are ordered by Java (java_order),
// everything else by byte weight: non-ASCII bytes first, then the end of a
// name, then other ASCII characters by code, then digits. Two names that
// are equal by these rules differ only in the leading zeros of their
// numbers; like `ls -v`, their bytes then decide (a001 a01 a1), so that no
// two different names compare equal.
#include "name_order.h"

#include "java_callback.h"
#include "qfile/qfile.h"

namespace {

// Names are bytes; compare them as unsigned, as on the handset.
using Byte = unsigned char;
using qfile::is_any_digit;
using qfile::is_java_ordered;
using qfile::is_number_digit;
using qfile::sort_weight;

Byte byte_at(const char *s, size_t i) { return static_cast<Byte>(s[i]); }

// Java's answer when it cannot order a pair.
constexpr int kCannotOrder = -2;

// The names from a and b on by the rules above, without the tie on the
// padding: 0 when they are equal by value.
int compare_by_value(const char *a, const char *b) {
  size_t i = 0, j = 0;
  for (;;) {
    const Byte ca = byte_at(a, i), cb = byte_at(b, j);
    if (is_any_digit(ca) && is_any_digit(cb)) {
      // Two numbers: without their leading zeros, the longer is greater; at
      // equal lengths the first differing digit decides.
      while (byte_at(a, i) == '0') ++i;
      while (byte_at(b, j) == '0') ++j;
      int first_difference = 0;
      for (; is_any_digit(byte_at(a, i)) && is_any_digit(byte_at(b, j)); ++i, ++j) {
        if (first_difference == 0) first_difference = byte_at(a, i) - byte_at(b, j);
      }
      if (is_any_digit(byte_at(a, i))) return 1;
      if (is_any_digit(byte_at(b, j))) return -1;
      if (first_difference != 0) return first_difference;
      continue;
    }
    if (ca != cb) return sort_weight(ca) - sort_weight(cb);
    if (ca == 0) return 0;
    ++i;
    ++j;
  }
}

// Byte order from position i on, where the names are known to be equal before.
int compare_bytes(const char *a, const char *b, size_t i) {
  for (; byte_at(a, i) == byte_at(b, i); ++i) {
    if (byte_at(a, i) == 0) return 0;
  }
  return byte_at(a, i) - byte_at(b, i);
}

}  // namespace

extern "C" int isDigit(int c) { return c >= 0 && c <= 0xFF && is_number_digit(static_cast<Byte>(c)) ? 1 : 0; }

extern "C" int getSortValue(const char *p) { return sort_weight(static_cast<Byte>(*p)); }

extern "C" int digit_strcmp(const char *a, const char *b) {
  const int r = compare_by_value(a, b);
  return r != 0 ? r : compare_bytes(a, b, 0);
}

int qfile::compare_names(const char *a, const char *b, size_t equal) {
  if (is_java_ordered(byte_at(a, 0)) && is_java_ordered(byte_at(b, 0))) {
    // Java rates some different names equal (the collator ignores some
    // characters, and bytes that are not UTF-8 all reach it as U+FFFD):
    // those pairs fall back to the bytes, as the pairs it cannot order do.
    const int r = qfile::java_order(a, b);
    if (r != kCannotOrder && r != 0) return r;
  }
  // A number that the shared bytes end in is compared from its start.
  size_t start = equal;
  while (start > 0 && is_any_digit(byte_at(a, start - 1))) --start;
  const int r = compare_by_value(a + start, b + start);
  return r != 0 ? r : compare_bytes(a, b, equal);
}

extern "C" int qiro_file_strcmp(const char *a, const char *b) {
  qfile::JavaFailuresCleared failures;
  return qfile::compare_names(a, b, 0);
}
