/* Re-programming the static items into the modem from the built-in factory
 * payloads, and the static-item state machine of the engineering channel. */
#ifndef NVBACKUP_STORE_STATIC_NV_PROGRAM_H
#define NVBACKUP_STORE_STATIC_NV_PROGRAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the factory payloads to the modem: mode 0 both static items, mode 1
 * only the items that are not RF items (6856), any other mode none. 0, or 51
 * at the first failed write. */
int staticnv_restore_program(int mode);

/* 0 for state 0, 2 for any other state. */
int static_nv_statemachine(uint32_t state);

/* Not supported: both return -1 and do nothing else. */
int static_nv_restore_eng(void);
int static_nv_check_eng(void);

#ifdef __cplusplus
}
#endif

#endif
