/* Whole-set compare: the modem's live NV items against the values kept in a
 * backup partition, with a plain-text report in "/persist/eng_nv_check_data.dat"
 * for engineering tools. Writes nothing to the modem or the partition. */
#ifndef NVBACKUP_OPS_NV_COMPARE_H
#define NVBACKUP_OPS_NV_COMPARE_H

#ifdef __cplusplus
extern "C" {
#endif

#define NVCMP_FILE_PATH "/persist/eng_nv_check_data.dat"

/* Compares every record of the partition `label` ("QIRO_DYC_NVBK" or
 * "QIRO_STA_NVBK") that applies to this hardware with the live item.
 * `unused` is not read (callers pass 3); a nonzero `crc_check` requires the
 * partition to pass its CRC first. Partition discovery must have run in this
 * process. 0 when the comparison ran to its end, whatever it found; 40 label
 * missing, 43 records unreadable or not fitting the partition, 45 header
 * unreadable, 47 fatal modem channel failure (report without totals), 48
 * static partition of another main version, 57 partition missing or empty,
 * 61 no backup in the partition, 70 CRC check failed. */
int nv_backup_cmp(const char *label, int unused, int crc_check);

#ifdef __cplusplus
}
#endif

#endif
