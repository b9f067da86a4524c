// The fuzz targets' view of the handset: a private sysroot made once per
// process and removed at exit, a quiet platform log (QIRO_FUZZ_LOG=1 keeps it
// on standard error), and in-memory files for partitions and dump files.
#ifndef QIRO_FUZZ_FUZZ_SYSROOT_H
#define QIRO_FUZZ_FUZZ_SYSROOT_H

#include <android/log.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qiro::fuzz {

// Silences the platform log unless QIRO_FUZZ_LOG=1 asks to keep it on
// standard error.
inline void QuietPlatformLog() {
  const char *log = std::getenv("QIRO_FUZZ_LOG");
  if (log == nullptr || std::strcmp(log, "1") != 0)
    __android_log_set_logger([](const struct __android_logger_data *, const char *) {});
}

// Enters the sysroot; call from LLVMFuzzerInitialize, before anything
// resolves a handset path. Returns its host path.
inline const std::string &EnterSysroot() {
  static const std::string dir = [] {
    // Under QIRO_FUZZ_TMP when set (the runner's scratch directory, removed
    // after the run even when the target dies), else in memory where the host
    // has it: targets write their images there on every run.
    const char *scratch = std::getenv("QIRO_FUZZ_TMP");
    std::string base = scratch != nullptr && scratch[0] != '\0' ? scratch
                       : access("/dev/shm", W_OK) == 0       ? "/dev/shm"
                                                             : "/tmp";
    std::string pattern = base + "/qiro-fuzz-XXXXXX";
    char *tmpl = pattern.data();
    if (mkdtemp(tmpl) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    const std::string d = tmpl;
    for (const char *sub : {"/dev", "/dev/block", "/data", "/persist"}) mkdir((d + sub).c_str(), 0755);
    setenv("QIRO_SYSROOT", d.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::getenv("QIRO_SYSROOT"), ignored);
    });
    QuietPlatformLog();
    return d;
  }();
  return dir;
}

// A file in memory holding `size` bytes of `data`, grown with zeros to at
// least `min_size`; closed on destruction.
class MemFile {
 public:
  MemFile(const uint8_t *data, size_t size, size_t min_size = 0) : fd_(memfd_create("qiro-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size > min_size ? size : min_size)) != 0 ||
        (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
      std::perror("memfd");
      std::abort();
    }
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;

  int fd() const { return fd_; }
  // A path that opens the same file.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace qiro::fuzz

#endif
