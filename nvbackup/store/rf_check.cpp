// The RF self check of the flat backup.
#include "store/rf_check.h"

#include "store/nv_catalogue.h"
#include "store/nv_fd_io.h"
#include "store/nv_flat_layout.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

// Result codes of the check: 0 means intact, and each failure has its own value that
// nv_check_rf_self passes back to its caller.
constexpr int kIntact = 0;
constexpr int kNoBackup = 50;
constexpr int kNoPartition = 57;
constexpr int kRawFailed = 58;
constexpr int kCorrupt = 59;

// Reads the two counts; 0 when a flat backup is present.
int CheckIfBackup(int fd, uint32_t *rf_count, uint32_t *dev_count, uint32_t *rf_out, uint32_t *dev_out) {
  static const char kName[] = "check_if_backup";
  NV_LOGD("%s: start check_if_backup!\n\n", kName);
  int result = kIntact;
  // When the first count cannot be read, the second is never read and neither output pointer is
  // written.
  if (nv_flat_read_word(fd, NV_FLAT_RF_COUNT_OFFSET, rf_count) != 0) {
    result = kRawFailed;
  } else {
    // The RF count is handed out before the device count is read, so a failure on the second read
    // still leaves the caller with the first.
    if (rf_out != nullptr) *rf_out = *rf_count;
    if (nv_flat_read_word(fd, NV_FLAT_DEV_COUNT_OFFSET, dev_count) != 0) {
      result = kRawFailed;
    } else if (dev_out != nullptr) {
      *dev_out = *dev_count;
    }
  }
  if (result == kRawFailed) {
    NV_LOGE("%s: read_raw_nv table message failed!\n\n", kName);
  } else if (NV_FLAT_WORD_UNSET(*rf_count) && NV_FLAT_WORD_UNSET(*dev_count)) {
    NV_LOGE("%s: need to backup before!\n\n", kName);
    result = kNoBackup;
  }
  NV_LOGD("%s: end check_if_backup!\n\n", kName);
  return result;
}

int CheckFlatBackup(int fd, uint32_t *rf_out, uint32_t *dev_out) {
  static const char kName[] = "nv_check_rf_self";
  // Held from the first read: the checksum recorded is that of the counts read.
  nvstore::PartitionUpdate update(fd, kName);
  uint32_t rf_count = 0;
  uint32_t dev_count = 0;
  const int present = CheckIfBackup(fd, &rf_count, &dev_count, rf_out, dev_out);
  if (present != kIntact) return present;

  // Summed without wrapping: counts come from the partition.
  const uint64_t total = static_cast<uint64_t>(rf_count) + dev_count;
  // Both counts come from the partition and may be garbage. For example, 0xFFFFFFFF and 2 sum to
  // 4294967297, which is rejected here instead of wrapping to 1.
  if (total > nvbackup_num) {
    NV_LOGE("%s: rf nv backup content insane!\n\n", kName);
    return kCorrupt;
  }
  // A total below the expected number is only logged; the checksum is still verified.
  if (total < nvbackup_num) {
    NV_LOGD("%s: /*******************************************************************/\n"
            "Caution: some rf or dev NV items inactive!\n"
            "/*******************************************************************/\n\n",
            kName);
    NV_LOGD("%s: cnv_check_rf:  real nv backup item num is = %d \n\n", kName, static_cast<int>(total));
  }

  uint16_t checksum = 0;
  if (nv_flat_content_crc(fd, rf_count, dev_count, &checksum) != 0) {
    // Without a checksum the backup cannot be vouched for: report the read
    // failure rather than anything that reads as intact.
    NV_LOGE("%s: CRC check nv backup content failed!\n\n", kName);
    return kRawFailed;
  }
  NV_LOGD("%s: rf_crc_val = %d!\n\n", kName, checksum);

  uint32_t stored = 0;
  if (nv_flat_read_word(fd, MODEM_RF_BKP_CRC_OFFSET, &stored) != 0) {
    NV_LOGE("%s: read_raw_to_nv rf nv crc checksum value failed!\n\n", kName);
    return kRawFailed;
  }
  if (NV_FLAT_WORD_UNSET(stored)) {
    // The first check after a backup records the checksum.
    NV_LOGD("%s: haven't write MODEM_RF_BKP crc value!\n\n", kName);
    uint8_t word[4];
    // The 16-bit checksum is stored as a little-endian 32-bit word, so its upper two bytes are
    // zero.
    nvio::StoreLe32(word, checksum);
    // The write is only staged inside the update, and Commit makes it durable. If the write fails,
    // the short-circuit skips Commit.
    if (nv_flat_write(fd, MODEM_RF_BKP_CRC_OFFSET, word, sizeof word, kName) != 0 || !update.Commit()) {
      NV_LOGE("%s: read_raw_to_nv rf nv crc checksum value failed!\n\n", kName);
      return kRawFailed;
    }
    return kIntact;
  }
  // The stored 32-bit word is compared with a 16-bit checksum. For example, 0x0001ABCD against
  // 0xABCD reads as corruption.
  if (stored != checksum) {
    NV_LOGE("%s: RF nv backup content corruption!\n\n", kName);
    return kCorrupt;
  }
  return kIntact;
}

}  // namespace

extern "C" {

int nv_check_rf_self(uint32_t *rf_count_out, uint32_t *dev_count_out) {
  static const char kName[] = "nv_check_rf_self";
  NV_LOGD("%s: start nv_check_rf_self!\n\n", kName);
  // Stays kNoPartition only when the partition cannot be opened.
  int result = kNoPartition;
  const int fd = qiro_open_partition(QIRO_DYC_NVBK);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", kName, QIRO_DYC_NVBK);
  } else {
    result = CheckFlatBackup(fd, rf_count_out, dev_count_out);
  }
  NV_LOGD("%s: end nv_check_rf_self!\n\n", kName);
  return result;
}

}  // extern "C"

