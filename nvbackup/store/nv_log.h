/* The NV log: every NV message goes to the log file "/data/nvitem_backup.log"
 * (prefixed "[NV_BACKUP] ", cut to 255 characters) and to the platform log
 * (tag "NV_BACKUP", priority error): failures always, routine messages only
 * while "persist.service.nvbk.debug" holds a nonzero number, read afresh for
 * every message. Also the line writer of the compare report. */
#ifndef NVBACKUP_STORE_NV_LOG_H
#define NVBACKUP_STORE_NV_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NV_LOG_FILE "/data/nvitem_backup.log"
#define NV_LOG_TAG "NV_BACKUP"
#define NV_DEBUG_PROPERTY "persist.service.nvbk.debug"

int init_log(void);
int finalize_log(void);
int log_append(char **line);
int log_append_helper(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* A routine message (progress, values, successes). */
void nv_log_routine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A failure message. */
void nv_log_failure(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Nonzero while the debug switch is on. */
int nv_debug_enabled(void);

/* The compare report: the stream is opened and closed by its writer; lines are
 * cut to 127 characters and carry no prefix. -1 when no report is open. */
void nv_report_set_stream(FILE *stream);
int nv_report_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#define NV_LOGD(...) nv_log_routine(__VA_ARGS__)
#define NV_LOGE(...) nv_log_failure(__VA_ARGS__)

#endif
