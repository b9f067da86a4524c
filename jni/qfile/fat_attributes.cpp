// Reading FAT attributes through the kernel's FAT request.
#include "fat_attributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace qfile {

namespace {

bool kernel_fat_attributes(int fd, uint32_t *attributes) {
  __u32 word = 0;
  if (ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &word) != 0) return false;
  *attributes = word;
  return true;
}

std::atomic<FatAttributeReader> g_reader{kernel_fat_attributes};

}  // namespace

FatAttributeReader replace_fat_attribute_reader(FatAttributeReader reader) {
  return g_reader.exchange(reader != nullptr ? reader : kernel_fat_attributes);
}

bool read_fat_attributes(int fd, uint32_t *attributes) { return g_reader.load()(fd, attributes); }

int check_attribute_at(int dirfd, const char *name, int mask) {
  // Non-blocking, so that a FIFO or a device node cannot stall the caller.
  const int fd = openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  uint32_t attributes = 0;
  const bool known = read_fat_attributes(fd, &attributes);
  close(fd);
  return known && (attributes & static_cast<uint32_t>(mask)) != 0 ? 0 : -1;
}

}  // namespace qfile
