// Reading back the result files that the service (or another component)
// leaves for the engineering API, bounded by the caller's buffer.
#ifndef NVBACKUP_ENG_ENG_RESULT_FILE_H
#define NVBACKUP_ENG_ENG_RESULT_FILE_H

#include <cstddef>

// Reads the whole file at the handset path `path` into `buf` (room for
// `capacity` bytes), stores its length in `*len` and deletes the file.
// A file longer than `capacity` is refused and left in place, as is one that
// cannot be read; so is anything that is not a regular file. 0, or -1 with
// `*len` unchanged. Messages carry the operation name "read_eng_data".
int eng_read_result_file(const char *path, void *buf, size_t capacity, int *len);

#endif
