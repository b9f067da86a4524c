/* The nv_data record: the payload of NV item 2497 (128 bytes in the modem)
 * with the last diagnostic result, the RF and static restore switches and the
 * copies of the restore counters. Packed, little-endian; the bytes the store
 * does not use are carried along unchanged. Also the switch setters. */
#ifndef NVBACKUP_STORE_NV_DATA_H
#define NVBACKUP_STORE_NV_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_DATA_SIZE 128
#define NV_STATUS_RECORD_SIZE 28 /* the part of nv_data a status report carries */
#define STATIC_RESTORE_STATE_DONE 6

typedef struct __attribute__((packed)) {
  uint32_t diag_result;          /* 0: last diagnostic result */
  uint32_t RfRestoreSwitch;      /* 4: 1 = restoring RF items is on */
  uint32_t rf_restore_times;     /* 8: copy of the RF restore counter */
  uint8_t unused_12[2];          /* 12 */
  uint16_t StaRestoreSwitch;     /* 14: 1 = restoring static items is on */
  uint16_t static_restore_times; /* 16: copy of the static restore counter, low 16 bits */
  uint8_t unused_18[2];          /* 18 */
  uint16_t static_restore_state; /* 20: 6 = static items have just been restored */
  uint8_t unused_22[NV_DATA_SIZE - 22];
} nv_data;

/* RfRestoreSwitch = 1 when rf_switch > 0, else 0; only the record in memory
 * changes. 0, or -1 for a null record. */
int set_rfnv_restore_switch_eng(nv_data *d, int rf_switch);

/* StaRestoreSwitch = 1 when sta_switch > 0, else 0. 0, or -1 for a null record. */
int set_staticnv_restore_switch_eng(nv_data *d, int sta_switch);

/* 1 when RfRestoreSwitch is on; 0 for a null record. */
int isRfRestoreOn(const nv_data *d);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(nv_data) == NV_DATA_SIZE, "nv_data is the 128-byte payload of item 2497");
static_assert(offsetof(nv_data, RfRestoreSwitch) == 4 && offsetof(nv_data, rf_restore_times) == 8 &&
                  offsetof(nv_data, StaRestoreSwitch) == 14 && offsetof(nv_data, static_restore_times) == 16 &&
                  offsetof(nv_data, static_restore_state) == 20,
              "nv_data fields where the modem keeps them");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "nv_data fields are little-endian");
#endif

#endif
