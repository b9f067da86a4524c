#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <random>
#include <fstream>
#include <string>
#include <vector>

#include "fat_attributes.h"
#include "java_callback.h"
#include "qfile/qfile.h"

namespace fs = std::filesystem;

// Directory reads of this program go through here: a test can make the
// read after the first `g_reads_before_failure` ones fail with EIO.
namespace {
int g_reads_before_failure = -1;  // -1: no failure

template <typename Entry>
Entry *read_entry(const char *name, DIR *d) {
  if (g_reads_before_failure == 0) {
    errno = EIO;
    return nullptr;
  }
  if (g_reads_before_failure > 0) --g_reads_before_failure;
  using Read = Entry *(*)(DIR *);
  static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, name));
  return next(d);
}
}  // namespace

extern "C" struct dirent *qfile_test_readdir(DIR *d) __asm__("readdir");
extern "C" struct dirent *qfile_test_readdir(DIR *d) { return read_entry<struct dirent>("readdir", d); }
extern "C" struct dirent64 *qfile_test_readdir64(DIR *d) __asm__("readdir64");
extern "C" struct dirent64 *qfile_test_readdir64(DIR *d) { return read_entry<struct dirent64>("readdir64", d); }

namespace {

constexpr uint32_t kFatDirectory = 0x10;

// Stands in for a FAT volume: a regular file whose first byte is 'H' has the
// hidden bit, other files have none, directories have the directory bit.
bool fake_fat(int fd, uint32_t *attributes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    *attributes = kFatDirectory;
    return true;
  }
  char first = 0;
  *attributes = pread(fd, &first, 1, 0) == 1 && first == 'H' ? QIRO_FAT_HIDDEN : 0;
  return true;
}

class FileList : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qfile-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    qfile::replace_fat_attribute_reader(nullptr);
    fs::remove_all(dir_);
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  void write(const std::string &name, const std::string &content, time_t mtime = 1000000000) const {
    std::ofstream(path(name)) << content;
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path(name).c_str(), times);
  }

  // Lists with cmp and returns the names, freeing the listing as a C caller does.
  std::vector<std::string> list(qiro_file_comparator cmp, std::vector<file_entry> *entries = nullptr) const {
    file_entry **out = nullptr;
    const int n = qiro_file_scandir((dir_ + "/").c_str(), &out, qiro_file_filter, cmp);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.emplace_back(out[i]->entry.d_name);
      if (entries) entries->push_back(*out[i]);  // whole entries: safe to copy
      std::free(out[i]);
    }
    std::free(out);
    return names;
  }

  std::string dir_;
};

file_entry make_entry(unsigned char type, const char *name, uint64_t mtime, int64_t size) {
  file_entry e{};
  e.entry.d_type = type;
  std::strcpy(e.entry.d_name, name);
  e.file_type = static_cast<uint8_t>(getFileType(name));
  e.mtime_ms = mtime;
  e.file_size64 = size;
  e.file_size = static_cast<int32_t>(size);
  return e;
}

int compare(qiro_file_comparator cmp, const file_entry &a, const file_entry &b) {
  const file_entry *pa = &a, *pb = &b;
  return cmp(&pa, &pb);
}

}  // namespace

TEST_F(FileList, ListsSortedWithoutDotEntriesAndFillsFields) {
  write("b.txt", std::string(5000, 'x'), 3000000000);  // 2065: past 2038, as 64-bit time keeps it
  write("a.jpg", "", 1000000000);
  fs::create_directory(path("zdir"));
  std::vector<file_entry> entries;
  EXPECT_EQ(list(qiro_file_name_sort, &entries), (std::vector<std::string>{"zdir", "a.jpg", "b.txt"}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].entry.d_type, DT_DIR);
  EXPECT_EQ(entries[0].file_size, 0);  // directories have no size
  EXPECT_EQ(entries[1].file_type, 2);
  EXPECT_EQ(entries[1].file_size, 0);  // nor do empty files
  EXPECT_EQ(entries[2].file_size, 5000);
  EXPECT_EQ(entries[2].mtime_ms, 3000000000ull * 1000);
  EXPECT_EQ(getFileSize(path("b.txt").c_str()), 5000);
  EXPECT_EQ(getFileTime(path("b.txt").c_str()), 3000000000ull * 1000);
  EXPECT_EQ(getFileTime(path("missing").c_str()), 0u);
  EXPECT_EQ(getFileSize(nullptr), 0);

  EXPECT_EQ(qiro_file_scandir((dir_ + "/missing/").c_str(), nullptr, qiro_file_filter, nullptr), -1);
  file_entry **out = nullptr;
  EXPECT_EQ(qiro_file_scandir((dir_ + "/missing/").c_str(), &out, qiro_file_filter, nullptr), -1);
}

