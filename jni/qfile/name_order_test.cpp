#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qfile/qfile.h"

namespace {

// A heap copy of exactly the string's bytes, so that reading past the
// terminator is caught by AddressSanitizer.
std::unique_ptr<char[]> exact(const std::string &s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

int cmp(const std::string &a, const std::string &b) { return qiro_file_strcmp(exact(a).get(), exact(b).get()); }

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(NameOrder, CharacterWeights) {
  EXPECT_EQ(getSortValue("0"), '0' + 200000);
  EXPECT_EQ(getSortValue("a"), 'a' + 100000);
  EXPECT_EQ(getSortValue(""), 100000);
  EXPECT_EQ(getSortValue("\x80"), 128 + 100000);
  EXPECT_EQ(getSortValue("\x81"), 129);
  EXPECT_EQ(isDigit('0'), 0);
  EXPECT_EQ(isDigit('1'), 1);
  EXPECT_EQ(isDigit('9'), 1);
  EXPECT_EQ(isDigit('a'), 0);
}

TEST(NameOrder, NumbersCompareByLengthThenValue) {
  EXPECT_GT(digit_strcmp("10", "9"), 0);
  EXPECT_LT(digit_strcmp("9", "10"), 0);
  EXPECT_LT(digit_strcmp("12a", "19a"), 0);
  EXPECT_LT(digit_strcmp("12a", "12b"), 0);
  EXPECT_EQ(digit_strcmp("12", "12"), 0);
  // Equal numbers and equal rests stop at the terminators.
  EXPECT_EQ(digit_strcmp(exact("7abc").get(), exact("7abc").get()), 0);
  EXPECT_EQ(cmp("12", "12"), 0);
  EXPECT_EQ(cmp("a12b", "a12b"), 0);
  EXPECT_GT(digit_strcmp("12ab", "12a"), 0);
}

TEST(NameOrder, ExamplesOfTheFileManager) {
  EXPECT_LT(cmp("a1", "a9"), 0);
  EXPECT_LT(cmp("a9", "a10"), 0);
  EXPECT_LT(cmp("a1", "a10"), 0);
  EXPECT_LT(cmp("a19", "a100"), 0);  // 9 against 0: still numbers by value
  EXPECT_LT(cmp("a07", "a7"), 0);    // equal by value: the padding decides, as in ls -v
  EXPECT_LT(cmp("Abc", "abc"), 0);
  EXPECT_LT(cmp("abc", "abcd"), 0);
  EXPECT_LT(cmp("ab", "a1"), 0);
  EXPECT_LT(cmp("x7b", "7y"), 0);  // letters before digits
  EXPECT_EQ(cmp("same", "same"), 0);
}

// Numbers compare by value wherever they stand, the leading one too, and
// leading zeros do not count; names equal by value are ordered by their
// bytes, as GNU ls -v orders them.
TEST(NameOrder, NumbersByValueEverywhereAndPaddingAsLsV) {
  const std::vector<std::vector<std::string>> sorted = {
      {"2024_9.jpg", "2024_10.jpg", "2025_1.jpg"},
      {"1 Chapter 9", "1 Chapter 10", "2 Chapter 1"},
      {"1a9", "1a10", "9", "10"},
      {"x1a9", "x1a10"},
      {"a001", "a01", "a1", "a2", "a010", "a10"},
      {"IMG_0009", "IMG_9", "IMG_10"},
      {"track1", "track02", "track3", "track10"},
      {"a0", "a00", "a000b", "a00b", "a0b", "a01"},
      {"x07", "x7a", "x7b", "7y", "7z"},
      {"a", "a0", "a1", "b"},
  };
  for (const auto &names : sorted) {
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = 0; j < names.size(); ++j) {
        EXPECT_EQ(sign(cmp(names[i], names[j])), i < j ? -1 : i > j ? 1 : 0) << names[i] << " | " << names[j];
        EXPECT_EQ(sign(digit_strcmp(exact(names[i]).get(), exact(names[j]).get())), i < j ? -1 : i > j ? 1 : 0)
            << names[i] << " | " << names[j];
      }
    }
  }
}

TEST(NameOrder, NonAsciiWithoutJavaFallsBackToBytes) {
  // No JVM: hanZiCompare cannot order, and non-ASCII bytes weigh least.
  EXPECT_EQ(hanZiCompare("\xe5\x8c\x97", "\xe4\xb8\x8a"), -2);
  EXPECT_GT(cmp("\xe5\x8c\x97", "\xe4\xb8\x8a"), 0);
  EXPECT_LT(cmp("\xe5\x8c\x97", "abc"), 0);
  EXPECT_EQ(cmp("\xe5\x8c\x97", "\xe5\x8c\x97"), 0);
}

TEST(NameOrder, SortsAListConsistently) {
  std::vector<std::string> names = {"a10", "a9", "a1", "a19", "a100", "abcd", "abc", "Abc", "ab"};
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return cmp(a, b) < 0; });
  const std::vector<std::string> expected = {"Abc", "ab", "abc", "abcd", "a1", "a9", "a10", "a19", "a100"};
  EXPECT_EQ(names, expected);
  for (const auto &a : names) {
    for (const auto &b : names) EXPECT_EQ(sign(cmp(a, b)), -sign(cmp(b, a))) << a << " " << b;
  }
}
