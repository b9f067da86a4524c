// Reading back the result files that the service (or another component)
// leaves for the engineering API, bounded by the caller's buffer.
#ifndef NVBACKUP_ENG_ENG_RESULT_FILE_H
#define NVBACKUP_ENG_ENG_RESULT_FILE_H

#include <cstddef>

// Reads the whole file at the handset path `path` into `buf` (room for
// `capacity` bytes), stores its length in `*len` and deletes the file.
// A file longer than `capacity` is refused and deleted, so that the next
// result can be read; one that cannot be read, or anything that is not a
// regular file with one link (a link is not followed), is left in place.
// 0, or -1 with `*len` unchanged. Messages
// carry the operation name "read_eng_data".
int eng_read_result_file(const char *path, void *buf, size_t capacity, int *len);

// For a file of appended records of `record_size` bytes: reads the newest
// record, the file's last `record_size` bytes, into `record` (zero-filled
// first; a file shorter than one record gives what it holds), stores the
// bytes read in `*len` and deletes the file. 0, or -1 as above.
int eng_read_newest_record(const char *path, void *record, size_t record_size, int *len);

#endif
