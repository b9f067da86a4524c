#include "entry_sort.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file_list.h"
#include "java_callback.h"

namespace {

using qfile::ListedEntry;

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

// Entries kept as a listing keeps them.
struct Entries {
  qfile::Listing listing;
  std::vector<ListedEntry *> pointers;

  ListedEntry *add(const std::string &name, unsigned char type) {
    struct dirent d {};
    d.d_type = type;
    std::snprintf(d.d_name, sizeof(d.d_name), "%s", name.c_str());
    ListedEntry *e = listing.add(&d, true);
    pointers.push_back(e);
    return e;
  }
};

// cmp applied to the file_entry records that a and b stand for.
int compare(qiro_file_comparator cmp, const ListedEntry *a, const ListedEntry *b) {
  file_entry x, y;
  qfile::copy_to_file_entry(*a, &x);
  qfile::copy_to_file_entry(*b, &y);
  const file_entry *px = &x, *py = &y;
  return cmp(&px, &py);
}

void random_entries(uint32_t seed, int n, Entries *e) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> small(0, 5);
  for (int i = 0; i < n; ++i) {
    ListedEntry *entry = e->add(random_name(gen), small(gen) == 0 ? DT_DIR : DT_REG);
    entry->mtime_ms = static_cast<uint64_t>(small(gen)) * 1000;  // many equal times
    // Sizes on both sides of 2 GiB and 4 GiB, many equal.
    entry->file_size64 = small(gen) * (int64_t{3} << 30) + small(gen);
    entry->file_size = static_cast<int32_t>(entry->file_size64);
  }
}

// Java stood in for while it lives, also when an assertion ends the test.
class JavaStandIn {
 public:
  explicit JavaStandIn(qfile::JavaOrderStandIn order) : previous_(qfile::replace_java_order(order)) {}
  ~JavaStandIn() { qfile::replace_java_order(previous_); }

 private:
  qfile::JavaOrderStandIn previous_;
};

std::vector<std::string> names_of(const std::vector<ListedEntry *> &entries) {
  std::vector<std::string> names;
  for (const ListedEntry *e : entries) names.emplace_back(e->name());
  return names;
}

}  // namespace

TEST(EntrySort, EachOrderAgreesWithItsComparator) {
  // Names that start with non-ASCII bytes go to the stand-in for Java.
  // Only its sign: strcmp may answer -2, which the callback's protocol
  // reserves for "cannot order" (as ARM's strcmp does).
  const JavaStandIn java([](const char *a, const char *b) {
    const int r = std::strcmp(b, a);
    return (r > 0) - (r < 0);
  });
  for (qiro_file_comparator cmp : {qiro_file_name_sort, qiro_file_type_sort, qiro_file_time_sort,
                                   qiro_file_revs_time_sort, qiro_file_size_sort}) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      Entries e;
      random_entries(seed, 300, &e);
      std::vector<ListedEntry *> before = e.pointers;
      ASSERT_TRUE(qfile::sort_entries(&e.pointers, cmp));
      ASSERT_TRUE(std::is_permutation(before.begin(), before.end(), e.pointers.begin()));
      for (size_t i = 1; i < e.pointers.size(); ++i) {
        ASSERT_LE(compare(cmp, e.pointers[i - 1], e.pointers[i]), 0)
            << "seed " << seed << ": " << e.pointers[i - 1]->name() << " | " << e.pointers[i]->name();
      }
    }
  }
}

// The name order is a total order: equal only for equal names,
// antisymmetric and transitive, so that a listing does not depend on the
// order in which the directory returns its entries, also where Java rates
// two different names equal. Checked on names with '0', mixed padding,
// dates, long digit runs and prefixes shared up to, at and past the 32 name
// bytes a sort item holds, and on a camera folder.
TEST(NameOrder, IsATotalOrderWhateverTheDirectoryOrder) {
  std::mt19937 gen(14);
  std::uniform_int_distribution<int> prefix_len(26, 38), tail_len(0, 12), pick(0, 12), coin(0, 3);
  static const std::string kAlphabet = "0123456789aB.";
  std::vector<std::string> names;
  for (int i = 1; i <= 1000; ++i) names.push_back("IMG_" + std::to_string(i) + ".jpg");
  // Numbers with mixed padding, dated names, and names that start with a
  // number; Chinese-like names that Java rates equal when they differ only
  // in a 0x81 byte.
  for (const char *n : {"0", "1", "7", "9", "10", "100"}) {
    for (const char *pad : {"", "0", "00", "000"}) {
      const std::string number = std::string(pad) + n;
      for (const std::string &name : {"a" + number, "track" + number + ".mp3", "2024_" + number + "_1.jpg",
                                      number + "x", number + "_" + number, "\xe4\xb8" + number,
                                      "\xe4\xb8\x81" + number}) {
        names.push_back(name);
      }
    }
  }
  const auto java_ignoring_0x81 = [](const char *a, const char *b) {
    std::string x(a), y(b);
    std::erase(x, '\x81');
    std::erase(y, '\x81');
    return (x > y) - (x < y);
  };
  const JavaStandIn java(java_ignoring_0x81);
  while (names.size() < 2500) {  // more than one block of the merge
    std::string name;
    switch (coin(gen)) {
      case 0: name = std::string(static_cast<size_t>(prefix_len(gen)), '7'); break;
      case 1: name = "a" + std::string(static_cast<size_t>(prefix_len(gen)), '0'); break;
      case 2: name = "x" + std::string(static_cast<size_t>(prefix_len(gen)), 'y'); break;
      default: break;
    }
    for (int k = tail_len(gen); k > 0; --k) name.push_back(kAlphabet[static_cast<size_t>(pick(gen))]);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  // Insertion sort: safe with any comparator, and a total order makes every
  // earlier name compare less than every later one.
  std::vector<std::string> sorted;
  for (const std::string &name : names) {
    auto at = sorted.begin();
    while (at != sorted.end() && qiro_file_strcmp(at->c_str(), name.c_str()) < 0) ++at;
    sorted.insert(at, name);
  }
  for (size_t i = 0; i < sorted.size(); ++i) {
    ASSERT_EQ(qiro_file_strcmp(sorted[i].c_str(), sorted[i].c_str()), 0);
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      ASSERT_LT(qiro_file_strcmp(sorted[i].c_str(), sorted[j].c_str()), 0) << sorted[i] << " | " << sorted[j];
      ASSERT_GT(qiro_file_strcmp(sorted[j].c_str(), sorted[i].c_str()), 0) << sorted[j] << " | " << sorted[i];
    }
  }
  std::vector<std::string> camera;
  std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(camera),
               [](const std::string &n) { return n.rfind("IMG_", 0) == 0; });
  for (size_t i = 0; i < camera.size(); ++i) ASSERT_EQ(camera[i], "IMG_" + std::to_string(i + 1) + ".jpg");

  for (int round = 0; round < 4; ++round) {
    std::shuffle(names.begin(), names.end(), gen);
    Entries e;
    for (const std::string &name : names) e.add(name, DT_REG);
    ASSERT_TRUE(qfile::sort_entries(&e.pointers, qiro_file_name_sort));
    ASSERT_EQ(names_of(e.pointers), sorted) << "round " << round;
  }
}
