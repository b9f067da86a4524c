// The two on-request start modes of nvbkd: a diagnostic request given on the
// command line, and an engineering command handed over through properties.
#ifndef NVBACKUP_SERVICE_REQUEST_MODES_H
#define NVBACKUP_SERVICE_REQUEST_MODES_H

#include <cstdint>

#include "eng/eng_channel.h"
#include "service/service_state.h"
#include "store/nv_item_ids.h"

constexpr char kDumpFile[] = "/data/qiro_dump_nv.bin";

// Runs the diag request; returns the exit status.
int run_diag_mode(ServiceState &state);
// Stores `result` in item 2497 when it differs or the item is inactive; returns the outcome.
int update_nvbkp_flag(int result);
// Runs the engineering command; returns the exit status.
int run_eng_mode(ServiceState &state);
// The operation behind an engineering command number; 0 for commands without one.
int run_eng_command(uint8_t cmd);

#endif
