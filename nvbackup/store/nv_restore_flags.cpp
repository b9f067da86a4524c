// Reading and setting the restore request byte of a backup partition.
#include "store/nv_restore_flags.h"

#include <cutils/properties.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/crc.h"

#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

extern "C" {

// A header whose byte is 0 and a header that cannot be read both return 0, so callers cannot tell
// them apart.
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
  // The sector count times SECTOR_SIZE is taken in 64 bits, so a size too large for the 32-bit
  // length is caught and refused instead of wrapping.
  const uint64_t bytes = static_cast<uint64_t>(qiro_get_partition_size(label, fd)) * SECTOR_SIZE;
  if (bytes == 0 || bytes > UINT32_MAX) {
    NV_LOGE("%s: partion size invalid %s !\n", kName, label);
    return 57;
  }
  const uint32_t len = static_cast<uint32_t>(bytes);
  nvstore::PartitionUpdate update(fd, kName);
  // Every refusal up to the header write returns before anything is written, so the partition
  // stays as it was.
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
  // Only the static partition must match the main version; the dynamic one passes with any valid
  // header version.
  if (strncmp(label, QIRO_STA_NVBK, NV_PARTITION_NAME_LEN) == 0 && !header_main_version_check(&h))
    return 48;
  h.force_restore = flag;
  // The planned ranges are the ones the following writes change: the header at offset 0 and the
  // two CRC bytes at the end. For a 3072-byte partition these are the header range and bytes 3070
  // and 3071.
  update.Plan({{0, NV_PARTITION_HEADER_SIZE}, {len - 2, 2}});
  if (nv_partition_write_header(fd, &h) != 0) return 44;
  if (!nv_partition_crc_gen(fd, len) || !update.Commit()) return 41;
  // A new request is to be carried out, whatever was done before.
  if (flag != 0) nv_restore_record(label, 0);
  return 0;
}

// The fingerprint is a CRC-32 stepped over the header and then over the partition's two stored CRC
// bytes. The bytes < 2 test keeps bytes - 2 from wrapping. A computed 0 is turned into 1, so 0 is
// left to mean unreadable.
uint32_t nv_restore_fingerprint(int fd, uint32_t bytes, const void *header) {
  uint8_t crc[2];
  if (header == nullptr || bytes < 2 || pread(fd, crc, sizeof crc, bytes - 2) != 2) return 0;
  const uint32_t fp = crc_32_step_block(crc_32_step_block(0, static_cast<const uint8_t *>(header),
                                                          NV_PARTITION_HEADER_SIZE),
                                        crc, sizeof crc);
  return fp != 0 ? fp : 1;
}

namespace {

// The property holds "LABEL:xxxxxxxx" entries separated by spaces; returns
// the entries of other labels.
std::string OtherEntries(const char *label, uint32_t *mine) {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(NV_RESTORED_PROPERTY, value, "");
  std::string others;
  const std::string prefix = std::string(label, strnlen(label, NV_PARTITION_NAME_LEN)) + ":";
  *mine = 0;
  // strtok_r splits the local copy of the property in place. The prefix holds the colon, so label
  // "AB" matches "AB:0000abcd" but not "ABC:0000abcd". If the label appears twice, the last entry
  // wins.
  for (char *save = nullptr, *entry = strtok_r(value, " ", &save); entry != nullptr;
       entry = strtok_r(nullptr, " ", &save)) {
    if (strncmp(entry, prefix.c_str(), prefix.size()) == 0) {
      *mine = static_cast<uint32_t>(strtoul(entry + prefix.size(), nullptr, 16));
    } else if (others.size() + strlen(entry) + 1 < PROPERTY_VALUE_MAX) {
      others += (others.empty() ? "" : " ") + std::string(entry);
    }
  }
  return others;
}

}  // namespace

int nv_restore_recorded(const char *label, uint32_t fingerprint) {
  // Fingerprint 0 is refused here because a label without an entry also reads as 0.
  if (label == nullptr || fingerprint == 0) return 0;
  uint32_t mine = 0;
  OtherEntries(label, &mine);
  return mine == fingerprint ? 1 : 0;
}

int nv_restore_record(const char *label, uint32_t fingerprint) {
  if (label == nullptr) return -1;
  uint32_t mine = 0;
  std::string value = OtherEntries(label, &mine);
  // When the stored value already equals the new one, nothing is written. This includes forgetting
  // a label that has no entry (0 == 0).
  if (mine == fingerprint) return 0;
  if (fingerprint != 0) {
    char entry[NV_PARTITION_NAME_LEN + 16];
    // The entry is the label, cut to NV_PARTITION_NAME_LEN characters, then ':' and eight hex
    // digits, such as "LABEL:0000abcd".
    snprintf(entry, sizeof entry, "%.*s:%08x", NV_PARTITION_NAME_LEN, label, fingerprint);
    value += (value.empty() ? "" : " ") + std::string(entry);
  }
  // A value too long for the property fails with -1 instead of being cut.
  if (value.size() >= PROPERTY_VALUE_MAX) return -1;
  return property_set(NV_RESTORED_PROPERTY, value.c_str()) == 0 ? 0 : -1;
}

}  // extern "C"
