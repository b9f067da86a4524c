// nvbkd: the one-shot NV backup service. init starts it with a start mode;
// it opens a fresh log, starts the modem's RPC client, finds and checks the
// backup partitions, runs its mode and tears everything down in reverse order.
#include <nv.h>
#include <oncrpc.h>

#include <cstring>

#include "service/boot_flow.h"
#include "service/request_modes.h"
#include "service/service_state.h"
#include "service/smem_handshake.h"
#include "store/nv_log.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

constexpr char kMain[] = "main";

// Copies the command line into the state. Returns false, after logging why,
// when it cannot be taken as it is.
bool TakeArguments(int argc, char **argv, ServiceState &state) {
  if (argc < 2) {
    NV_LOGD("%s: Error: the arugments is less than 2!\n", kMain);
    return false;
  }
  if (strlen(argv[1]) > static_cast<size_t>(kStartModeMax)) {
    NV_LOGE("%s: Error: start mode longer than %d characters: %.64s\n", kMain, kStartModeMax,
            argv[1]);
    return false;
  }
  strcpy(state.start_mode, argv[1]);
  NV_LOGD("%s: start_mode = %s\n\n", kMain, state.start_mode);
  if (strcmp(state.start_mode, "diag") == 0 && argc >= 3) {
    if (strlen(argv[2]) > static_cast<size_t>(kDiagRequestMax)) {
      NV_LOGE("%s: Error: request longer than %d characters: %.64s\n", kMain, kDiagRequestMax,
              argv[2]);
      return false;
    }
    strcpy(state.diag_req, argv[2]);
    state.has_diag_req = true;
  }
  return true;
}

// Everything between start-up and shutdown; returns the exit status.
int Run(ServiceState &state) {
  oncrpc_init();
  oncrpc_task_start();
  if (strcmp(state.start_mode, "boot") != 0 && nv_null() == 0) {
    NV_LOGE("%s: NV RPC calls are not working!\n\n", kMain);
    return -1;
  }
  const int parsed = parse_partition(NV_EMMC_DEVICE);
  if (parsed < 0) {
    NV_LOGE("%s: parse_partition error(%d)!\n\n", kMain, parsed);
    return parsed;
  }
  dump_partition_tbl();
  // An update that a crash or power cut interrupted is undone before
  // anything reads the partitions.
  nv_recover_partitions();
  const int checked = partition_header_check();
  if (checked == 0) {
    NV_LOGE("%s: check partition header error!\n", kMain);
    return 0;
  }
  if (strcmp(state.start_mode, "diag") == 0) return run_diag_mode(state);
  if (strcmp(state.start_mode, "boot") == 0) return run_boot_flow(state);
  if (strcmp(state.start_mode, "eng") == 0) return run_eng_mode(state);
  // Any other start mode does nothing more.
  return checked;
}

}  // namespace

int main(int argc, char **argv) {
  ServiceState state;
  init_log();
  NV_LOGD("%s: start qir_nv_backup service...\n", kMain);
  int status = TakeArguments(argc, argv, state) ? Run(state) : -1;

  // A boot run never leaves the modem waiting: whatever stopped it, the
  // modem is released through the other device.
  if (strcmp(state.start_mode, "boot") == 0 && !state.modem_released) status = smem_fallback_release();
  uninit_partition_fd();
  oncrpc_task_stop();
  oncrpc_deinit();
  refresh_time_stamp(state);
  NV_LOGD("%s: end qir_nv_backup service on %s...\n\n", kMain, state.time_stamp);
  finalize_log();
  return status;
}
