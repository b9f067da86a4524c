// The name order of the file manager: embedded numbers compare by value,
// names that start with non-ASCII bytes are ordered by Java (hanZiCompare),
// everything else by byte weight: non-ASCII bytes first, then the end of a
// name, then other ASCII characters by code, then digits.
#include "name_order.h"

#include "qfile/qfile.h"

namespace {

// Names are bytes; compare them as unsigned, as on the handset.
using Byte = unsigned char;
using qfile::is_any_digit;
using qfile::is_java_ordered;
using qfile::is_number_digit;
using qfile::sort_weight;

Byte byte_at(const char *s, long i) { return static_cast<Byte>(s[i]); }

}  // namespace

extern "C" int isDigit(int c) { return c >= 0 && c <= 0xFF && is_number_digit(static_cast<Byte>(c)) ? 1 : 0; }

extern "C" int getSortValue(const char *p) { return sort_weight(static_cast<Byte>(*p)); }

extern "C" int digit_strcmp(const char *a, const char *b) {
  int r = byte_at(a, 0) - byte_at(b, 0);
  long i = 1;
  for (; is_any_digit(byte_at(a, i)); ++i) {
    if (!is_any_digit(byte_at(b, i))) return 1;  // a's number is longer
    if (r == 0) r = byte_at(a, i) - byte_at(b, i);
  }
  if (is_any_digit(byte_at(b, i))) return -1;  // b's number is longer
  if (r != 0) return r;
  // Equal numbers: the rest decides, byte by byte, up to the terminators.
  for (; byte_at(a, i) == byte_at(b, i); ++i) {
    if (byte_at(a, i) == 0) return 0;
  }
  return byte_at(a, i) - byte_at(b, i);
}

int qfile::compare_names(const char *a, const char *b, size_t equal) {
  const Byte a0 = byte_at(a, 0);
  const Byte b0 = byte_at(b, 0);
  if (is_number_digit(a0) && is_number_digit(b0)) return digit_strcmp(a, b);
  if (is_java_ordered(a0) && is_java_ordered(b0)) {
    const int r = hanZiCompare(a, b);
    if (r != -2) return r;
  }
  long i = static_cast<long>(equal);
  for (; byte_at(a, i) == byte_at(b, i); ++i) {
    if (byte_at(a, i) == 0) return 0;
  }
  const Byte ca = byte_at(a, i);
  const Byte cb = byte_at(b, i);
  // Two digits: the numbers they are part of compare by value, '0' too, so
  // that a19 < a20 < a100 and the order stays transitive.
  if (is_any_digit(ca) && is_any_digit(cb)) return digit_strcmp(a + i, b + i);
  return sort_weight(ca) - sort_weight(cb);
}

extern "C" int qiro_file_strcmp(const char *a, const char *b) { return qfile::compare_names(a, b, 0); }