TEST_F(FileList, AReadErrorInTheDirectoryFailsTheListing) {
  write("a.txt", "", 1000000000);
  write("b.txt", "", 1000000000);
  struct Reset {
    ~Reset() { g_reads_before_failure = -1; }
  } reset;
  for (int good : {0, 1, 2}) {
    g_reads_before_failure = good;
    file_entry **out = nullptr;
    EXPECT_EQ(qiro_file_scandir((dir_ + "/").c_str(), &out, qiro_file_filter, qiro_file_name_sort), -1) << good;
  }
  g_reads_before_failure = -1;
  EXPECT_EQ(list(qiro_file_name_sort), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FileList, HiddenEntriesOfAFatVolumeAreLeftOut) {
  write("shown", "visible");
  write("secret", "Hidden");
  fs::create_directory(path("sub"));
  EXPECT_EQ(list(qiro_file_name_sort), (std::vector<std::string>{"sub", "secret", "shown"}));  // no FAT here
  EXPECT_EQ(checkAttribute(path("secret").c_str(), QIRO_FAT_HIDDEN), -1);

  qfile::replace_fat_attribute_reader(fake_fat);
  EXPECT_EQ(list(qiro_file_name_sort), (std::vector<std::string>{"sub", "shown"}));
  EXPECT_EQ(checkAttribute(path("secret").c_str(), QIRO_FAT_HIDDEN), 0);
  EXPECT_EQ(checkAttribute(path("secret").c_str(), 1), -1);
  EXPECT_EQ(checkAttribute(path("sub").c_str(), kFatDirectory), 0);
  EXPECT_EQ(checkAttribute(path("missing").c_str(), -1), -1);
  EXPECT_EQ(checkAttribute(nullptr, -1), -1);
}

TEST_F(FileList, AttributeCheckDoesNotBlockOnAFifo) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  qfile::replace_fat_attribute_reader(fake_fat);
  EXPECT_EQ(checkAttribute(path("pipe").c_str(), QIRO_FAT_HIDDEN), -1);
  EXPECT_EQ(list(qiro_file_name_sort), (std::vector<std::string>{"pipe"}));
}

TEST(FileOrder, DirectoriesFirstThenEachOrdersOwnKey) {
  const file_entry dir = make_entry(DT_DIR, "zz", 5, 0);
  const file_entry old_big = make_entry(DT_REG, "b.txt", 1000, 900);
  const file_entry new_small = make_entry(DT_REG, "a.jpg", 2000, 100);
  const file_entry same_time = make_entry(DT_REG, "c.mp3", 2000, 100);
  for (qiro_file_comparator c : {qiro_file_name_sort, qiro_file_type_sort, qiro_file_time_sort,
                                 qiro_file_revs_time_sort, qiro_file_size_sort}) {
    EXPECT_LT(compare(c, dir, old_big), 0);
    EXPECT_GT(compare(c, new_small, dir), 0);
  }
  EXPECT_LT(compare(qiro_file_time_sort, old_big, new_small), 0);
  EXPECT_GT(compare(qiro_file_revs_time_sort, old_big, new_small), 0);
  EXPECT_EQ(compare(qiro_file_time_sort, new_small, same_time), 0);  // no tie-break by name
  EXPECT_EQ(compare(qiro_file_revs_time_sort, new_small, same_time), 0);
  EXPECT_LT(compare(qiro_file_size_sort, new_small, old_big), 0);
  EXPECT_EQ(compare(qiro_file_size_sort, new_small, same_time), 0);  // equal sizes are equal
  EXPECT_LT(compare(qiro_file_type_sort, new_small, same_time), 0);  // image before audio
  EXPECT_GT(compare(qiro_file_type_sort, old_big, same_time), 0);    // text after audio
}

