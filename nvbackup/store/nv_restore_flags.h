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

#ifdef __cplusplus
}
#endif

#endif
