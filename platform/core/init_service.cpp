// init's "ctl.start" / "ctl.stop" on the simulated handset. There is no init
// daemon: the process that sets "ctl.start" launches the service itself,
// through a supervisor process that belongs to nobody. The supervisor holds
// <sysroot>/dev/__init__/NAME.lock for as long as it lives, records the
// service's pid in NAME.pid, waits for the service and then records
// "init.svc.NAME" = "stopped". Everything the children need is prepared
// before the fork, so that they only make system calls.
#include "init_service.h"

#include <android/log.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "properties_store.h"
#include "qiro/sysroot.h"

extern char **environ;

namespace qiro::init {
namespace {

constexpr char kTag[] = "init";
constexpr size_t kConfigMax = 64 * 1024;
constexpr size_t kArgsMax = 32;
constexpr auto kStopGrace = std::chrono::seconds(2);

bool ValidServiceName(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  // Its state lives in the property "init.svc.NAME".
  return !name.empty() && properties::ValidName("init.svc." + std::string(name));
}

// A descriptor of the regular file at `path`, or -1 (a FIFO or device
// planted there would block or never end).
int OpenRegular(const std::string &path, int flags) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

std::string ReadConfig(const std::string &root) {
  std::string text;
  int fd = OpenRegular(root + "/init.rc", 0);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while (text.size() < kConfigMax && (n = read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (text.size() > kConfigMax) text.resize(kConfigMax);
  return text;
}

std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.emplace_back(line.substr(start, i - start));
  }
  return out;
}

// What the children of a start need, laid out before the fork.
struct Launch {
  std::string exec_path, out_path, pid_path, pid_tmp, state_path, state_tmp;
  std::vector<std::string> args, env;
  std::vector<char *> argv, envp;
};

void WriteWhole(const char *tmp, const char *path, const char *data, size_t len) {
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write(fd, data, len) == static_cast<ssize_t>(len);
  close(fd);
  if (!ok || rename(tmp, path) != 0) unlink(tmp);
}

void RecordStopped(const Launch &l) {
  WriteWhole(l.state_tmp.c_str(), l.state_path.c_str(), "stopped", 7);
}

// Closes every descriptor from 3 up except `keep_a` and `keep_b`.
void CloseAllExcept(int keep_a, int keep_b) {
  int lo = keep_a < keep_b ? keep_a : keep_b;
  int hi = keep_a < keep_b ? keep_b : keep_a;
  if (lo > 3) close_range(3, static_cast<unsigned>(lo - 1), 0);
  if (hi > lo + 1) close_range(static_cast<unsigned>(lo + 1), static_cast<unsigned>(hi - 1), 0);
  close_range(static_cast<unsigned>(hi + 1), ~0U, 0);
}

[[noreturn]] void ExecService(const Launch &l) {
  setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int out = open(l.out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  close_range(3, ~0U, 0);
  execve(l.exec_path.c_str(), l.argv.data(), l.envp.data());
  _exit(127);
}

// The supervisor: in its own session, owned by no caller. Reports the
// service's pid through `report` once it is recorded.
[[noreturn]] void Supervise(const Launch &l, int lock, int report) {
  setsid();
  pid_t self = fork();
  if (self != 0) _exit(self < 0 ? 1 : 0);
  prctl(PR_SET_NAME, "qiro-init-svc");  // not mistaken for the caller in ps
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  CloseAllExcept(lock, report);
  pid_t child = fork();
  if (child == 0) ExecService(l);
  if (child < 0) {
    RecordStopped(l);
    _exit(1);
  }
  char digits[16];
  size_t n = 0;
  for (unsigned v = static_cast<unsigned>(child); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  char text[16];
  for (size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  WriteWhole(l.pid_tmp.c_str(), l.pid_path.c_str(), text, n);
  (void)!write(report, &child, sizeof child);
  close(report);
  // Wait without reaping, so that the pid stays the service's until the pid
  // file is gone.
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  unlink(l.pid_path.c_str());
  RecordStopped(l);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}

Launch Prepare(const Service &svc, const std::string &root, const std::string &dir) {
  Launch l;
  l.exec_path = root + svc.argv[0];
  l.out_path = dir + "/" + svc.name + ".out";
  l.pid_path = dir + "/" + svc.name + ".pid";
  l.pid_tmp = l.pid_path + ".tmp";
  std::string state = "init.svc." + svc.name;
  l.state_path = properties::PathOf(state);
  l.state_tmp = properties::StoreDir() + "/." + state + ".supervisor";
  l.args = svc.argv;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "QIRO_SYSROOT=", 13) != 0) l.env.emplace_back(*e);
  }
  l.env.push_back("QIRO_SYSROOT=" + root);
  for (auto &a : l.args) l.argv.push_back(a.data());
  l.argv.push_back(nullptr);
  for (auto &e : l.env) l.envp.push_back(e.data());
  l.envp.push_back(nullptr);
  return l;
}

// `fd`, moved above the standard descriptors when it is one of them (a
// caller that closed its stdin), so that the supervisor's redirection of
// 0-2 cannot clobber it.
int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

std::string RuntimeDir(const std::string &root) {
  (void)mkdir((root + "/dev").c_str(), 0755);
  std::string dir = root + "/dev/__init__";
  (void)mkdir(dir.c_str(), 0755);
  return dir;
}

pid_t ReadPid(const std::string &path) {
  int fd = OpenRegular(path, O_NOFOLLOW);
  if (fd < 0) return 0;
  char buf[16];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return 0;
  // Bounded digit by digit: a long record must not wrap (a 32-bit long wraps
  // past ten digits) onto some other process's pid.
  constexpr long kPidLimit = 1L << 22;
  long pid = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] < '0' || buf[i] > '9') return 0;
    pid = pid * 10 + (buf[i] - '0');
    if (pid >= kPidLimit) return 0;
  }
  return pid > 1 ? static_cast<pid_t>(pid) : 0;
}