// Files of 2 GiB and more: their low 32 bits (file_size, getFileSize) read
// as negative or small, the whole size (file_size64) orders them.
TEST_F(FileList, SizesPast2GiBSortByTheWholeSize) {
  struct Sized {
    const char *name;
    int64_t size;
  };
  const Sized files[] = {{"e", (int64_t{4} << 30) + 50}, {"d", int64_t{3} << 30}, {"c", int64_t{2} << 30},
                         {"b", INT32_MAX}, {"a", 100}};
  for (const Sized &f : files) {
    const int fd = open(path(f.name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, f.size - 1), 1);  // sparse, with one allocated block
    close(fd);
  }
  std::vector<file_entry> entries;
  EXPECT_EQ(list(qiro_file_size_sort, &entries), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  for (const file_entry &e : entries) {
    const int64_t size = files[4 - (e.entry.d_name[0] - 'a')].size;
    EXPECT_EQ(e.file_size64, size) << e.entry.d_name;
    EXPECT_EQ(e.file_size, static_cast<int32_t>(size)) << e.entry.d_name;
    EXPECT_EQ(getFileSize(path(e.entry.d_name).c_str()), static_cast<int32_t>(size)) << e.entry.d_name;
  }
  const qiro_file_comparator largest_first = [](const void *a, const void *b) { return qiro_file_size_sort(b, a); };
  EXPECT_EQ(list(largest_first), (std::vector<std::string>{"e", "d", "c", "b", "a"}));  // a comparator of the caller's
  EXPECT_LT(compare(qiro_file_size_sort, make_entry(DT_REG, "x", 0, INT64_MIN), make_entry(DT_REG, "y", 0, INT64_MAX)), 0);
}

// Entries that other native code fills: with file_size alone (file_size64
// left 0), or built against the header before file_size64, where the 8
// bytes after the record hold anything. file_size then orders them.
TEST(FileOrder, SizeOrderUsesTheWholeSizeOnlyWhereItAgreesWithFileSize) {
  file_entry small = make_entry(DT_REG, "a", 0, 0), big = make_entry(DT_REG, "b", 0, 0);
  small.file_size = 100;
  big.file_size = 5000;
  EXPECT_LT(compare(qiro_file_size_sort, small, big), 0);
  small.file_size64 = int64_t{0x7777} << 32;  // not a size of this entry
  big.file_size64 = -1;
  EXPECT_LT(compare(qiro_file_size_sort, small, big), 0);
  EXPECT_GT(compare(qiro_file_size_sort, big, small), 0);
  big.file_size64 = (int64_t{1} << 32) + 5000;  // 4 GiB and 5000: agrees with file_size
  small.file_size64 = 100;
  EXPECT_LT(compare(qiro_file_size_sort, small, big), 0);
  EXPECT_GT(compare(qiro_file_size_sort, make_entry(DT_REG, "c", 0, int64_t{3} << 30), small), 0);
}

// A Java comparison that throws, called from native code: the exported
// functions return (the listing with -1) and order the names by their bytes.
TEST_F(FileList, AJavaComparisonThatThrowsFailsTheListing) {
  write("\xe7\x94\xb2", "1");
  write("\xe4\xb9\x99", "2");
  write("plain", "3");
  const auto previous = qfile::replace_java_order([](const char *, const char *) { return qfile::kStandInThrew; });
  file_entry **out = nullptr;
  EXPECT_EQ(qiro_file_scandir((dir_ + "/").c_str(), &out, qiro_file_filter, qiro_file_name_sort), -1);
  const qiro_file_comparator callers_own = [](const void *a, const void *b) { return qiro_file_name_sort(b, a); };
  EXPECT_EQ(qiro_file_scandir((dir_ + "/").c_str(), &out, qiro_file_filter, callers_own), -1);
  EXPECT_GT(qiro_file_strcmp("\xe7\x94\xb2", "\xe4\xb9\x99"), 0);
  EXPECT_EQ(hanZiCompare("\xe7\x94\xb2", "\xe4\xb9\x99"), -2);
  EXPECT_EQ(list(qiro_file_time_sort).size(), 3u);  // no name comparison, no Java
  qfile::replace_java_order(previous);
  EXPECT_EQ(list(qiro_file_name_sort), (std::vector<std::string>{"\xe4\xb9\x99", "\xe7\x94\xb2", "plain"}));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the name order keeps its own rule against GNU ls -v, which puts
// digits before every other byte and letters before punctuation, and takes
// a number 0 before the extension for none: a digit weighs more than any
// other byte here (so names that start with a number follow those that
// start with a letter), '_' sorts by its code, before the lower-case
// letters, and a number is a number whatever its value. True when a and b
// first differ, numbers taken by value, in one of these ways.
bool ordered_differently_from_ls_v(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  for (;;) {
    const char ca = a.c_str()[i], cb = b.c_str()[j];
    if (is_digit(ca) && is_digit(cb)) {
      while (a[i] == '0') ++i;
      while (b[j] == '0') ++j;
      const size_t si = i, sj = j;
      while (is_digit(a.c_str()[i])) ++i;
      while (is_digit(b.c_str()[j])) ++j;
      if (a.compare(si, i - si, b, sj, j - sj) != 0) return false;  // by value in both
      continue;
    }
    if (ca != cb) {
      const bool end_or_suffix = ca == '\0' || cb == '\0' || ca == '.' || cb == '.';
      if (is_digit(ca) != is_digit(cb)) {
        if (!end_or_suffix) return true;
        // ls -v takes a number 0 right before the extension for no number
        // at all, and then puts the digit before the '.': "_0.jpg" "_.jpg".
        const std::string &digits = is_digit(ca) ? a : b;
        size_t k = is_digit(ca) ? i : j;
        while (digits[k] == '0') ++k;
        return (is_digit(ca) ? cb : ca) == '.' && digits[k] == '.';
      }
      return (ca == '_' && std::isalpha(static_cast<unsigned char>(cb))) ||
             (cb == '_' && std::isalpha(static_cast<unsigned char>(ca)));
    }
    if (ca == '\0') return false;  // equal by value: the bytes decide in both
    ++i;
    ++j;
  }
}

}  // namespace

// A folder of 2000 names of lower-case letters, digits and '_' with one
// extension, listed by name and by GNU ls -v: every pair of names is in the
// same order in both, except where the name order keeps its own rule.
TEST_F(FileList, NameOrderAgreesWithLsV) {
  std::mt19937 gen(25);
  const std::string kAlphabet = "abcxyz_0123456789000";
  std::uniform_int_distribution<int> len(1, 10), pick(0, static_cast<int>(kAlphabet.size()) - 1);
  std::set<std::string> made;
  while (made.size() < 2000) {
    std::string name;
    for (int k = len(gen); k > 0; --k) name.push_back(kAlphabet[static_cast<size_t>(pick(gen))]);
    if (made.insert(name + ".jpg").second) write(name + ".jpg", "");
  }
  std::vector<std::string> by_ls;
  FILE *ls = popen(("cd '" + dir_ + "' && LC_ALL=C ls -v").c_str(), "r");
  ASSERT_NE(ls, nullptr);
  char line[512];
  while (std::fgets(line, sizeof line, ls) != nullptr) by_ls.emplace_back(line, std::strcspn(line, "\n"));
  ASSERT_EQ(pclose(ls), 0);
  const std::vector<std::string> ours = list(qiro_file_name_sort);
  ASSERT_EQ(std::set<std::string>(ours.begin(), ours.end()), made);
  ASSERT_EQ(std::set<std::string>(by_ls.begin(), by_ls.end()), made);
  std::map<std::string, size_t> rank_in_ls;
  for (size_t i = 0; i < by_ls.size(); ++i) rank_in_ls[by_ls[i]] = i;
  std::vector<size_t> ls_rank_of_ours;
  for (const std::string &name : ours) ls_rank_of_ours.push_back(rank_in_ls[name]);
  size_t kept = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    for (size_t j = i + 1; j < ours.size(); ++j) {
      const bool disagree = ls_rank_of_ours[i] > ls_rank_of_ours[j];
      ASSERT_EQ(disagree, ordered_differently_from_ls_v(ours[i], ours[j])) << ours[i] << " | " << ours[j];
      kept += disagree;
    }
  }
  EXPECT_GT(kept, 0u);
}

extern "C" size_t qfile_file_entry_size_in_c(void);

TEST(FileEntry, CAndCxxAgreeOnTheLayout) { EXPECT_EQ(qfile_file_entry_size_in_c(), sizeof(file_entry)); }

TEST(FilePath, JoinsAndConvertsSeparators) {
  char *p = getFilePath("C:\\dir\\", "name.txt", 8);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "C:/dir/name.txt");
  std::free(p);
  p = getFilePath("/d/", "name.txt", 4);  // at most len bytes of the name
  EXPECT_STREQ(p, "/d/name");
  std::free(p);
  p = getFilePath("/d/", "ab", 255);  // the name ends at its terminator
  EXPECT_STREQ(p, "/d/ab");
  std::free(p);
  EXPECT_EQ(getFilePath(nullptr, "x", 1), nullptr);
  EXPECT_EQ(getFilePath("/", nullptr, 1), nullptr);
  char s[] = "a\\b\\c";
  convertToPlatform(s);
  EXPECT_STREQ(s, "a/b/c");
  convertToPlatform(nullptr);
}
