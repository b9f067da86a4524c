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
  // A copy of e in the listing; null when memory runs out.
  file_entry *add(const struct dirent *e) noexcept;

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

// Lists dir into out (see qiro_file_scandir). with_status: fill mtime_ms and
// file_size; without, both stay 0 and no entry is queried. Returns false
// when the directory cannot be opened or memory runs out.
bool scan_directory(const char *dir, int (*filter)(const struct dirent *), qiro_file_comparator cmp,
                    bool with_status, Listing *out) noexcept;

// Whether the order sorts by time or size.
bool comparator_uses_status(qiro_file_comparator cmp);

}  // namespace qfile