// True once no supervisor holds the service's lock.
bool WaitForSupervisorEnd(const std::string &lock_path, std::chrono::milliseconds limit) {
  int lock = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0) return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!(ended = flock(lock, LOCK_EX | LOCK_NB) == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(lock);
  return ended;
}

std::optional<Service> Lookup(const std::string &name, const std::string &root) {
  if (!ValidServiceName(name)) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "invalid service name '%.40s'", name.c_str());
    return std::nullopt;
  }
  auto svc = FindService(ReadConfig(root), name);
  if (!svc) __android_log_print(ANDROID_LOG_ERROR, kTag, "no such service '%s'", name.c_str());
  return svc;
}

}  // namespace

std::optional<Service> FindService(std::string_view config, std::string_view name) {
  size_t pos = 0;
  while (pos < config.size()) {
    size_t end = config.find('\n', pos);
    if (end == std::string_view::npos) end = config.size();
    std::vector<std::string> t = Tokens(config.substr(pos, end - pos));
    pos = end + 1;
    if (t.size() < 3 || t[0] != "service" || t[1] != name) continue;
    if (t[2].empty() || t[2][0] != '/' || t[2].find("/../") != std::string::npos ||
        t.size() - 2 > kArgsMax) {
      return std::nullopt;
    }
    return Service{t[1], std::vector<std::string>(t.begin() + 2, t.end())};
  }
  return std::nullopt;
}

int StartService(const std::string &name) {
  std::string root = qiro_sysroot();
  auto svc = Lookup(name, root);
  if (!svc) return -1;
  std::string dir = RuntimeDir(root);
  std::string lock_path = dir + "/" + name + ".lock";
  std::string state = "init.svc." + name;
  int lock = AboveStdio(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock < 0) return -1;
  // A held lock means a supervisor is alive: the service runs, or has just
  // ended and its supervisor is about to go.
  for (int tries = 0; flock(lock, LOCK_EX | LOCK_NB) != 0; ++tries) {
    if (errno == EINTR) continue;
    if (tries >= 100 || properties::Read(state).value_or("") != "stopped") {
      close(lock);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Launch l = Prepare(*svc, root, dir);
  if (access(l.exec_path.c_str(), X_OK) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "service '%s': cannot run %s", name.c_str(),
                        l.exec_path.c_str());
    close(lock);
    return -1;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(lock);
    return -1;
  }
  report[0] = AboveStdio(report[0]);
  report[1] = AboveStdio(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    if (report[0] >= 0) close(report[0]);
    if (report[1] >= 0) close(report[1]);
    close(lock);
    return -1;
  }
  unlink(l.pid_path.c_str());
  properties::Write(state, "running");
  __android_log_print(ANDROID_LOG_INFO, kTag, "starting service '%s'", name.c_str());
  pid_t launcher = fork();
  if (launcher == 0) {
    close(report[0]);
    Supervise(l, lock, report[1]);
  }
  close(report[1]);
  close(lock);
  // The launcher only forks the supervisor and goes; the start succeeded
  // when the supervisor reports the service's pid (a failed fork anywhere
  // closes the pipe unwritten).
  if (launcher > 0) {
    while (waitpid(launcher, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t child = 0;
  ssize_t got = 0;
  while (launcher > 0 && (got = read(report[0], &child, sizeof child)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof child)) {
    properties::Write(state, "stopped");
    __android_log_print(ANDROID_LOG_ERROR, kTag, "could not start service '%s'", name.c_str());
    return -1;
  }
  return 0;
}

int StopService(const std::string &name) {
  std::string root = qiro_sysroot();
  if (!Lookup(name, root)) return -1;
  std::string dir = RuntimeDir(root);
  std::string lock_path = dir + "/" + name + ".lock";
  std::string pid_path = dir + "/" + name + ".pid";
  pid_t pid = ReadPid(pid_path);
  if (pid == 0) return 0;
  __android_log_print(ANDROID_LOG_INFO, kTag, "stopping service '%s' (pid %d)", name.c_str(),
                      static_cast<int>(pid));
  for (int sig : {SIGTERM, SIGKILL}) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
    if (WaitForSupervisorEnd(lock_path, kStopGrace)) {
      // A supervisor that was killed itself leaves its records behind.
      if (ReadPid(pid_path) != 0) {
        unlink(pid_path.c_str());
        properties::Write("init.svc." + name, "stopped");
      }
      return 0;
    }
  }
  __android_log_print(ANDROID_LOG_ERROR, kTag, "service '%s' would not stop", name.c_str());
  return -1;
}

}  // namespace qiro::init
