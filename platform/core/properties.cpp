// System properties of the simulated handset: property_get and property_set
// over a store shared by all processes of one sysroot. "ctl.start" and
// "ctl.stop" are not stored; they go to init's service control.
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "init_service.h"
#include "properties_store.h"
#include "qiro/sysroot.h"

namespace qiro::properties {
namespace {

constexpr size_t kValueMax = PROPERTY_VALUE_MAX - 1;  // 91 characters
constexpr size_t kNameMax = PROPERTY_KEY_MAX - 1;     // 31 characters

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ':' || c == '@';
}

// A failure shows up in the open or rename that follows.
void MakeDir(const std::string &path) { (void)mkdir(path.c_str(), 0755); }

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (!NameChar(c)) return false;
  }
  return true;
}

std::string StoreDir() {
  // Made once per process: the service reads a property for every message.
  static const std::string dir = [] {
    std::string root = qiro_sysroot();
    MakeDir(root + "/dev");
    MakeDir(root + "/dev/__properties__");
    return root + "/dev/__properties__";
  }();
  return dir;
}

std::string PathOf(const std::string &name) { return StoreDir() + "/" + name; }

std::optional<std::string> Read(const std::string &name) {
  // Only a regular file holds a value: no symlink out of the store, no FIFO
  // that would block the reader.
  int fd = open(PathOf(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  char buf[kValueMax];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return std::string(buf, strnlen(buf, got));
}

bool Write(const std::string &name, std::string_view value) {
  if (value.size() > kValueMax) return false;
  static std::atomic<unsigned> serial{0};
  // Temporary names start with '.', which no property name does.
  std::string dir = StoreDir();
  std::string tmp = dir + "/." + name + "." + std::to_string(getpid()) + "." +
                    std::to_string(serial.fetch_add(1));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace qiro::properties

extern "C" int property_get(const char *key, char *value, const char *default_value) {
  if (value == nullptr) return -1;
  std::optional<std::string> stored;
  if (key != nullptr && qiro::properties::ValidName(key)) stored = qiro::properties::Read(key);
  const char *src = nullptr;
  size_t len = 0;
  if (stored && !stored->empty()) {
    src = stored->data();
    len = stored->size();
  } else if (default_value != nullptr) {
    src = default_value;
    len = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
  }
  if (len > 0) std::memcpy(value, src, len);
  value[len] = '\0';
  return static_cast<int>(len);
}

extern "C" int property_set(const char *key, const char *value) {
  if (key == nullptr) return -1;
  if (value == nullptr) value = "";
  if (strnlen(value, PROPERTY_VALUE_MAX) > PROPERTY_VALUE_MAX - 1) return -1;
  if (std::strcmp(key, "ctl.start") == 0) return qiro::init::StartService(value);
  if (std::strcmp(key, "ctl.stop") == 0) return qiro::init::StopService(value);
  if (!qiro::properties::ValidName(key)) return -1;
  return qiro::properties::Write(key, value) ? 0 : -1;
}
