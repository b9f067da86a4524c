/* The modem's NV item service as the applications side reaches it. */
#ifndef QIRO_NV_H
#define QIRO_NV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Payload of one NV item as the modem exchanges it. */
#define NV_ITEM_TYPE_SIZE 411
typedef struct {
  uint8_t data[NV_ITEM_TYPE_SIZE];
} nv_item_type;

/* Commands. */
#define NV_READ_F 0
#define NV_WRITE_F 1

/* Statuses. Any value other than these is a failure of the item call. */
#define NV_DONE_S 0      /* done */
#define NV_NOTACTIVE_S 5 /* the item was never written */
#define NV_BADPARM_S 6   /* bad arguments: unknown command, no buffer, size above 411 */
#define NV_FAIL_S 7      /* the modem refused the call */
#define NV_RPC_FAIL_S 11 /* the remote-procedure channel failed */

/* Nonzero when the modem's NV service answers. */
int nv_null(void);

/* Reads (cmd 0) or writes (cmd 1) the whole 411-byte item buffer. */
int nv_cmd_remote(int cmd, uint32_t nv_id, nv_item_type *buf);

/* As nv_cmd_remote, moving only the first `size` payload bytes (at most 411). */
int nv_qiro_cmd_remote(int cmd, uint32_t nv_id, nv_item_type *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
