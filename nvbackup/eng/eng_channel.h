/* The engineering command channel: how a tool asks the NV backup service to
 * run one command. The library writes the command number and an argument
 * into persistent properties, has init start the service "eng_nvbackup"
 * (nvbkd in its "eng" mode), polls the result property until the service
 * answers "ok" or "failed", then stops the service and puts the channel back
 * to idle. No NV operation ever runs in the caller's process.
 *
 * Results of the channel calls: 0 = the service answered "ok", 1 = it
 * answered "failed", -1 = the channel was busy or no answer came in time. */
#ifndef NVBACKUP_ENG_ENG_CHANNEL_H
#define NVBACKUP_ENG_ENG_CHANNEL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Command number as decimal text ("1" to "11"); "0" when idle. */
#define ENG_CMD_PROPERTY "persist.sys.qiro.nvbkp.engcmd"
/* Argument text, empty when a command has none; "0" when idle. The service
 * only logs it. */
#define ENG_ARG_PROPERTY "persist.sys.qiro.nvbk.engarg"
/* "idle" (free), "ok" / "failed" (the service's answer), "timeout" (the
 * library gave up waiting; replaced by "idle" before the call returns). */
#define ENG_RESULT_PROPERTY "persist.sys.qiro.nvbk.engres"
#define ENG_RESULT_IDLE "idle"
#define ENG_RESULT_OK "ok"
#define ENG_RESULT_FAILED "failed"
#define ENG_RESULT_TIMEOUT "timeout"
/* The init service that runs `nvbkd eng`. */
#define ENG_SERVICE_NAME "eng_nvbackup"

/* The channel's wait: polls of the result property, 200 ms apart. */
#define ENG_POLL_INTERVAL_US 200000u
#define ENG_DEFAULT_POLLS 50u

/* Sets the result property to "idle". Returns 0. */
int reset_nvbackup_result(void);

/* Sets the argument property to "0". Returns 0. */
int reset_nvbackup_argc(void);

/* 0 when the result property reads "idle" (the channel is free), nonzero for
 * any other value, an unset property included. */
int check_nvbackup_result(void);

/* Polls the result property up to 50 times, 200 ms apart: 0 on "ok", 1 on
 * "failed"; after the last poll without an answer it sets "timeout" and
 * returns -1. */
int wait_nvbackup_result(void);

/* Runs command `cmd` with argument `arg` (null: empty) and the 10-second
 * wait; see the result codes above. */
int eng_qiro_nv_backup(const char *cmd, const char *arg);

/* The same with a wait of `seconds` (5 polls per second; 0 seconds gives up
 * without polling). */
int eng_qiro_nv_backup_timeout(const char *cmd, const char *arg, unsigned int seconds);

/* Reads the whole result file `path` into `buf`, stores its length in `*len`
 * and deletes the file. The caller's buffer must hold the whole file. 0, or
 * -1 when the file cannot be opened or read; then `*len` is unchanged and a
 * file that could not be read stays in place. */
int read_eng_data(const char *path, void *buf, int *len);

#ifdef __cplusplus
}
#endif

#endif
