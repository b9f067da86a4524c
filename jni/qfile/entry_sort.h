// Sorting a listing in one of the five orders without chasing a pointer per
// comparison: each entry is represented by a 64-byte item that carries the
// fields the orders use and, for names that fit, the name itself, and the
// items are merge-sorted in one contiguous array.
#pragma once

#include <vector>

#include "qfile/qfile.h"

namespace qfile {

// Sorts entries with cmp. The five comparators of the library are applied
// to the items; any other comparator to the entries, through qsort.
// Returns false when memory runs out (entries then stay as they were).
bool sort_entries(std::vector<file_entry *> *entries, qiro_file_comparator cmp) noexcept;

}  // namespace qfile
