// `qiro-sim run DIR -- PROGRAM ARGS...`: a program inside the handset, with
// the modem simulator started before it and stopped after it.
#ifndef QIRO_SIM_RUN_COMMAND_H
#define QIRO_SIM_RUN_COMMAND_H

#include <string>
#include <vector>

namespace qirosim {

// Runs `argv` with QIRO_SYSROOT=root and PATH led by this program's
// directory and root/system/bin. A simulator that already serves the
// sysroot is used and left running; otherwise one is started (its output
// goes to root/modem/modem.log) and stopped afterwards. Returns the
// program's exit status, 128 + the signal that ended it, or 127 when it
// cannot be run.
int RunInSysroot(const std::string &root, const std::vector<std::string> &argv);

}  // namespace qirosim

#endif
