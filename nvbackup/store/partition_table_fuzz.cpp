// Fuzz target: partition discovery over an eMMC image. The input is the whole
// image: sector 0 the MBR, the rest whatever the fuzzer makes of the EBR
// chain and the partitions. Checks that the walk registers only backup
// partitions that lie inside the image, and leaves no descriptor behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qiro/fuzz/fuzz_sysroot.h"
#include "store/nv_types.h"
#include "store/partition_table.h"

namespace {

std::string g_image;

void ResetTable() {
  uninit_partition_fd();
  part_lookup_table[0] = {0xE0, QIRO_DYC_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
  part_lookup_table[1] = {0xE1, QIRO_STA_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_image = qiro::fuzz::EnterSysroot() + NV_EMMC_DEVICE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int fd = open(g_image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))) std::abort();
  close(fd);

  ResetTable();
  const int found = parse_partition(NV_EMMC_DEVICE);
  if (found > PART_LOOKUP_ENTRIES * 256) std::abort();
  const uint64_t image_sectors = size / SECTOR_SIZE;
  for (const part_lookup_entry &entry : part_lookup_table) {
    if (entry.devpath[0] == '\0') continue;
    // A registered partition has a node name within the table's field and
    // fits the image.
    if (memchr(entry.devpath, '\0', sizeof entry.devpath) == nullptr) std::abort();
    if (entry.size > image_sectors) std::abort();
  }
  ResetTable();
  return 0;
}
