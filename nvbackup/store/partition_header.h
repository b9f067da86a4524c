/* The backup container: the 68-byte header, the version rules and the
 * CRC-16 over the whole container, stored in its last two bytes, most
 * significant byte first. Shared by both backup partitions and the dump file. */
#ifndef NVBACKUP_STORE_PARTITION_HEADER_H
#define NVBACKUP_STORE_PARTITION_HEADER_H

#include <stdint.h>

#include "store/nv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A static partition is used only when byte 1 of its version equals this. */
extern uint8_t SUPPORTTED_MAIN_VER;
#define STATIC_NV_PARTITION_SIZE 0x300000u

int nv_partition_read_header(int fd, nv_partition_header *out);
int nv_partition_write_header(int fd, const nv_partition_header *in);
int static_nv_partition_read_header(int fd, nv_partition_header *out);
int header_version_valid(uint32_t version);
int header_main_version_check(const nv_partition_header *h);
int check_header_info(const char *label, uint8_t *force_restore, uint8_t *prog_ver,
                      uint8_t *force_backup);
/* Reads the header of the labelled partition without a CRC check. 1, or 0
 * after logging (with `op` as the operation name) that the partition is not
 * registered or its header cannot be read. */
int nv_read_labelled_header(const char *label, const char *op, nv_partition_header *out);
void dump_nv_parti_header(const nv_partition_header *h);

/* 1 when the header's records fit a container of `container_bytes` bytes:
 * `number` not negative, record `size` 8 to 419, `start_offset` past the
 * header, and the records ending before the CRC bytes. Otherwise logs why
 * (with `op` as the operation name) and returns 0. A header read from a raw
 * partition passes here before any record is read through it. */
int nv_partition_header_fits(const nv_partition_header *h, uint64_t container_bytes,
                             const char *op);
#define NV_RECORD_SIZE_MIN 8
#define NV_RECORD_SIZE_MAX 419

/* get_file_crc: the CRC of `len` bytes from the current position, or 0 when
 * a read fails, so that a failure looks like a CRC of 0. nv_file_crc tells
 * the two apart: 0 with the CRC in `*crc`, or -1 when a read failed or ended
 * early. */
uint16_t get_file_crc(int fd, uint32_t len, uint16_t seed);
int nv_file_crc(int fd, uint32_t len, uint16_t seed, uint16_t *crc);
int nv_partition_crc_check(int fd, uint32_t len);
int nv_partition_crc_gen(int fd, uint32_t len);
int nv_partition_crc_check_helper(const char *label);
int static_nv_partition_crc_check(int fd);
int partition_header_check(void);

#ifdef __cplusplus
}
#endif

#endif
