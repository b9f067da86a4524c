/* Item records of a backup container: ranges of fixed-size records read and
 * written in one transfer. A record is the 8-byte static_nv_item_header
 * (nv_types.h) followed by the item's payload; the container header gives the
 * record stride (`size`), the first record's offset (`start_offset`) and the
 * record count (`number`). */
#ifndef NVBACKUP_STORE_NV_RECORDS_H
#define NVBACKUP_STORE_NV_RECORDS_H

#include "store/nv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads records start_index to end_index - 1 into `buf`, which holds
 * (end_index - start_index) * h->size bytes: 0, or -1 for a null argument, a
 * range that is negative or runs past the partition's records area (header
 * fields come from the partition and are not trusted), or a failed seek or
 * transfer. */
int nv_partition_read_nv(int fd, void *buf, const nv_partition_header *h, int start_index,
                         int end_index);

/* The same, for the static partition. */
int static_nv_partition_read_nv(int fd, void *buf, const nv_partition_header *h, int start_index,
                                int end_index);

/* Writes records start_index to end_index - 1 from `buf`: 0 or -1, as above. */
int nv_partition_write_nv(int fd, const void *buf, const nv_partition_header *h, int start_index,
                          int end_index);

#ifdef __cplusplus
}
#endif

#endif
