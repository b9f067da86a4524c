/* Dump of the modem's NV items, by id range, into a file in the container
 * format of the backup partitions: a header named "QIRO_NV_DUMP", one
 * 300-byte record per item instance the modem returns, and the container
 * CRC-16 appended at the end. The item catalogue decides what is read. */
#ifndef NVBACKUP_OPS_NV_DUMP_H
#define NVBACKUP_OPS_NV_DUMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_DUMP_FILE_PATH "/data/qiro_dump_nv.bin"
#define NV_DUMP_RECORD_SIZE 300
#define NV_DUMP_STAGING_SIZE 30000 /* records are written 100 at a time */

/* Reads items first_id to end_id - 1 from the modem and writes the dump file
 * `path` (a handset path) from scratch. `unused` is not read (callers pass 3).
 * 0 when the file is written and sealed; 40 path missing or end_id below
 * first_id, 41 sealing failed, 47 fatal modem channel failure, 57 file not
 * opened, 58 header or records not written, 75 an item too large for the
 * dump. On failure the file holds what was written so far, without a CRC. */
int nv_dump(int unused, const char *path, uint32_t first_id, uint32_t end_id);

/* Seals an open dump file: appends the CRC-16 of its whole content, most
 * significant byte first, so that the file passes the container CRC check
 * over its full length. 0, or 41 when the size, the seek, the CRC or the
 * write fails. The descriptor stays open. */
int nv_dump_file_crc_gen(int fd);

#ifdef __cplusplus
}
#endif

#endif
