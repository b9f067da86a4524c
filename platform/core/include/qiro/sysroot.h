/* Where the handset's fixed absolute paths live on this platform.
 *
 * Every absolute path that a component uses ("/dev/block/mmcblk0",
 * "/data/nvitem_backup.log", ...) goes through qiro_sysroot_path. On the host
 * it is prefixed with the directory named by QIRO_SYSROOT; a process that uses
 * it without QIRO_SYSROOT set stops with a message, so that nothing ever
 * touches the host's own /dev, /data or /persist. */
#ifndef QIRO_SYSROOT_H
#define QIRO_SYSROOT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The platform location of `path`. Relative paths come back unchanged. The
 * result stays valid for the life of the process. */
const char *qiro_sysroot_path(const char *path);

/* The sysroot directory; stops the process with a message when unset. */
const char *qiro_sysroot(void);

#ifdef __cplusplus
}
#endif

#endif
