/* The restore counters: two words of the flat layout of the dynamic partition
 * (static restores at 0x100004, RF restores at 0x100008) that count up from 1,
 * with copies in the nv_data record. */
#ifndef NVBACKUP_STORE_NV_RESTORE_COUNTERS_H
#define NVBACKUP_STORE_NV_RESTORE_COUNTERS_H

#include "store/nv_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Completes a static restore: when static_restore_state is 6, flushes the
 * modem file system, clears the state, counts the restore on the partition
 * and copies the count into static_restore_times. `just_restored` is the
 * caller's value, set locally to 1 on that path. 0; 57 partition not
 * registered; 58 counter read or write failed; 40 null record. */
int staticnv_restore_times(nv_data *d, int just_restored);

/* Counts an RF restore and copies the count into rf_restore_times: 0, 57,
 * 58 or 40. */
int rfnv_restore_times(nv_data *d);

#ifdef __cplusplus
}
#endif

#endif
