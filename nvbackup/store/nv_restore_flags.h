/* The restore request of a backup partition: the force_restore byte of its
 * container header, read by the boot run and set for the next boot. */
#ifndef NVBACKUP_STORE_NV_RESTORE_FLAGS_H
#define NVBACKUP_STORE_NV_RESTORE_FLAGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The force_restore byte of the labelled partition, read without a CRC check;
 * 0 when the label is null, the partition is not registered or its header
 * cannot be read. */
int check_restore_flag(const char *label);

/* Stores `flag` as the restore request of a valid backup partition and
 * regenerates its CRC. 0; 40 null label; 57 partition not registered or of
 * size 0; 70 CRC check failed; 45 header unreadable; 46 no valid backup;
 * 48 static partition of another main version; 44 header write failed;
 * 41 CRC generation failed. */
int set_nv_restore_flag(const char *label, uint8_t flag);

/* A restore under a mask runs once: its mask is cleared in the same update
 * that counts it. When that update cannot be made (no room or no directory
 * for its journal), the finished restore is recorded in the property
 * "persist.sys.qiro.nvbkp.restored" against a fingerprint of the partition
 * (its header and CRC), so that the next boot clears the mask without
 * writing the items again. Setting a restore request forgets the record. */
#define NV_RESTORED_PROPERTY "persist.sys.qiro.nvbkp.restored"

/* The fingerprint of the partition behind `fd` of `bytes` bytes whose header
 * is `header`; 0 when its CRC bytes cannot be read. */
uint32_t nv_restore_fingerprint(int fd, uint32_t bytes, const void *header);
/* 1 when the restore of `label` is recorded as done for `fingerprint`. */
int nv_restore_recorded(const char *label, uint32_t fingerprint);
/* Records the restore of `label` as done for `fingerprint` (0: forgets it).
 * 0, or -1 when the property cannot be set. */
int nv_restore_record(const char *label, uint32_t fingerprint);

#ifdef __cplusplus
}
#endif

#endif
