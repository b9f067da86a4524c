/* The NV item catalogue: how large each modem NV item is and whether it is an
 * array item, indexed by item id. The table is generated at build time from
 * nv_item_catalogue.txt (see nv_catalogue_gen.cmake); the modem simulator
 * looks item sizes up in it too. Also the maker-specific table, the item
 * count of a complete flat backup and the rule by which the dump sizes each
 * item. */
#ifndef NVBACKUP_STORE_NV_CATALOGUE_H
#define NVBACKUP_STORE_NV_CATALOGUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One catalogue entry, 8 bytes, fields in this order. */
typedef struct {
  uint32_t size;        /* payload bytes without an array item's index byte; 0 = undefined id */
  uint16_t array_count; /* indexed instances of an array item; 0 for a plain item */
  uint8_t defined;      /* size != 0 */
  uint8_t reserved;     /* 0 */
} nvim_item_info;

#define NVIM_ITEM_INFO_TABLE_SIZE 7233 /* ids 0 to 7232 */
#define NVIM_ITEM_QIRO_INFO_TABLE_SIZE 100

/* Item 313 (2048 bytes) is larger than an nv_item_type and never read whole. */
#define NV_LARGE_ITEM_ID 313

extern const nvim_item_info nvim_item_info_table[NVIM_ITEM_INFO_TABLE_SIZE];

/* Maker-specific table: exported data, read by nothing in the system. */
extern const nvim_item_info nvim_item_qiro_info_table[NVIM_ITEM_QIRO_INFO_TABLE_SIZE];
extern const uint32_t nvim_item_qiro_info_talbe_size; /* 100 */

/* Number of items a complete flat backup holds. */
extern const uint16_t nvbackup_num; /* 4 */

/* Ids beyond the catalogue that the dump still reads, 256 bytes each. */
#define NV_DUMP_RFNV_FIRST_ID 20622
#define NV_DUMP_RFNV_LAST_ID 21587
#define NV_DUMP_RFNV_ITEM_SIZE 256

/* How the dump treats an item id. */
typedef enum {
  NV_DUMP_SKIP = 0,      /* not dumped */
  NV_DUMP_ITEM = 1,      /* dumped: item_size bytes, instances 0 to instances - 1 */
  NV_DUMP_TOO_LARGE = 2, /* item_size exceeds an nv_item_type: a fatal size error of the dump */
} nv_dump_decision;

/* The dump's size rule for `nv_id`: item 313, ids 7233 to 20621 and ids above
 * 21587 are skipped; 20622 to 21587 are 256 bytes, one instance; catalogue ids
 * are `size` bytes plus the index byte for an array item, with one instance
 * per array index (one for a plain item). An undefined catalogue id has size
 * 0 and one instance. `item_size` and `instances` are set for every result
 * but NV_DUMP_SKIP (either may be null). */
nv_dump_decision nv_dump_item_size(uint32_t nv_id, uint32_t *item_size, uint32_t *instances);

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(nvim_item_info) == 8, "8-byte catalogue entry");
static_assert(offsetof(nvim_item_info, array_count) == 4 && offsetof(nvim_item_info, defined) == 6 &&
                  offsetof(nvim_item_info, reserved) == 7,
              "catalogue entry fields in order");
#endif

#endif
