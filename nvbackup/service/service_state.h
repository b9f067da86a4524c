// State of one run of nvbkd: what the start-up parsed and what the modes
// read and change. One instance for the whole run.
#ifndef NVBACKUP_SERVICE_SERVICE_STATE_H
#define NVBACKUP_SERVICE_SERVICE_STATE_H

#include <cstdint>

constexpr int kStartModeMax = 15;  // characters of the start mode
constexpr int kDiagRequestMax = 31;  // characters of a diag request

struct ServiceState {
  char start_mode[kStartModeMax + 1] = {};
  char diag_req[kDiagRequestMax + 1] = {};
  bool has_diag_req = false;
  char time_stamp[32] = {};
  uint8_t eng_cmd = 0;
  uint8_t eng_argv = 0;
  int boot_restore_switch = 1;
  int boot_backup_switch = 1;
  bool modem_released = false;
};

// Formats the current local time into state.time_stamp as "%Y-%m-%d-%H:%M:%S".
void refresh_time_stamp(ServiceState &state);

#endif
