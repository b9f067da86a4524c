/* Whole-set backup: refreshes a backup partition from the modem's live NV
 * items. The partition already lists its items; every record whose hardware
 * tag applies to this device gets the item's current value and is marked
 * active (backup byte 0) or inactive (0xFF); header, records and CRC are then
 * written back. Not reentrant: the operation's scratch buffers are
 * process-wide. */
#ifndef NVBACKUP_OPS_NV_BACKUP_H
#define NVBACKUP_OPS_NV_BACKUP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Backs up the partition `label` ("QIRO_DYC_NVBK" or "QIRO_STA_NVBK").
 * `unused` is not read (callers pass 3). `force` 0 backs up only a partition
 * that holds no backup yet (version 0xFFFFFFFF); nonzero backs up in any
 * case. The low byte of `prog_ver` is recorded in the header. Partition
 * discovery must have run in this process.
 *
 * 0 done, or an existing backup kept (unforced); 40 label missing; 41 CRC not
 * regenerated; 42 records not written; 43 records unreadable, or a header
 * whose records do not fit the partition; 44 header not written; 45 header
 * unreadable; 47 fatal modem channel failure; 48 static partition of another
 * main version; 52 no item of this hardware could be read; 57 partition
 * missing or empty; 70 partition fails its CRC. Only 0 (forced), 41, 42 and
 * 44 leave the partition changed. */
int nv_backup_emmc(int unused, const char *label, int force, int prog_ver);

#ifdef __cplusplus
}
#endif

#endif
