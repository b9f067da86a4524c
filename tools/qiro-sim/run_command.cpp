// Running a program inside a simulated handset.
#include "run_command.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "modem_server.h"
#include "sysroot_create.h"

namespace qirosim {
namespace {

// Reaps `pid`, retrying when a signal interrupts the wait, and turns its end into a shell-style
// status: the exit code, 128 plus the signal number (a program ended by SIGTERM, 15, gives 143),
// or 127 when waitpid fails or the status is neither.
int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

// Starts `qiro-sim modem root` and waits until it answers; 0 when it does not.
pid_t StartModem(const std::string &root) {
  std::string self = ProgramDir() + "/qiro-sim";
  std::string log = root + "/modem/modem.log";
  pid_t pid = fork();
  if (pid == 0) {
    // The log descriptor is close-on-exec, but its dup2 copies on standard output and error are
    // not, so the simulator's output still reaches the log after execl.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(self.c_str(), self.c_str(), "modem", root.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 10 ms; a child that has already exited, or ten seconds without an answer, ends the
  // wait, and the child is killed and reaped so no zombie is left.
  while (!ModemAnswers(root)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

}  // namespace

int RunInSysroot(const std::string &root, const std::vector<std::string> &argv) {
  if (argv.empty()) return 127;
  pid_t modem = 0;
  if (!ModemAnswers(root)) {
    modem = StartModem(root);
    if (modem == 0) {
      std::fprintf(stderr,
                   "qiro-sim run: the modem simulator did not start (see %s/modem/modem.log)\n",
                   root.c_str());
      return 127;
    }
  }
  const char *old_path = getenv("PATH");
  std::string path = ProgramDir() + ":" + root + "/system/bin";
  // An unset or empty PATH is not appended, since a trailing colon would add an empty entry, which
  // means the current directory.
  if (old_path != nullptr && old_path[0] != '\0') path += std::string(":") + old_path;
  setenv("PATH", path.c_str(), 1);
  setenv("QIRO_SYSROOT", root.c_str(), 1);

  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The program's own end decides; an interrupt reaches it through the
  // terminal's process group.
  signal(SIGINT, SIG_IGN);
  pid_t child = fork();
  int status = 127;
  if (child == 0) {
    // An ignored disposition survives exec, so the child restores the default before running the
    // program.
    signal(SIGINT, SIG_DFL);
    execvp(args[0], args.data());
    std::fprintf(stderr, "qiro-sim run: cannot run %s\n", args[0]);
    _exit(127);
  }
  if (child > 0) status = WaitStatus(child);
  // `modem` is nonzero only when this call started the simulator, so one that already served the
  // sysroot keeps running; a failed fork leaves status at 127.
  if (modem > 0) {
    kill(modem, SIGTERM);
    waitpid(modem, nullptr, 0);
  }
  return status;
}

}  // namespace qirosim
