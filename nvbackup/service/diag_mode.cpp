// diag mode: one request from a diagnostic client; its result goes to the
// exit status and into the flag item 2497.
#include <nv.h>

#include <cstring>

#include "ops/nv_backup.h"
#include "service/request_modes.h"
#include "store/nv_log.h"
#include "store/nv_restore_flags.h"
#include "store/nv_types.h"
#include "store/partition_header.h"

namespace {

constexpr char kMain[] = "main";

int RunRequest(const char *request) {
  if (strcmp(request, "/qiro_cmd/backup_all") == 0) return nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1);
  if (strcmp(request, "/qiro_cmd/restore") == 0) return set_nv_restore_flag(QIRO_DYC_NVBK, 255);
  if (strcmp(request, "/qiro_cmd/checksum") == 0) return nv_partition_crc_check_helper(QIRO_DYC_NVBK) ? 0 : 1;
  NV_LOGD("%s: Error: diagmode req= %s no processed.\n", kMain, request);
  return 1;
}

}  // namespace

int update_nvbkp_flag(int result) {
  nv_item_type item;
  memset(&item, 0, sizeof item);
  const int read_status = nv_cmd_remote(NV_READ_F, NVBKP_FLAG_NV_ID, &item);
  // Only a read that succeeded, or found the item not active, tells what the
  // item holds: writing after any other failure would wipe the switches and
  // counters that share the item with the flag.
  if (read_status != 0 && read_status != NV_NOTACTIVE_S) return read_status;
  int32_t stored;
  memcpy(&stored, item.data, sizeof stored);
  if (stored == result && read_status != NV_NOTACTIVE_S) return read_status;
  memcpy(item.data, &result, sizeof result);
  const int written = nv_cmd_remote(NV_WRITE_F, NVBKP_FLAG_NV_ID, &item);
  if (written != 0) NV_LOGE("%s: write backup flag failed!\n", "update_nvbkp_flag");
  return written;
}

int run_diag_mode(ServiceState &state) {
  if (!state.has_diag_req) {
    NV_LOGD("%s: Error: the arugments is less than 3 for diag mode!\n", kMain);
    return 1;
  }
  refresh_time_stamp(state);
  NV_LOGD("%s: start diagmode req= %s  at time:%s\n\n", kMain, state.diag_req, state.time_stamp);
  const int result = RunRequest(state.diag_req);
  refresh_time_stamp(state);
  NV_LOGD("%s: start diagmode result= %d  at time:%s\n\n", kMain, result, state.time_stamp);
  if (update_nvbkp_flag(result) != 0) NV_LOGE("%s: write b_r_c flag failed!\n", kMain);
  return result;
}
