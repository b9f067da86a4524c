/* The RF self check: is the flat backup of the RF and device items in the
 * dynamic partition present, complete and intact? */
#ifndef NVBACKUP_STORE_RF_CHECK_H
#define NVBACKUP_STORE_RF_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 intact (or its checksum just recorded, on the first check after a
 * backup); 50 no flat backup made yet; 57 dynamic partition not registered;
 * 58 partition read or write failed, or the content checksum could not be
 * computed; 59 counts or content inconsistent. The two counts are stored
 * through the pointers (either may be null) as soon as each is read. */
int nv_check_rf_self(uint32_t *rf_count_out, uint32_t *dev_count_out);

#ifdef __cplusplus
}
#endif

#endif
