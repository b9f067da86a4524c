/* Raw transfers of the NV store: exact reads and writes at a descriptor's
 * current position, and appending a block to a file. */
#ifndef NVBACKUP_STORE_NV_RAW_IO_H
#define NVBACKUP_STORE_NV_RAW_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads exactly `len` bytes at the current position: 0, or -1 for a bad
 * descriptor, a null buffer, a length that is not positive, or a short or
 * failed read. */
int read_raw_to_nv(int fd, void *buf, int len);

/* Writes exactly `len` bytes at the current position: 0 or -1, as above. */
int write_nv_to_raw(int fd, const void *buf, int len);

/* Appends `len` bytes to the file at the handset path `path`, creating it
 * with mode 0644 when missing, and flushes them to storage: 0 or -1. The file
 * is never truncated, and a symbolic link at `path` is not followed. */
int write_data_to_file(const char *path, const void *data, int len);

#ifdef __cplusplus
}
#endif

#endif
