// init's service control on the simulated handset: the services of the
// sysroot's init configuration (<sysroot>/init.rc), started and stopped
// through the "ctl.start" and "ctl.stop" properties.
#ifndef QIRO_PLATFORM_INIT_SERVICE_H
#define QIRO_PLATFORM_INIT_SERVICE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::init {

struct Service {
  std::string name;
  std::vector<std::string> argv;  // argv[0] is the program's handset path
};

// The service `name` of an init configuration text, or nullopt. The text
// holds lines "service NAME /handset/path ARGS..." followed by option lines
// ("oneshot", "disabled", ...) that the host does not need; '#' starts a
// comment line.
std::optional<Service> FindService(std::string_view config, std::string_view name);

// Starts the service as its own process, detached from the caller, with
// QIRO_SYSROOT in its environment and its output appended to
// <sysroot>/dev/__init__/NAME.out. "init.svc.NAME" reads "running" from the
// start and "stopped" once the process has ended. Starting a running service
// does nothing. 0, or -1 for an unknown service or a failed start.
int StartService(const std::string &name);

// Ends the running service: SIGTERM to its process group, SIGKILL when it is
// still there after two seconds; returns once "init.svc.NAME" reads
// "stopped". 0 (also when it was not running), or -1 for an unknown service
// or one that would not end.
int StopService(const std::string &name);

}  // namespace qiro::init

#endif
