// Directory listings: the entries of one directory, filtered, without hidden
// entries, sorted.
#pragma once

#include "qfile/qfile.h"

namespace qfile {

// Owns an array of malloc'ed entries until release().
class Listing {
 public:
  Listing() = default;
  Listing(const Listing &) = delete;
  Listing &operator=(const Listing &) = delete;
  ~Listing();

  file_entry *const *entries() const { return entries_; }
  int count() const { return count_; }
  // Takes entry; false (and entry freed) when memory runs out.
  bool append(file_entry *entry);
  // Sorts the entries with cmp (qsort: not stable).
  void sort(qiro_file_comparator cmp);
  // Hands the array and its entries to the caller.
  file_entry **release();

 private:
  file_entry **entries_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// Lists dir into out (see qiro_file_scandir). with_status: fill mtime_ms and
// file_size; without, both stay 0 and no entry is queried. Returns false
// when the directory cannot be opened or memory runs out.
bool scan_directory(const char *dir, int (*filter)(const struct dirent *), qiro_file_comparator cmp,
                    bool with_status, Listing *out);

// Whether the order sorts by time or size.
bool comparator_uses_status(qiro_file_comparator cmp);

}  // namespace qfile
