// The size and time fields of a listed entry from one status query. The
// 64-bit query keeps sizes past 2 GiB on 32-bit targets too.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace qfile {

// Regular files with allocated blocks: the whole size; else 0.
int64_t size_of(const struct stat64 &st);
// The low 32 bits of a size, as getFileSize reports it.
int32_t low_32_bits(int64_t size);
// Modification time in milliseconds.
uint64_t time_ms_of(const struct stat64 &st);

}  // namespace qfile
