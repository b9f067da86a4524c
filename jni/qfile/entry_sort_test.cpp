#include "entry_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Names that exercise every rule of the name order: numbers with and
// without leading zeros, case, non-ASCII bytes, and lengths on both sides
// of what a sort item holds inline.
std::string random_name(std::mt19937 &gen) {
  static const std::string kAlphabet = "0123456789abAB._ \x81\xe4";
  std::uniform_int_distribution<int> len(1, 60), pick(0, static_cast<int>(kAlphabet.size()) - 1), coin(0, 3);
  std::string name = coin(gen) == 0 ? std::string(40, 'x') : "";  // a shared long prefix now and then
  for (int i = len(gen); i > 0; --i) name.push_back(kAlphabet[static_cast<size_t>(pick(gen))]);
  return name;
}

struct Entries {
  std::vector<std::unique_ptr<file_entry>> owned;
  std::vector<file_entry *> pointers;
};

Entries random_entries(uint32_t seed, int n) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> small(0, 5);
  Entries e;
  for (int i = 0; i < n; ++i) {
    auto entry = std::make_unique<file_entry>();
    const std::string name = random_name(gen);
    std::strcpy(entry->entry.d_name, name.c_str());
    entry->entry.d_type = small(gen) == 0 ? DT_DIR : DT_REG;
    entry->file_type = static_cast<uint8_t>(getFileType(name.c_str()));
    entry->mtime_ms = static_cast<uint64_t>(small(gen)) * 1000;  // many equal times
    entry->file_size = small(gen) == 0 ? INT32_MIN : small(gen) * 100;
    e.pointers.push_back(entry.get());
    e.owned.push_back(std::move(entry));
  }
  return e;
}

}  // namespace

TEST(EntrySort, EachOrderAgreesWithItsComparator) {
  for (qiro_file_comparator cmp : {qiro_file_name_sort, qiro_file_type_sort, qiro_file_time_sort,
                                   qiro_file_revs_time_sort, qiro_file_size_sort}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      Entries e = random_entries(seed, 300);
      std::vector<file_entry *> before = e.pointers;
      ASSERT_TRUE(qfile::sort_entries(&e.pointers, cmp));
      ASSERT_TRUE(std::is_permutation(before.begin(), before.end(), e.pointers.begin()));
      for (size_t i = 1; i < e.pointers.size(); ++i) {
        ASSERT_LE(cmp(&e.pointers[i - 1], &e.pointers[i]), 0)
            << "seed " << seed << ": " << e.pointers[i - 1]->entry.d_name << " | " << e.pointers[i]->entry.d_name;
      }
    }
  }
}

// Without '0' and without names for Java, the name order is a total order,
// so the sort must give exactly what a stable sort with the comparator
// gives. The names are built around the 32 name bytes a sort item holds:
// shared prefixes that end just before, at and after them, and numbers that
// run across them, in more than one block of the merge.
TEST(EntrySort, NameOrderIsTheComparatorsAcrossTheInlineBytes) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> prefix_len(26, 38), tail_len(0, 12), pick(0, 13), coin(0, 2);
  static const std::string kAlphabet = "123456789aB_.";
  Entries e;
  for (int i = 0; i < 5000; ++i) {
    auto entry = std::make_unique<file_entry>();
    std::string name = coin(gen) == 0 ? std::string(static_cast<size_t>(prefix_len(gen)), '7')
                                      : "IMG_" + std::string(static_cast<size_t>(prefix_len(gen)) - 4, 'x');
    for (int k = tail_len(gen); k > 0; --k) name.push_back(kAlphabet[static_cast<size_t>(pick(gen)) % kAlphabet.size()]);
    std::strcpy(entry->entry.d_name, name.c_str());
    entry->entry.d_type = coin(gen) == 0 ? DT_DIR : DT_REG;
    e.pointers.push_back(entry.get());
    e.owned.push_back(std::move(entry));
  }
  std::vector<file_entry *> expected = e.pointers;
  std::stable_sort(expected.begin(), expected.end(),
                   [](file_entry *a, file_entry *b) { return qiro_file_name_sort(&a, &b) < 0; });
  ASSERT_TRUE(qfile::sort_entries(&e.pointers, qiro_file_name_sort));
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(e.pointers[i], expected[i]) << i << ": " << e.pointers[i]->entry.d_name << " | " << expected[i]->entry.d_name;
  }
}

TEST(EntrySort, OtherComparatorsAreUsedAsGiven) {
  Entries e = random_entries(99, 50);
  const qiro_file_comparator by_size_descending = [](const void *a, const void *b) {
    return qiro_file_size_sort(b, a);
  };
  ASSERT_TRUE(qfile::sort_entries(&e.pointers, by_size_descending));
  for (size_t i = 1; i < e.pointers.size(); ++i) EXPECT_GE(qiro_file_size_sort(&e.pointers[i - 1], &e.pointers[i]), 0);
}
