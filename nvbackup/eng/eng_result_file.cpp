// Reading back a result file: the whole file into the caller's buffer, then
// the file is deleted so that the next reader finds only a new one.
#include "eng/eng_result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "eng/eng_channel.h"
#include "qiro/sysroot.h"
#include "store/nv_log.h"

namespace {

constexpr char kName[] = "read_eng_data";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ReadFully(int fd, unsigned char *buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    const ssize_t n = read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int eng_read_result_file(const char *path, void *buf, size_t capacity, int *len) {
  if (path == nullptr || buf == nullptr || len == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kName);
    return -1;
  }
  const char *host_path = qiro_sysroot_path(path);
  // Non-blocking, so that a FIFO planted at the path cannot hold the caller.
  Fd fd(open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    NV_LOGE("%s: Could not open '%s'\n", kName, path);
    return -1;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    NV_LOGE("%s: Could not read data from %s\n", kName, path);
    return -1;
  }
  const off_t end = lseek(fd.get(), 0, SEEK_END);
  if (end < 0 || lseek(fd.get(), 0, SEEK_SET) != 0) {
    NV_LOGE("%s: Could not read data from %s\n", kName, path);
    return -1;
  }
  const auto size = static_cast<unsigned long long>(end);
  if (size > capacity || size > static_cast<unsigned long long>(INT_MAX)) {
    NV_LOGE("%s: %s holds %llu bytes, more than the %zu expected; left in place\n", kName, path,
            size, capacity);
    return -1;
  }
  auto *bytes = static_cast<unsigned char *>(buf);
  memset(bytes, 0, static_cast<size_t>(size));
  if (!ReadFully(fd.get(), bytes, static_cast<size_t>(size))) {
    NV_LOGE("%s: Could not read data from %s\n", kName, path);
    return -1;
  }
  unlink(host_path);
  *len = static_cast<int>(size);
  return 0;
}

extern "C" int read_eng_data(const char *path, void *buf, int *len) {
  return eng_read_result_file(path, buf, static_cast<size_t>(INT_MAX), len);
}
