// Reading and setting the restore request byte of a backup partition.
#include "store/nv_restore_flags.h"

#include <cstdint>
#include <cstring>

#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

extern "C" {

int check_restore_flag(const char *label) {
  nv_partition_header h;
  if (!nv_read_labelled_header(label, "check_restore_flag", &h)) return 0;
  return h.force_restore;
}

int set_nv_restore_flag(const char *label, uint8_t flag) {
  static const char kName[] = "set_nv_restore_flag";
  if (label == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kName);
    return 40;
  }
  NV_LOGD("%s: start set nv restore flag on %s!\n", kName, label);
  const int fd = qiro_open_partition(label);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", kName, label);
    return 57;
  }
  const uint64_t bytes = static_cast<uint64_t>(qiro_get_partition_size(label, fd)) * SECTOR_SIZE;
  if (bytes == 0 || bytes > UINT32_MAX) {
    NV_LOGE("%s: partion size invalid %s !\n", kName, label);
    return 57;
  }
  const uint32_t len = static_cast<uint32_t>(bytes);
  nvstore::PartitionUpdate update(fd, kName);
  if (!nv_partition_crc_check(fd, len)) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kName, label);
    return 70;
  }
  nv_partition_header h;
  if (nv_partition_read_header(fd, &h) != 0) {
    NV_LOGE("%s: read partition %s header failed!\n", kName, label);
    return 45;
  }
  if (!header_version_valid(h.version)) return 46;
  if (strncmp(label, QIRO_STA_NVBK, NV_PARTITION_NAME_LEN) == 0 && !header_main_version_check(&h))
    return 48;
  h.force_restore = flag;
  update.Plan({{0, NV_PARTITION_HEADER_SIZE}, {len - 2, 2}});
  if (nv_partition_write_header(fd, &h) != 0) return 44;
  if (!nv_partition_crc_gen(fd, len) || !update.Commit()) return 41;
  return 0;
}

}  // extern "C"
