/* Single-item operations on the flat backup layout, one flat record at a
 * time at the descriptor's current position (the caller positions it; each
 * operation leaves it after the 415-byte record): back up an item from the
 * modem, restore one into the modem, check that one is active. Results: 0,
 * 51 (modem read or write failed), 52 (item inactive) or 58 (partition
 * transfer failed). The modem client must be started by the caller. */
#ifndef NVBACKUP_STORE_NV_SINGLE_ITEM_H
#define NVBACKUP_STORE_NV_SINGLE_ITEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `nv_id` from the modem and writes its flat record. An inactive item
 * (52) or a failed read (51) writes nothing. */
int single_nv_bak(int fd, uint32_t nv_id);

/* Writes the flat record's payload into the modem. Item 550 (the IMEI) is
 * written only while item 2500 is inactive; otherwise it is skipped with 0. */
int single_nv_restore(int fd);

/* Reads the record's id into `nv_id_out` and tests that the item is active in
 * the modem; an inactive item is added to the inactive list (52). */
int single_nv_check_dynamic(int fd, uint32_t *nv_id_out);

/* As single_nv_check_dynamic, reading the stored payload as well. The stored
 * and live values are not compared. */
int single_nv_check(int fd, uint32_t *nv_id_out);

/* Comparison of stored and live items: none is made; returns 0. */
int nv_cmp(void);

#ifdef __cplusplus
}
#endif

#endif
