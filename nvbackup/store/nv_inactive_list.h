/* The inactive-item list: every item that a single-item check finds inactive
 * in the modem is appended as "nv id = <id>, ". The list lives for the
 * process in a fixed 16384-byte buffer; an entry that does not fit is
 * dropped whole. A second buffer of the same size, for unequal items, is
 * exported but nothing writes it. */
#ifndef NVBACKUP_STORE_NV_INACTIVE_LIST_H
#define NVBACKUP_STORE_NV_INACTIVE_LIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ASSERT_MESSAGE_SIZE 16384 /* terminator included */

extern char assert_message_inactive[ASSERT_MESSAGE_SIZE];
extern char assert_message_unequal[ASSERT_MESSAGE_SIZE];

const char *get_assert_mesg_inactive(void);
const char *get_assert_mesg_unequal(void);

/* Appends "nv id = <nv_id>, ": 0, or -1 when the entry no longer fits. */
int nv_inactive_list_append(uint32_t nv_id);

/* Empties the inactive list. For tests: the system never clears it. */
void nv_inactive_list_reset(void);

#ifdef __cplusplus
}
#endif

#endif
