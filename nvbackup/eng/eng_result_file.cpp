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
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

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

// Opens the result file at the handset path `path` and finds its size. Only a
// regular file with one link is read; anything else (a link planted at the
// path, a FIFO, a device, a hard link to another file) is left where it is.
bool OpenResultFile(const char *path, Fd &fd, unsigned long long &size) {
  const char *host_path = qiro_sysroot_path(path);
  // Non-blocking, so that a FIFO planted at the path cannot hold the caller.
  fd.reset(open(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    NV_LOGE("%s: Could not open '%s'\n", kName, path);
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size < 0) {
    NV_LOGE("%s: Could not read data from %s\n", kName, path);
    return false;
  }
  size = static_cast<unsigned long long>(st.st_size);
  return true;
}

// Reads `len` bytes at `offset` into `buf` and deletes the file.
bool TakeBytes(const char *path, const Fd &fd, unsigned char *buf, size_t len, off_t offset) {
  if (lseek(fd.get(), offset, SEEK_SET) != offset || !ReadFully(fd.get(), buf, len)) {
    NV_LOGE("%s: Could not read data from %s\n", kName, path);
    return false;
  }
  unlink(qiro_sysroot_path(path));
  return true;
}

}  // namespace

int eng_read_result_file(const char *path, void *buf, size_t capacity, int *len) {
  if (path == nullptr || buf == nullptr || len == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kName);
    return -1;
  }
  Fd fd(-1);
  unsigned long long size = 0;
  if (!OpenResultFile(path, fd, size)) return -1;
  if (size > capacity || size > static_cast<unsigned long long>(INT_MAX)) {
    // Deleted, so that the next result can be read.
    NV_LOGE("%s: %s holds %llu bytes, more than the %zu expected; deleted\n", kName, path, size,
            capacity);
    unlink(qiro_sysroot_path(path));
    return -1;
  }
  memset(buf, 0, static_cast<size_t>(size));
  if (!TakeBytes(path, fd, static_cast<unsigned char *>(buf), static_cast<size_t>(size), 0)) return -1;
  *len = static_cast<int>(size);
  return 0;
}

int eng_read_newest_record(const char *path, void *record, size_t record_size, int *len) {
  if (path == nullptr || record == nullptr || record_size == 0 || len == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kName);
    return -1;
  }
  Fd fd(-1);
  unsigned long long size = 0;
  if (!OpenResultFile(path, fd, size)) return -1;
  // A file shorter than one record is that record's head. Otherwise the
  // newest record is the file's last `record_size` bytes: an append torn by
  // a crash earlier in the file shifts the records after it, not their ends.
  const bool whole = size >= record_size;
  const size_t take = whole ? record_size : static_cast<size_t>(size);
  const unsigned long long at = whole ? size - record_size : 0;
  memset(record, 0, record_size);
  if (!TakeBytes(path, fd, static_cast<unsigned char *>(record), take, static_cast<off_t>(at))) return -1;
  *len = static_cast<int>(take);
  return 0;
}

extern "C" int read_eng_data(const char *path, void *buf, int *len) {
  return eng_read_result_file(path, buf, static_cast<size_t>(INT_MAX), len);
}
