/* The static NV items: the two items whose factory payloads the system
 * carries itself, and the payloads, so that the items can be re-programmed
 * into the modem without a backup. */
#ifndef NVBACKUP_STORE_STATIC_NV_TABLES_H
#define NVBACKUP_STORE_STATIC_NV_TABLES_H

#include <stdint.h>

#include "store/nv_item_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATIC_NV_ITEMS 2
#define RF_STATIC_NV_SIZE 128
#define DEVICE_STATIC_NV_SIZE 124
#define STATIC_NV_TBL_SIZE (RF_STATIC_NV_SIZE + DEVICE_STATIC_NV_SIZE) /* 252 */

typedef struct {
  uint32_t nv_id;
  uint32_t rf; /* informative: callers classify with check_if_rf_nv */
} static_nv_item;

/* { 5454, 1 }, { 6856, 0 }: the order in which the items are programmed. */
extern const static_nv_item static_nv_items_list[STATIC_NV_ITEMS];

/* The factory payloads back to back: 128 bytes of item 5454, then 124 bytes
 * of item 6856. */
extern const uint8_t static_nv_tbl[STATIC_NV_TBL_SIZE];

/* 1 for the RF static item 5454, else 0. */
int check_if_rf_nv(int nv_id);

/* Copies the factory payload of static item `nv_id` (128 bytes for 5454, 124
 * for 6856) to `dst`, normally an nv_item_type, and returns 1; returns 0 and
 * copies nothing for any other id or a null `dst`. */
int static_nv_table_copy(int nv_id, void *dst);

#ifdef __cplusplus
}
#endif

#endif
