// Directory listings: the entries of one directory, filtered, without hidden
// entries, sorted.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "qfile/qfile.h"

namespace qfile {

// The entries of one listing. Each entry holds its name's bytes and no
// more (a full file_entry would be over 280 bytes, mostly unused), packed
// into large blocks, so that sorting 100 000 of them stays in the caches.
class Listing {
 public:
  // A copy of e in the listing, with file_type filled when with_type;
  // null when memory runs out.
  file_entry *add(const struct dirent *e, bool with_type) noexcept;

  file_entry *const *entries() const { return entries_.data(); }
  int count() const { return static_cast<int>(entries_.size()); }
  // Sorts the entries with cmp (no promise of stability); false when
  // memory runs out.
  bool sort(qiro_file_comparator cmp) noexcept;

  // The bytes of entry that add() filled.
  static size_t size_of(const file_entry *entry);

 private:
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t used;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<file_entry *> entries_;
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
