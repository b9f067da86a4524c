// The static items and their built-in factory payloads.
#include "store/static_nv_tables.h"

#include <cstring>

extern "C" {

// This order is the order in which staticnv_restore_program writes the items, so 5454 goes first,
// and a failure there leaves 6856 untouched.
const static_nv_item static_nv_items_list[STATIC_NV_ITEMS] = {
    {RF_STATIC_NV_ID, 1},
    {DEVICE_STATIC_NV_ID, 0},
};

// Item 5454: instance index 1, then four calibration bytes. Item 6856: seven
// little-endian words 1 to 7. Everything else is 0.
const uint8_t static_nv_tbl[STATIC_NV_TBL_SIZE] = {
    // item 5454, bytes 0-127
    1, 0x05, 0x5C, 0x5D, 0x5E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // item 6856, bytes 128-251
    1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
    5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Only the id decides; the rf field of static_nv_items_list plays no part here.
int check_if_rf_nv(int nv_id) { return nv_id == RF_STATIC_NV_ID ? 1 : 0; }

int static_nv_table_copy(int nv_id, void *dst) {
  // A null dst is checked before the id, so the call returns 0 even for a static item.
  if (dst == nullptr) return 0;
  if (nv_id == RF_STATIC_NV_ID) {
    std::memcpy(dst, static_nv_tbl, RF_STATIC_NV_SIZE);
    return 1;
  }
  if (nv_id == DEVICE_STATIC_NV_ID) {
    // The payload of 6856 starts right after that of 5454, at offset 128, and runs to 128 + 124 =
    // 252, the end of static_nv_tbl.
    std::memcpy(dst, static_nv_tbl + RF_STATIC_NV_SIZE, DEVICE_STATIC_NV_SIZE);
    return 1;
  }
  return 0;
}

}  // extern "C"
