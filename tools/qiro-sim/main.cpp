// qiro-sim: makes and runs simulated handsets (see usage below).
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "modem_server.h"
#include "run_command.h"
#include "sysroot_create.h"

namespace {

constexpr const char *kUsage =
    "usage: qiro-sim COMMAND DIR ...\n"
    "  create DIR                      make a new simulated handset in DIR\n"
    "  modem DIR                       run its modem simulator (until SIGTERM/SIGINT)\n"
    "  run DIR -- PROGRAM [ARGS...]    run PROGRAM inside it, modem started before, stopped after\n"
    "  getprop DIR NAME                print a system property\n"
    "  setprop DIR NAME VALUE          set a system property (ctl.start/ctl.stop run init "
    "services)\n"
    "  nv DIR read ID                  print a modem item as hex (exit 5: never written)\n"
    "  nv DIR write ID HEX             store a modem item\n"
    "  nv DIR erase ID                 make a modem item never written\n"
    "  fault DIR null-zero calls N     nv_null answers 0 for the next N calls\n"
    "  fault DIR null-zero ms T        nv_null answers 0 for the next T milliseconds\n"
    "  fault DIR item ID read|write|both STATUS   calls on the item fail with STATUS (0 clears)\n"
    "  fault DIR refuse-writes STATUS  every item write fails with STATUS (0 clears)\n"
    "  fault DIR die-on-call N         the simulator dies in the middle of the Nth next item call\n"
    "  fault DIR clear | show          remove or list the faults\n"
    "  logcat DIR                      print the platform log\n"
    "  smem DIR                        print the words written to the shared-memory devices\n";

// Prints the usage text to stderr and gives exit status 2, used for every malformed command line.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

// Every command needs DIR as its second argument. The one-argument forms are rejected before any
// lookup.
int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  const std::string &command = args[0];
  // create is handled before the handset check below, because its DIR is not yet a handset.
  if (command == "create") return args.size() == 2 ? qirosim::CreateSysroot(args[1]) : Usage();

  // DIR is resolved to an absolute path, and it counts as a handset only if it exists and holds a
  // dev entry; otherwise exit status 1.
  char real[PATH_MAX];
  struct stat st;
  if (realpath(args[1].c_str(), real) == nullptr ||
      stat((std::string(real) + "/dev").c_str(), &st) != 0) {
    std::fprintf(stderr,
                 "qiro-sim: %s is not a simulated handset (make one with qiro-sim create)\n",
                 args[1].c_str());
    return 1;
  }
  std::string root = real;
  // The absolute root is put in the environment, overwriting any earlier value, before any command
  // runs, so the commands and the processes they start inherit it.
  setenv("QIRO_SYSROOT", root.c_str(), 1);
  // rest holds what follows DIR, e.g. for "nv DIR read 5" it is read, 5.
  std::vector<std::string> rest(args.begin() + 2, args.end());

  if (command == "modem") return rest.empty() ? qirosim::ServeModem(root) : Usage();
  if (command == "run") {
    // run needs "--" followed by at least a program name; only what follows "--" is passed on.
    if (rest.size() < 2 || rest[0] != "--") return Usage();
    return qirosim::RunInSysroot(root, std::vector<std::string>(rest.begin() + 1, rest.end()));
  }
  if (command == "getprop") return qirosim::GetProp(rest);
  if (command == "setprop") return qirosim::SetProp(rest);
  if (command == "nv") return qirosim::NvCommand(root, rest);
  if (command == "fault") return qirosim::FaultCommand(root, rest);
  if (command == "logcat") return rest.empty() ? qirosim::PrintLogcat(root) : Usage();
  if (command == "smem") return rest.empty() ? qirosim::PrintSmem(root) : Usage();
  // An unknown command gets the usage text and status 2.
  return Usage();
}
