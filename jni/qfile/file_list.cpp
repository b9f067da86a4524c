// Listing a directory and the five orders of its entries.
#include "file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "entry_sort.h"
#include "fat_attributes.h"
#include "file_status.h"
#include "java_callback.h"

namespace qfile {

namespace {

constexpr size_t kBlockSize = 256 * 1024;
// The longest name a file_entry holds.
constexpr size_t kMaxName = sizeof(qiro_file_dirent::d_name) - 1;

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

size_t name_length(const struct dirent *e) { return strnlen(e->d_name, std::min(sizeof(e->d_name) - 1, kMaxName)); }

size_t aligned(size_t n) { return (n + alignof(ListedEntry) - 1) & ~(alignof(ListedEntry) - 1); }

const file_entry &entry_at(const void *p) { return **static_cast<const file_entry *const *>(p); }

int three_way(int64_t a, int64_t b) { return (a > b) - (a < b); }

bool is_regular(const file_entry &e) { return e.entry.d_type == DT_REG; }

// The size of an entry: file_size64 where it agrees with file_size; else
// file_size alone, for entries that other code filled without file_size64
// (or built against the header before it).
int64_t size_of_entry(const file_entry &e) {
  return low_32_bits(e.file_size64) == e.file_size ? e.file_size64 : e.file_size;
}

}  // namespace

void copy_to_file_entry(const ListedEntry &e, file_entry *out) {
  std::memset(out, 0, sizeof(*out));
  out->entry.d_ino = e.d_ino;
  out->entry.d_off = e.d_off;
  out->entry.d_reclen = e.d_reclen;
  out->entry.d_type = e.d_type;
  std::memcpy(out->entry.d_name, e.name(), strnlen(e.name(), kMaxName));  // terminated by the memset
  out->file_type = e.file_type;
  out->mtime_ms = e.mtime_ms;
  out->file_size = e.file_size;
  out->file_size64 = e.file_size64;
}

ListedEntry *Listing::add(const struct dirent *e, bool with_type) noexcept {
  if (entries_.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;  // more than Java can hold
  const size_t len = name_length(e);
  const size_t need = aligned(sizeof(ListedEntry) + len + 1);
  try {
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
      const size_t size = std::max(kBlockSize, need);
      std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
      if (!bytes) return nullptr;
      blocks_.push_back(Block{std::move(bytes), 0, size});
    }
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.empty() ? 64 : entries_.capacity() * 2);
  } catch (const std::exception &) {  // out of memory, or past the vector's limits
    return nullptr;
  }
  Block &block = blocks_.back();
  auto *entry = new (block.bytes.get() + block.used) ListedEntry{};
  block.used += need;
  entry->d_ino = e->d_ino;
  entry->d_off = e->d_off;
  entry->d_reclen = e->d_reclen;
  entry->d_type = e->d_type;
  std::memcpy(entry->name(), e->d_name, len);
  entry->name()[len] = '\0';
  entry->file_type = with_type ? static_cast<uint8_t>(getFileType(entry->name())) : 0;
  entries_.push_back(entry);  // room reserved above
  return entry;
}

bool Listing::sort(qiro_file_comparator cmp) noexcept { return sort_entries(&entries_, cmp); }

unsigned fields_used_by(qiro_file_comparator cmp) {
  if (cmp == qiro_file_name_sort) return 0;
  if (cmp == qiro_file_type_sort) return kTypeField;
  if (cmp == qiro_file_time_sort || cmp == qiro_file_revs_time_sort || cmp == qiro_file_size_sort) {
    return kStatusFields;
  }
  return kAllFields;
}

bool scan_directory(const char *dir, int (*filter)(const struct dirent *), qiro_file_comparator cmp,
                    unsigned fields, Listing *out) noexcept {
  std::unique_ptr<DIR, DirCloser> d(opendir(dir));
  if (!d) return false;
  const int dfd = dirfd(d.get());
  // Only a file system that keeps FAT attributes can hide an entry: ask it
  // once here instead of opening every entry to find out.
  uint32_t dir_attributes = 0;
  const bool fat = read_fat_attributes(dfd, &dir_attributes);
  for (;;) {
    errno = 0;
    const struct dirent *e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return false;  // a read error is no complete listing
      break;
    }
    if (filter != nullptr && filter(e) == 0) continue;
    if (fat && check_attribute_at(dfd, e->d_name, QIRO_FAT_HIDDEN) == 0) continue;
    ListedEntry *entry = out->add(e, (fields & kTypeField) != 0);
    if (entry == nullptr) return false;
    if ((fields & kStatusFields) != 0) {
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, 0) == 0) {
        entry->mtime_ms = time_ms_of(st);
        entry->file_size64 = size_of(st);
        entry->file_size = low_32_bits(entry->file_size64);
      }
    }
  }
  d.reset();
  return out->sort(cmp);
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
  // A Java comparison that throws leaves no exception for the caller: the
  // listing fails instead.
  qfile::JavaFailuresCleared java_failures;
  qfile::Listing listing;
  if (!qfile::scan_directory(dir, filter, cmp, qfile::kAllFields, &listing) || java_failures.clear()) return -1;
  // The caller frees the array and each entry with free(): hand out full
  // entries of their own, sorted with a comparator of the caller's own
  // where the listing left them in directory order.
  const int count = listing.count();
  auto **array = static_cast<file_entry **>(std::malloc(sizeof(file_entry *) * (count > 0 ? count : 1)));
  if (array == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    array[i] = static_cast<file_entry *>(std::malloc(sizeof(file_entry)));
    if (array[i] == nullptr) {
      while (i-- > 0) std::free(array[i]);
      std::free(array);
      return -1;
    }
    qfile::copy_to_file_entry(*listing.entries()[i], array[i]);
  }
  if (cmp != nullptr && !qfile::sorts_itself(cmp) && count > 1) qsort(array, static_cast<size_t>(count), sizeof(file_entry *), cmp);
  if (java_failures.clear()) {
    for (int i = 0; i < count; ++i) std::free(array[i]);
    std::free(array);
    return -1;
  }
  *out = array;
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
  if (qfile::is_regular(x)) return qfile::three_way(qfile::size_of_entry(x), qfile::size_of_entry(y));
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
