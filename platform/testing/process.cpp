// Captured, time-limited program runs for the test harness.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char **environ;

namespace qiro::testing {

ProgramResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         int timeout_s) {
  ProgramResult result;
  // An empty argv returns status -1 with no output, and nothing is run.
  if (argv.empty()) return result;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The environment, with `env` replacing variables of the same name.
  std::vector<std::string> merged = env;
  for (char **e = environ; *e != nullptr; ++e) {
    std::string var = *e;
    // The key keeps its '=', so "PATH=" replaces PATH but not a variable such as PATHEXT. The
    // entries of env come first in merged.
    std::string key = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const auto &o : env) replaced = replaced || o.compare(0, key.size(), key) == 0;
    if (!replaced) merged.push_back(var);
  }
  std::vector<char *> envp;
  for (auto &e : merged) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  // O_CLOEXEC closes the original pipe ends at exec. Only the child's stdout and stderr copies
  // stay open as writers.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // The child gets its own process group, so kill(-pid) also reaches any programs it started.
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent must close its write end. Otherwise read would never see end of file, and every run
  // would last until the timeout.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A return of 0 means poll ran out of time. The loop goes back to the deadline check, which
    // then sets timed_out.
    if (ready <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file comes only when every process holding the pipe has closed it, which includes any
    // background descendants.
    if (n <= 0) break;  // every writer has closed: the program has ended
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A run that timed out keeps status -1, and only a note is added to its output.
  if (timed_out) {
    result.output += "\n[killed after " + std::to_string(timeout_s) + " s]\n";
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace qiro::testing
