// The size and time fields of a listed entry from one status query. Built
// with 64-bit file offsets, the query keeps sizes past 2 GiB on 32-bit
// targets too; times are read as the handset's 32-bit word, whatever the
// width of time_t.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

static_assert(sizeof(off_t) == 8, "file sizes past 2 GiB need _FILE_OFFSET_BITS=64");

namespace qfile {

// Regular files with allocated blocks: the whole size; else 0.
int64_t size_of(const struct stat &st);
// The low 32 bits of a size, as getFileSize reports it.
int32_t low_32_bits(int64_t size);
// Modification time in milliseconds.
uint64_t time_ms_of(const struct stat &st);

}  // namespace qfile
