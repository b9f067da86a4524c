/*
 * Checks that decode_file_name turns well-formed UTF-8 into UTF-16, with a four-byte sequence as a
 * surrogate pair, and that each byte outside a well-formed sequence becomes its own U+FFFD.
 */
#include <gtest/gtest.h>

#include "java_string.h"

using qfile::decode_file_name;

TEST(JavaString, DecodesWellFormedUtf8) {
  EXPECT_EQ(decode_file_name("plain.txt"), u"plain.txt");
  EXPECT_EQ(decode_file_name("caf\xc3\xa9"), u"caf\u00e9");
  EXPECT_EQ(decode_file_name("\xe5\x8c\x97\xe4\xba\xac"), u"\u5317\u4eac");
  EXPECT_EQ(decode_file_name("\xf0\x9f\x98\x80!"), u"\U0001F600!");  // a surrogate pair
}

TEST(JavaString, ReplacesBytesOutsideWellFormedSequences) {
  EXPECT_EQ(decode_file_name("a\xff" "b"), u"a\uFFFDb");
  // C0 never leads a sequence, so AF is then a stray continuation byte.
  EXPECT_EQ(decode_file_name("\xc0\xaf"), u"\uFFFD\uFFFD");          // overlong
  EXPECT_EQ(decode_file_name("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(decode_file_name("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
  EXPECT_EQ(decode_file_name("x\xe5\x8c"), u"x\uFFFD\uFFFD");  // cut short by the end of the name
  EXPECT_EQ(decode_file_name(""), u"");
}
