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

int g_logcat_fd = -1;
bool g_echo = false;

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
  if (g_logcat_fd >= 0) (void)!write(g_logcat_fd, line.data(), line.size());
  if (g_echo || g_logcat_fd < 0) (void)!write(STDERR_FILENO, line.data(), line.size());
}

__attribute__((constructor)) void InstallLogSink() {
  const char *root = std::getenv("QIRO_SYSROOT");
  const char *echo = std::getenv("QIRO_LOG_STDERR");
  g_echo = echo != nullptr && std::strcmp(echo, "1") == 0;
  if (root == nullptr || root[0] == '\0') return;
  std::string path = std::string(root) + "/dev/logcat";
  g_logcat_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  __android_log_set_logger(WriteToLogcat);
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

}  // namespace
