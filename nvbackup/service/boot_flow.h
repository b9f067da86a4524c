// The boot run: hold the modem, restore what the partition headers and the
// switch property ask for, release the modem, write the product version
// item and refresh the backups that the headers request.
#ifndef NVBACKUP_SERVICE_BOOT_FLOW_H
#define NVBACKUP_SERVICE_BOOT_FLOW_H

#include "service/service_state.h"
#include "store/nv_item_ids.h"

constexpr char kForceRestoreProperty[] = "persist.service.nv.forceres";

// Runs the boot flow; returns the status of the last backup after boot-up, 0 when none ran.
int run_boot_flow(ServiceState &state);
// Calls nv_null until the modem's RPC service answers, without limit.
void wait_for_nv_rpc();

// Sets the two boot switches from the switch property's value.
void apply_boot_switches(const char *value, ServiceState &state);
// Writes the product version item when it does not hold the current version.
void write_version();

#endif
