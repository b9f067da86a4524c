/* Forced flush of the modem's file system: writing "1" to its force_sync
 * node makes the modem store its NV items on flash. */
#ifndef NVBACKUP_STORE_NV_EFS_SYNC_H
#define NVBACKUP_STORE_NV_EFS_SYNC_H

#ifdef __cplusplus
extern "C" {
#endif

#define EFS_FORCE_SYNC_NODE "/sys/devices/platform/rs300000a7.65536/force_sync"
#define EFS_SYNC_WAIT_MS 500

/* Asks for the flush and gives the modem 500 ms for it: 0, or -1 when the
 * node cannot be opened or written. */
int apps_efs_sync(void);

/* Asks for the flush and returns at once: 0 or -1. */
int apps_efs_sync_no_wait(void);

#ifdef __cplusplus
}
#endif

#endif
