#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fat_attributes.h"
#include "qfile/qfile.h"

namespace fs = std::filesystem;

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
