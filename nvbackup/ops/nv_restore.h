/* Whole-set restore: writes the values kept in a backup partition back into
 * the modem's NV items. Which records are written depends on the partition's
 * restore mask (force_restore), each record's category byte, the caller's
 * restore mode and each record's backup byte. The preferred-mode item (NV 10)
 * and the crystal-oscillator field calibration (NV 4953) are merged with
 * their live values first. Not reentrant: the operation's scratch buffers
 * are process-wide. */
#ifndef NVBACKUP_OPS_NV_RESTORE_H
#define NVBACKUP_OPS_NV_RESTORE_H

#include <stdint.h>

#include <nv.h>

#include "store/nv_item_ids.h"

#ifdef __cplusplus
extern "C" {
#endif


/* Restore mode that writes every active record of this hardware whatever the
 * restore mask says; any other mode (the service uses 3) obeys the mask. */
#define NV_RESTORE_MODE_ALL 2

/* Restores the partition `label` ("QIRO_DYC_NVBK" or "QIRO_STA_NVBK") into
 * the modem. A nonzero `crc_check` requires the partition to pass its CRC
 * first. `prog_ver` is the caller's program version (the service passes 1):
 * a partition written by another nonzero version is refused. When the
 * partition's restore mask is set, a complete pass clears it, counts the
 * restore in the header's restore_t and regenerates the CRC. Partition
 * discovery must have run in this process.
 *
 * 0 all selected items written; -1 records unreadable, a header whose records
 * do not fit the partition, or the header not rewritten; 40 label missing;
 * 41 CRC not regenerated; 45 header unreadable; 46 no backup in the
 * partition; 47 fatal modem channel failure (header not updated); 48 static
 * partition of another main version; 51 an item other than NV 550 could not
 * be written (also when the mask was cleared); 57 partition missing or
 * empty; 70 partition fails its CRC (checked first when `crc_check` is
 * nonzero, and in any case before the header is rewritten, which then does
 * not happen); 71 partition written by another program version. Items
 * written stay written whatever happens after them. */
int staticnv_restore_emmc(const char *label, int mode, int crc_check, int prog_ver);

/* Merges the live value of a special item into `payload` (the first `len`
 * bytes are about to be written as item `nv_id`): NV 4953 keeps the live
 * bytes 28-35 and 39-42. Returns 1 when the item must not be written at all
 * (NV 10 whose live mode is 13 or 17), else 0. Other items pass unchanged. */
int handle_special_nv_before_write(uint32_t nv_id, nv_item_type *payload, uint32_t len);

#ifdef __cplusplus
}
#endif

#endif
