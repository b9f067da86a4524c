// Exact raw transfers and the append-only file writer.
#include "store/nv_raw_io.h"

#include <fcntl.h>
#include <unistd.h>

#include "qiro/sysroot.h"
#include "store/nv_fd_io.h"
#include "store/nv_log.h"
#include "store/partition_update.h"

extern "C" {

int read_raw_to_nv(int fd, void *buf, int len) {
  static const char kName[] = "read_raw_to_nv";
  if (fd < 0) {
    NV_LOGE("%s: invailed fd!\n\n", kName);
    return -1;
  }
  if (buf == nullptr || len <= 0) {
    NV_LOGE("%s: invalid data!\n\n", kName);
    return -1;
  }
  if (nv_partition_read(fd, buf, static_cast<size_t>(len)) != len) {
    NV_LOGE("%s: read from raw device failed!\n\n", kName);
    return -1;
  }
  return 0;
}

int write_nv_to_raw(int fd, const void *buf, int len) {
  static const char kName[] = "write_nv_to_raw";
  if (fd < 0) {
    NV_LOGE("%s: invalied fd!\n\n", kName);
    return -1;
  }
  if (buf == nullptr || len <= 0) {
    NV_LOGE("%s: invalid data!\n\n", kName);
    return -1;
  }
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || nv_partition_pwrite(fd, buf, static_cast<uint32_t>(len), static_cast<uint64_t>(at), kName) != 0) {
    NV_LOGE("%s: write to raw device failed!\n\n", kName);
    return -1;
  }
  return 0;
}

int write_data_to_file(const char *path, const void *data, int len) {
  static const char kName[] = "write_data_to_file";
  if (path == nullptr || data == nullptr || len < 0) return -1;
  // 0644: readers only need to read the file, and removing it needs the
  // directory, so nobody else needs to write it. A link planted at the path
  // is not followed.
  const int fd = open(qiro_sysroot_path(path), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    NV_LOGE("%s: Could not open '%s'\n", kName, path);
    return -1;
  }
  const bool written = nvio::WriteFull(fd, data, static_cast<size_t>(len)) == len && fsync(fd) == 0;
  if (!written) NV_LOGE("%s: Could not write data to %s\n", kName, path);
  close(fd);
  return written ? 0 : -1;
}

}  // extern "C"
