// `qiro-sim create DIR`: a new simulated handset.
#ifndef QIRO_SIM_SYSROOT_CREATE_H
#define QIRO_SIM_SYSROOT_CREATE_H

#include <string>

namespace qirosim {

// Makes the handset in `dir` (new, or an empty directory): the eMMC image and
// partition nodes with both NV backup partitions provisioned from the factory
// item list, the modem's items, the shared-memory devices, /data, /persist,
// the properties of a new device, the init configuration and
// /system/bin/nvbkd. Returns the exit status; prints what went wrong.
int CreateSysroot(const std::string &dir);

// The directory that holds this program (and the project's other programs).
std::string ProgramDir();

}  // namespace qirosim

#endif
