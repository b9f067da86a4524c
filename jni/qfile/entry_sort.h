// Sorting a listing in one of the five orders without chasing a pointer per
// comparison: each entry is represented by a 64-byte item that carries the
// fields the orders use and, for names that fit, the name itself, and the
// items are merge-sorted in one contiguous array.
#pragma once

#include <vector>

#include "file_list.h"
#include "qfile/qfile.h"

namespace qfile {

// True for the five comparators of the library, the orders sort_entries
// applies.
bool sorts_itself(qiro_file_comparator cmp);

// Sorts entries in the order of cmp when sorts_itself(cmp); leaves them as
// they are otherwise. Returns false when memory runs out (entries then stay
// as they were).
bool sort_entries(std::vector<ListedEntry *> *entries, qiro_file_comparator cmp) noexcept;

}  // namespace qfile
