/* On-disk layouts shared by the NV store, the whole-set operations and the
 * tools that read or write backup partitions: the container header and the
 * item record head. All integers little-endian; the structs are packed so
 * that they can be read and written as they lie on the partition. */
#ifndef NVBACKUP_STORE_NV_TYPES_H
#define NVBACKUP_STORE_NV_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QIRO_DYC_NVBK "QIRO_DYC_NVBK"
#define QIRO_STA_NVBK "QIRO_STA_NVBK"
#define QIRO_NV_DUMP "QIRO_NV_DUMP"
#define NV_PARTITION_NAME_LEN 32

#define NV_PARTITION_HEADER_SIZE 68
#define NV_ITEM_HEADER_SIZE 8
#define SECTOR_SIZE 512
#define PARTITION_CRC_OK 0xE2F0
#define NV_VERSION_INVALID 0xFFFFFFFFu

typedef struct __attribute__((packed)) {
  char name[NV_PARTITION_NAME_LEN];
  uint32_t version;     /* byte 0: backup sequence, byte 1: main format version */
  int32_t restore_t;    /* restores done from this container */
  int32_t number;       /* item records */
  int32_t size;         /* record stride, record head included */
  int32_t start_offset; /* byte offset of the first record */
  uint8_t force_restore;
  uint8_t prog_ver;
  uint8_t force_backup;
  uint8_t reserved[13];
} nv_partition_header;

/* The static partition's header has the same layout. */
typedef nv_partition_header static_nv_partition_header;

/* Head of every item record: attr = cat | size << 8 | backup << 24. */
typedef struct __attribute__((packed)) {
  uint32_t attr;
  uint32_t nv_id;
} static_nv_item_header;

#define NV_ATTR_CAT(attr) ((uint8_t)((attr) & 0xFFu))
#define NV_ATTR_SIZE(attr) ((uint16_t)(((attr) >> 8) & 0xFFFFu))
#define NV_ATTR_BACKUP(attr) ((uint8_t)(((attr) >> 24) & 0xFFu))
#define NV_ATTR(cat, size, backup) \
  ((uint32_t)(cat) | ((uint32_t)(size) << 8) | ((uint32_t)(backup) << 24))

#ifdef __cplusplus
}
#include <cstddef>
// The same bytes on the 32-bit handset and on any host that reads them.
static_assert(sizeof(nv_partition_header) == NV_PARTITION_HEADER_SIZE, "68-byte header");
static_assert(offsetof(nv_partition_header, version) == 32 && offsetof(nv_partition_header, restore_t) == 36 &&
                  offsetof(nv_partition_header, number) == 40 && offsetof(nv_partition_header, size) == 44 &&
                  offsetof(nv_partition_header, start_offset) == 48 &&
                  offsetof(nv_partition_header, force_restore) == 52 && offsetof(nv_partition_header, prog_ver) == 53 &&
                  offsetof(nv_partition_header, force_backup) == 54 && offsetof(nv_partition_header, reserved) == 55,
              "header fields where the partition has them");
static_assert(sizeof(static_nv_item_header) == NV_ITEM_HEADER_SIZE, "8-byte record head");
static_assert(offsetof(static_nv_item_header, attr) == 0 && offsetof(static_nv_item_header, nv_id) == 4,
              "record head: attr, then the item id");
#endif

#endif
