// Listing a directory and the five orders of its entries.
#include "file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fat_attributes.h"
#include "file_status.h"

namespace qfile {

namespace {

constexpr int kFirstCapacity = 4;

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

file_entry *new_entry(const struct dirent *e) {
  auto *entry = static_cast<file_entry *>(std::malloc(sizeof(file_entry)));
  if (entry == nullptr) return nullptr;
  entry->entry.d_ino = e->d_ino;
  entry->entry.d_off = e->d_off;
  entry->entry.d_reclen = e->d_reclen;
  entry->entry.d_type = e->d_type;
  const size_t name_len = strnlen(e->d_name, sizeof(entry->entry.d_name) - 1);
  std::memcpy(entry->entry.d_name, e->d_name, name_len);
  entry->entry.d_name[name_len] = '\0';
  entry->file_type = static_cast<uint8_t>(getFileType(entry->entry.d_name));
  entry->mtime_ms = 0;
  entry->file_size = 0;
  return entry;
}

const file_entry &entry_at(const void *p) { return **static_cast<const file_entry *const *>(p); }

int sign_of(long long v) { return (v > 0) - (v < 0); }

bool is_regular(const file_entry &e) { return e.entry.d_type == DT_REG; }

}  // namespace

Listing::~Listing() {
  for (int i = 0; i < count_; ++i) std::free(entries_[i]);
  std::free(entries_);
}

bool Listing::append(file_entry *entry) {
  if (count_ == capacity_) {
    // Grows geometrically: a directory of 100 000 entries costs a handful
    // of moves of the pointer array, not thousands.
    if (capacity_ > INT_MAX / 2) {
      std::free(entry);
      return false;
    }
    const int capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    auto *grown = static_cast<file_entry **>(std::realloc(entries_, sizeof(file_entry *) * capacity));
    if (grown == nullptr) {
      std::free(entry);
      return false;
    }
    entries_ = grown;
    capacity_ = capacity;
  }
  entries_[count_++] = entry;
  return true;
}

void Listing::sort(qiro_file_comparator cmp) {
  if (count_ > 1) qsort(entries_, static_cast<size_t>(count_), sizeof(file_entry *), cmp);
}

file_entry **Listing::release() {
  file_entry **entries = entries_;
  entries_ = nullptr;
  count_ = capacity_ = 0;
  return entries;
}

bool comparator_uses_status(qiro_file_comparator cmp) {
  return cmp != qiro_file_name_sort && cmp != qiro_file_type_sort;
}

bool scan_directory(const char *dir, int (*filter)(const struct dirent *), qiro_file_comparator cmp,
                    bool with_status, Listing *out) {
  std::unique_ptr<DIR, DirCloser> d(opendir(dir));
  if (!d) return false;
  const int dfd = dirfd(d.get());
  // Only a file system that keeps FAT attributes can hide an entry: ask it
  // once here instead of opening every entry to find out.
  uint32_t dir_attributes = 0;
  const bool fat = read_fat_attributes(dfd, &dir_attributes);
  while (const struct dirent *e = readdir(d.get())) {
    if (filter != nullptr && filter(e) == 0) continue;
    if (fat && check_attribute_at(dfd, e->d_name, QIRO_FAT_HIDDEN) == 0) continue;
    file_entry *entry = new_entry(e);
    if (entry == nullptr) return false;
    if (with_status) {
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, 0) == 0) {
        entry->mtime_ms = time_ms_of(st);
        entry->file_size = size_of(st);
      }
    }
    if (!out->append(entry)) return false;
  }
  d.reset();
  if (cmp != nullptr) out->sort(cmp);
  return true;
}

}  // namespace qfile

extern "C" int qiro_file_filter(const struct dirent *e) {
  const char *n = e->d_name;
  if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) return 0;
  return 1;
}

extern "C" int qiro_file_scandir(const char *dir, file_entry ***out, int (*filter)(const struct dirent *),
                                 qiro_file_comparator cmp) {
  if (dir == nullptr || out == nullptr) return -1;
  qfile::Listing listing;
  if (!qfile::scan_directory(dir, filter, cmp, true, &listing)) return -1;
  const int count = listing.count();
  *out = listing.release();
  return count;
}

extern "C" int qiro_file_name_sort(const void *a, const void *b) {
  const file_entry &x = qfile::entry_at(a), &y = qfile::entry_at(b);
  if (x.entry.d_type != y.entry.d_type) return x.entry.d_type - y.entry.d_type;
  return qiro_file_strcmp(x.entry.d_name, y.entry.d_name);
}

extern "C" int qiro_file_type_sort(const void *a, const void *b) {
  const file_entry &x = qfile::entry_at(a), &y = qfile::entry_at(b);
  if (x.entry.d_type != y.entry.d_type) return x.entry.d_type - y.entry.d_type;
  if (qfile::is_regular(x) && x.file_type != y.file_type) return x.file_type - y.file_type;
  return qiro_file_strcmp(x.entry.d_name, y.entry.d_name);
}

extern "C" int qiro_file_size_sort(const void *a, const void *b) {
  const file_entry &x = qfile::entry_at(a), &y = qfile::entry_at(b);
  if (x.entry.d_type != y.entry.d_type) return x.entry.d_type - y.entry.d_type;
  if (qfile::is_regular(x)) return qfile::sign_of(static_cast<long long>(x.file_size) - y.file_size);
  return qiro_file_strcmp(x.entry.d_name, y.entry.d_name);
}

extern "C" int qiro_file_time_sort(const void *a, const void *b) {
  const file_entry &x = qfile::entry_at(a), &y = qfile::entry_at(b);
  if (x.entry.d_type != y.entry.d_type) return x.entry.d_type - y.entry.d_type;
  return (x.mtime_ms > y.mtime_ms) - (x.mtime_ms < y.mtime_ms);
}

extern "C" int qiro_file_revs_time_sort(const void *a, const void *b) {
  const file_entry &x = qfile::entry_at(a), &y = qfile::entry_at(b);
  if (x.entry.d_type != y.entry.d_type) return x.entry.d_type - y.entry.d_type;
  return (x.mtime_ms < y.mtime_ms) - (x.mtime_ms > y.mtime_ms);
}
