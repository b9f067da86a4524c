// The modem simulator of one sysroot: serves the NV client's calls on the
// sysroot's abstract socket from the items and faults of its database.
#ifndef QIRO_SIM_MODEM_SERVER_H
#define QIRO_SIM_MODEM_SERVER_H

#include <string>

namespace qirosim {

// Serves until SIGTERM or SIGINT; returns the process exit status (0, or 1
// when the socket or the database cannot be opened, e.g. because another
// simulator already serves the sysroot).
int ServeModem(const std::string &sysroot);

// True when a simulator answers on the sysroot's socket.
bool ModemAnswers(const std::string &sysroot);

}  // namespace qirosim

#endif
