// The name order, for callers inside the library that already know how
// many leading bytes two names share.
#pragma once

#include <cstddef>

namespace qfile {

// qiro_file_strcmp of a and b, where the first `equal` bytes of a and b are
// known to be equal and not NUL.
int compare_names(const char *a, const char *b, size_t equal);

}  // namespace qfile
