/* Diagnostic printers for tools: an item record head and an item value,
 * decoded by NV id, written into the NV log as routine messages. */
#ifndef NVBACKUP_OPS_NV_PRINTERS_H
#define NVBACKUP_OPS_NV_PRINTERS_H

#include <stdint.h>

#include <nv.h>

#include "store/nv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints nv_id, attr and the decoded cat, backup ("yes" when the last backup
 * read the item) and size; a null head is reported as a failure. */
void dump_nv_item_header(const static_nv_item_header *h);

/* Prints the value of item `nv_id`: known items field by field, RF items
 * (20000 to 21587) as their first 16 bytes, others as their first 8 bytes. */
void dump_nv_item(uint32_t nv_id, nv_item_type item);

#ifdef __cplusplus
}
#endif

#endif
