/* Which backup records apply to this hardware variant. A record's hardware
 * tag is the high nibble of its cat byte: tag 0 applies to every device, tags
 * 1 and 2 to the two known hardware families, tag 3 to a device whose family
 * is unknown. The family is read once per process from
 * "ro.build.id.hardware". */
#ifndef NVBACKUP_STORE_HARDWARE_MATCH_H
#define NVBACKUP_STORE_HARDWARE_MATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HARDWARE_PROPERTY "ro.build.id.hardware"
#define HARDWARE_CODE_UNKNOWN 3

/* The family of this device: 1, 2, or 3 while unknown. */
extern uint32_t hardware_code;

/* 1 when a record tagged with `cat` applies to this device, else 0. */
int hardware_matches(uint8_t cat);

/* Forgets the family so that the next tagged query reads the property again.
 * For tests. */
void hardware_match_reset(void);

#ifdef __cplusplus
}
#endif

#endif
