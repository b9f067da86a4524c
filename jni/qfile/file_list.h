// Directory listings: the entries of one directory, filtered, without hidden
// entries, sorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qfile/qfile.h"

namespace qfile {

// An entry as a listing keeps it: the fields of a file_entry, with the
// name's bytes right after the struct and no more (a full file_entry is
// over 300 bytes, mostly unused), so that sorting 100 000 of them stays in
// the caches.
struct ListedEntry {
  uint64_t d_ino;
  int64_t d_off;
  uint64_t mtime_ms;
  int64_t file_size64;
  int32_t file_size;
  uint16_t d_reclen;
  uint8_t d_type;
  uint8_t file_type;

  const char *name() const { return reinterpret_cast<const char *>(this + 1); }
  char *name() { return reinterpret_cast<char *>(this + 1); }
};

// The file_entry that e stands for, as other native code receives it.
void copy_to_file_entry(const ListedEntry &e, file_entry *out);

// The entries of one listing, packed into large blocks.
class Listing {
 public:
  // A copy of e in the listing, with file_type filled when with_type;
  // null when memory runs out.
  ListedEntry *add(const struct dirent *e, bool with_type) noexcept;

  ListedEntry *const *entries() const { return entries_.data(); }
  int count() const { return static_cast<int>(entries_.size()); }
  // Sorts the entries with cmp when it is one of the library's five
  // comparators (no promise of stability), leaves them in directory order
  // otherwise; false when memory runs out.
  bool sort(qiro_file_comparator cmp) noexcept;

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t used;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<ListedEntry *> entries_;
};

// The fields of an entry beyond its directory entry that a listing fills;
// the others stay 0.
enum EntryFields : unsigned {
  kStatusFields = 1,  // mtime_ms and file_size: one status query per entry
  kTypeField = 2,     // file_type
  kAllFields = kStatusFields | kTypeField,
};

// Lists dir into out (see qiro_file_scandir), filling the given fields.
// Returns false when the directory cannot be opened or memory runs out.
bool scan_directory(const char *dir, int (*filter)(const struct dirent *), qiro_file_comparator cmp,
                    unsigned fields, Listing *out) noexcept;

// The fields that sorting with cmp reads: Java sees only the names.
unsigned fields_used_by(qiro_file_comparator cmp);

}  // namespace qfile
