// The platform log of the simulated handset: every __android_log_print of a
// process that runs inside a sysroot is appended to <sysroot>/dev/logcat, one
// line per message ("E/NV_BACKUP(1234): text"). With QIRO_LOG_STDERR=1 the
// lines are also printed on standard error.
#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool g_echo = false;

// Opened at the first line, in the sysroot that the process lives in by
// then (a test program enters its handset after start-up).
int LogcatFd() {
  static const int fd = [] {
    const char *root = std::getenv("QIRO_SYSROOT");
    if (root == nullptr || root[0] == '\0') return -1;
    const std::string path = std::string(root) + "/dev/logcat";
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }();
  return fd;
}

char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
  }
}

void WriteToLogcat(const struct __android_logger_data *data, const char *message) {
  std::string line;
  line += PriorityLetter(data->priority);
  line += '/';
  line += data->tag != nullptr ? data->tag : "";
  line += '(' + std::to_string(getpid()) + "): ";
  line += message != nullptr ? message : "";
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line += '\n';
  // One write per line on an O_APPEND descriptor keeps lines of several
  // processes whole.
  const int fd = LogcatFd();
  if (fd >= 0) (void)!write(fd, line.data(), line.size());
  if (g_echo || fd < 0) (void)!write(STDERR_FILENO, line.data(), line.size());
}

__attribute__((constructor)) void InstallLogSink() {
  const char *root = std::getenv("QIRO_SYSROOT");
  const char *echo = std::getenv("QIRO_LOG_STDERR");
  g_echo = echo != nullptr && std::strcmp(echo, "1") == 0;
  if (root == nullptr || root[0] == '\0') return;
  __android_log_set_logger(WriteToLogcat);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

}  // namespace
