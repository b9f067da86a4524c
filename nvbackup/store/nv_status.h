/* The status report for engineering tools: the first 28 bytes of the nv_data
 * record (diagnostic result, switches, restore counters) appended to
 * "/persist/eng_nv_status_data.txt", which the reader deletes after use. */
#ifndef NVBACKUP_STORE_NV_STATUS_H
#define NVBACKUP_STORE_NV_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

#define NV_STATUS_FILE "/persist/eng_nv_status_data.txt"

/* Reads item 2497 from the modem and appends a report; counters that the
 * record does not hold yet are taken from the dynamic partition (the item in
 * the modem is not changed). 0; -1 item not readable; 57 partition not
 * registered; 58 counter read failed. */
int get_nv_status_eng(void);

#ifdef __cplusplus
}
#endif

#endif
