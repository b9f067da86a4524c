// The maker-specific item table, the flat backup's item count and the dump's
// item size rule. The catalogue table itself is generated from
// nv_item_catalogue.txt at build time.
#include "store/nv_catalogue.h"

#include <nv.h>

extern "C" {

const uint16_t nvbackup_num = 4;
const uint32_t nvim_item_qiro_info_talbe_size = NVIM_ITEM_QIRO_INFO_TABLE_SIZE;

// Maker-specific table: entries 0-49 are 1 byte, 50-99 are 30 bytes; only
// entries 0 to 3 and 50 are defined.
#define QIRO_ENTRY(size, defined) {size, 0, defined, 0}
#define QIRO_TEN(size) QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), \
    QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), \
    QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0), QIRO_ENTRY(size, 0)
const nvim_item_info nvim_item_qiro_info_table[NVIM_ITEM_QIRO_INFO_TABLE_SIZE] = {
    QIRO_ENTRY(1, 1), QIRO_ENTRY(1, 1), QIRO_ENTRY(1, 1), QIRO_ENTRY(1, 1),
    QIRO_ENTRY(1, 0), QIRO_ENTRY(1, 0), QIRO_ENTRY(1, 0), QIRO_ENTRY(1, 0),
    QIRO_ENTRY(1, 0), QIRO_ENTRY(1, 0), QIRO_TEN(1), QIRO_TEN(1), QIRO_TEN(1), QIRO_TEN(1),
    QIRO_ENTRY(30, 1), QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0),
    QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0),
    QIRO_ENTRY(30, 0), QIRO_ENTRY(30, 0), QIRO_TEN(30), QIRO_TEN(30), QIRO_TEN(30), QIRO_TEN(30),
};
#undef QIRO_TEN
#undef QIRO_ENTRY

nv_dump_decision nv_dump_item_size(uint32_t nv_id, uint32_t *item_size, uint32_t *instances) {
  uint32_t size = 0;
  uint32_t count = 1;
  if (nv_id == NV_LARGE_ITEM_ID) return NV_DUMP_SKIP;
  if (nv_id >= NVIM_ITEM_INFO_TABLE_SIZE) {
    if (nv_id < NV_DUMP_RFNV_FIRST_ID || nv_id > NV_DUMP_RFNV_LAST_ID) return NV_DUMP_SKIP;
    size = NV_DUMP_RFNV_ITEM_SIZE;
  } else {
    const nvim_item_info &info = nvim_item_info_table[nv_id];
    size = info.size;
    if (info.array_count > 0) {
      count = info.array_count;
      // Room for the index byte; a catalogue size near 2^32 must not wrap
      // into a small value.
      size = size < UINT32_MAX ? size + 1 : UINT32_MAX;
    }
  }
  if (item_size != nullptr) *item_size = size;
  if (instances != nullptr) *instances = count;
  return size > NV_ITEM_TYPE_SIZE ? NV_DUMP_TOO_LARGE : NV_DUMP_ITEM;
}

}  // extern "C"
