/* The flat backup layout of the dynamic partition, an older layout than the
 * container: two regions of flat records (an item id and a whole 411-byte
 * nv_item_type), each after its count word, and at 1 MiB the content checksum
 * word and the two restore counters. All words little-endian; 0 and
 * 0xFFFFFFFF both mean never written.
 *
 * The flat layout and the container header share the partition's first
 * bytes, and the container CRC covers the words at 1 MiB. So every write at a
 * flat offset goes through nv_flat_write, which keeps a container partition
 * valid: on a partition whose first 32 bytes name a container, the write is
 * allowed only into the container's free space (after the last record,
 * before the CRC bytes) of a container that passes its CRC, and the CRC is
 * regenerated after it, the two as one update of the write seam
 * (partition_update.h); any other write there is refused. A partition in the
 * flat layout is written as it is, also through the seam. */
#ifndef NVBACKUP_STORE_NV_FLAT_LAYOUT_H
#define NVBACKUP_STORE_NV_FLAT_LAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_FLAT_RECORD_SIZE 415 /* u32 nv_id + 411-byte nv_item_type */
#define NV_FLAT_RF_COUNT_OFFSET 0u
#define NV_FLAT_RF_RECORDS_OFFSET 4u
#define NV_FLAT_DEV_COUNT_OFFSET 166004u
#define NV_FLAT_DEV_RECORDS_OFFSET 166008u
#define MODEM_RF_BKP_CRC_OFFSET 0x100000u
#define NV_STATIC_RESTORE_COUNTER_OFFSET 0x100004u
#define NV_RF_RESTORE_COUNTER_OFFSET 0x100008u

/* Records that fit each region: the RF region ends at the device count word,
 * the device region at the checksum word. */
#define NV_FLAT_RF_CAPACITY 400u
#define NV_FLAT_DEV_CAPACITY 2126u

#define NV_FLAT_WORD_UNSET(w) ((w) == 0u || (w) == 0xFFFFFFFFu)

/* Content checksum of the flat layout: one CRC-16 (seed 0) over the RF count
 * word and `rf_count` RF records, followed by the device count word and
 * `dev_count` device records (a region with count 0 is left out). 0 on
 * failure: both counts 0, a count larger than its region, or a failed read. */
uint16_t crc_nv_content(int fd, uint32_t rf_count, uint32_t dev_count);
/* The same with the failure told apart from a checksum of 0: 0 with the
 * checksum in `*crc`, or -1. */
int nv_flat_content_crc(int fd, uint32_t rf_count, uint32_t dev_count, uint16_t *crc);

/* Computes the content checksum and stores it at 0x100000: 0 or -1. */
int write_bkp_crc(int fd, uint32_t rf_count, uint32_t dev_count);

/* Reads the u32 at `offset`: 0, or -1 when the seek or read fails. The
 * descriptor is left after the word. */
int nv_flat_read_word(int fd, uint32_t offset, uint32_t *value);

/* Writes `len` bytes at `offset` under the container rule above: 0, or -1
 * when the write is refused or fails (refusals are logged with `op`). The
 * descriptor is left after the written bytes. */
int nv_flat_write(int fd, uint64_t offset, const void *buf, uint32_t len, const char *op);

#ifdef __cplusplus
}
#endif

#endif
