/* The engineering operations: the named entry points that engineering tools
 * call. Each sends one fixed command over the engineering channel and
 * returns the channel's result (0 "ok", 1 "failed", -1 busy or no answer).
 * The command a function sends is fixed by the function, also where its name
 * and the service's action differ (for instance eng_static_nv_restore has the
 * service compare the static set); the comment of each says what the service
 * does. The service does not use the argument text of any command. */
#ifndef NVBACKUP_ENG_ENG_OPERATIONS_H
#define NVBACKUP_ENG_ENG_OPERATIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the RF check file: an item id and its status, both 32-bit
 * little-endian, packed back to back. */
typedef struct {
  uint32_t nv_id;
  uint32_t status;
} eng_rf_check_entry;

/* The RF check file, and the most entries a caller's array holds. */
#define ENG_RF_CHECK_FILE "/persist/eng_nv_check_data.txt"
#define ENG_RF_CHECK_MAX_ENTRIES 400
#define ENG_RF_CHECK_ENTRY_SIZE 8

/* The values eng_get_status stores, from the status file that a status
 * report of the NV store leaves (store/nv_status.h). */
#define ENG_STATUS_VALUES 4

/* The service's wait for the dump, in seconds. */
#define ENG_DUMP_WAIT_SECONDS 120u

/* Command 1: CRC test of the dynamic partition. */
int eng_rf_nv_self_check(void);
/* Command 1: CRC test of the dynamic partition. */
int eng_CRCcheckDynamicNV(void);
/* Command 6: CRC test of the static partition. */
int eng_CRCcheckStaticNV(void);
/* Command 2: compares the dynamic partition with the modem; the service
 * writes its report to "/persist/eng_nv_check_data.dat". */
int eng_CmpDynamicNV(void);
/* Command 7: compares the static partition with the modem (same report). */
int eng_CmpStaticNV(void);
/* Command 11, waiting up to 120 s: dumps NV items 0 to 21587 into
 * "/data/qiro_dump_nv.bin". */
int eng_NVDump(void);
/* Command 3: requests a restore of every dynamic item at the next boot. */
int eng_restoreDynamicNv(void);
/* Command 8: requests a restore of the static items at the next boot. */
int eng_restoreStaticNv(void);
/* Command 4 (force 0: only when the dynamic partition holds no backup) or
 * 5 (any other force: always): backs up the dynamic set. */
int eng_backupDynamicNv(int force);
/* Command 9 (force 0: only when the static partition holds no backup) or
 * 10 (always): backs up the static set. */
int eng_backupStaticNv(int force);
/* Command 2 (the dynamic compare), then reads the RF check file into
 * `entries` (room for 400) and stores the number of entries in `*count`;
 * 0 entries when the file is missing, unreadable or longer than 400
 * entries (then it is deleted, so that the next check can be read). */
int eng_rf_nv_check(eng_rf_check_entry *entries, int *count);
/* Command 3: requests a restore of every dynamic item at the next boot. */
int eng_rf_nv_restore(void);
/* Command 4: backs up the dynamic set when it holds no backup. */
int eng_check_backup(void);
/* Command 5: forced backup of the dynamic set. */
int eng_force_backup(void);
/* Command 7: compares the static partition with the modem. */
int eng_static_nv_restore(void);
/* Command 6: CRC test of the static partition. */
int eng_static_nv_check(void);
/* Command 8 with the value as argument text: the service requests a restore
 * of the static items at the next boot; it does not use the value. */
int eng_set_rfnv_restore_switch(int value);
/* Command 9 with the value as argument text: the service backs up the static
 * set when it holds no backup; it does not use the value. */
int eng_set_staticnv_restore_switch(int value);
/* Command 10 (a forced backup of the static set; its result is not used),
 * then eng_read_status_file. */
void eng_get_status(int *status);
/* Reads the status file without sending a command: stores RfRestoreSwitch,
 * StaRestoreSwitch, rf_restore_times and static_restore_times of its newest
 * whole record in status[0..3] and deletes the file. All four are 0 when
 * there is no status file. */
void eng_read_status_file(int *status);

#ifdef __cplusplus
}
#endif

#endif
