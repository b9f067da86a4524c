// Decoding file-name bytes into Java strings.
#include "java_string.h"

namespace qfile {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 sequence at s; returns its length and sets
// *cp, or returns 0 when the bytes there are not well-formed.
int decode_one(const unsigned char *s, char32_t *cp) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len;
  char32_t value;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, value = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, value = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if (!is_continuation(s[i])) return 0;  // also stops at the terminator
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

}  // namespace

std::u16string decode_file_name(const char *bytes) {
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  std::u16string out;
  while (*s) {
    char32_t cp;
    const int len = decode_one(s, &cp);
    if (len == 0) {
      out.push_back(kReplacement);
      ++s;
      continue;
    }
    s += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

jstring new_java_string(JNIEnv *env, const char *bytes) {
  const char *p = bytes;
  while (*p && static_cast<unsigned char>(*p) < 0x80) ++p;
  if (*p == '\0') return env->NewStringUTF(bytes);  // ASCII is modified UTF-8 as it is
  const std::u16string text = decode_file_name(bytes);
  return env->NewString(reinterpret_cast<const jchar *>(text.data()), static_cast<jsize>(text.size()));
}

}  // namespace qfile
