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

namespace qfile {

namespace {

constexpr size_t kBlockSize = 256 * 1024;
constexpr size_t kNameOffset = offsetof(file_entry, entry) + offsetof(struct dirent, d_name);

struct DirCloser {
  void operator()(DIR *d) const { closedir(d); }
};

size_t name_length(const struct dirent *e) { return strnlen(e->d_name, sizeof(e->d_name) - 1); }

size_t aligned(size_t n) { return (n + alignof(file_entry) - 1) & ~(alignof(file_entry) - 1); }

const file_entry &entry_at(const void *p) { return **static_cast<const file_entry *const *>(p); }

int sign_of(long long v) { return (v > 0) - (v < 0); }

bool is_regular(const file_entry &e) { return e.entry.d_type == DT_REG; }

}  // namespace

size_t Listing::size_of(const file_entry *entry) {
  return kNameOffset + std::strlen(entry->entry.d_name) + 1;
}

file_entry *Listing::add(const struct dirent *e, bool with_type) noexcept {
  if (entries_.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;  // more than Java can hold
  const size_t len = name_length(e);
  const size_t need = aligned(kNameOffset + len + 1);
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
  auto *entry = reinterpret_cast<file_entry *>(block.bytes.get() + block.used);
  block.used += need;
  entry->file_type = with_type ? static_cast<uint8_t>(getFileType(e->d_name)) : 0;
  entry->file_size = 0;
  entry->mtime_ms = 0;
  entry->entry.d_ino = e->d_ino;
  entry->entry.d_off = e->d_off;
  entry->entry.d_reclen = e->d_reclen;
  entry->entry.d_type = e->d_type;
  std::memcpy(entry->entry.d_name, e->d_name, len);
  entry->entry.d_name[len] = '\0';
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
    file_entry *entry = out->add(e, (fields & kTypeField) != 0);
    if (entry == nullptr) return false;
    if ((fields & kStatusFields) != 0) {
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, 0) == 0) {
        entry->mtime_ms = time_ms_of(st);
        entry->file_size = size_of(st);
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
  qfile::Listing listing;
  if (!qfile::scan_directory(dir, filter, cmp, qfile::kAllFields, &listing)) return -1;
  // The caller frees the array and each entry with free(): hand out full
  // entries of their own.
  const int count = listing.count();
  auto **array = static_cast<file_entry **>(std::malloc(sizeof(file_entry *) * (count > 0 ? count : 1)));
  if (array == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    const file_entry *entry = listing.entries()[i];
    array[i] = static_cast<file_entry *>(std::malloc(sizeof(file_entry)));
    if (array[i] == nullptr) {
      while (i-- > 0) std::free(array[i]);
      std::free(array);
      return -1;
    }
    std::memcpy(array[i], entry, qfile::Listing::size_of(entry));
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
