/* The two backup partitions of the eMMC: found once per process by walking
 * the MBR/EBR chain (parse_partition), kept open in part_lookup_table and
 * looked up by label by every other NV operation. */
#ifndef NVBACKUP_STORE_PARTITION_TABLE_H
#define NVBACKUP_STORE_PARTITION_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_EMMC_DEVICE "/dev/block/mmcblk0"
#define PART_LOOKUP_ENTRIES 2
#define NV_PARTITION_EXPECTED_SECTORS 6144

typedef struct {
  uint8_t partition_type; /* MBR type byte that identifies the partition */
  char path[32];          /* partition label, NUL-padded */
  char devpath[32];       /* block device node, filled at registration */
  int fd;                 /* read-write descriptor, -1 when not open */
  uint32_t size;          /* size in 512-byte sectors */
  uint8_t crc_pass;       /* 1 when the last whole-partition CRC check passed */
} part_lookup_entry;

/* Entry 0: the dynamic set (type 0xE0), entry 1: the static set (0xE1). */
extern part_lookup_entry part_lookup_table[PART_LOOKUP_ENTRIES];

int parse_partition(const char *device);
int read_partition_rec(int fd, uint8_t *buf512, uint32_t sector);
int is_valid_boot_rec(const uint8_t *buf512);
int qiro_open_partition(const char *label);
uint32_t qiro_get_partition_size(const char *label, int fd);
void dump_partition_tbl(void);
int uninit_partition_fd(void);

#ifdef __cplusplus
}
#endif

#endif
