// The size and time fields of a listed entry from one status query.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace qfile {

// Regular files with allocated blocks: the size's low 32 bits; else 0.
int32_t size_of(const struct stat &st);
// Modification time in milliseconds.
uint64_t time_ms_of(const struct stat &st);

}  // namespace qfile
