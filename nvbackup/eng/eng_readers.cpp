// The two engineering operations that read a file back after their command:
// the RF check entries and the restore status record. Both decode the file's
// little-endian fields themselves and never read more than their record.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eng/eng_channel.h"
#include "eng/eng_operations.h"
#include "eng/eng_result_file.h"
#include "store/nv_data.h"
#include "store/nv_log.h"
#include "store/nv_status.h"

namespace {

// Room for the most entries a caller's array holds; a longer file is refused and deleted by
// eng_read_result_file, leaving `length` at 0.
constexpr size_t kRfCheckBytes = ENG_RF_CHECK_MAX_ENTRIES * ENG_RF_CHECK_ENTRY_SIZE;

// Where the four values sit in the status record, the head of nv_data.
constexpr size_t kRfSwitchAt = offsetof(nv_data, RfRestoreSwitch);
constexpr size_t kRfTimesAt = offsetof(nv_data, rf_restore_times);
constexpr size_t kStaticSwitchAt = offsetof(nv_data, StaRestoreSwitch);
constexpr size_t kStaticTimesAt = offsetof(nv_data, static_restore_times);
// The last value is read as 16 bits, so the record must reach two bytes past its offset.
static_assert(kStaticTimesAt + 2 <= NV_STATUS_RECORD_SIZE, "the values lie in the record");

// Decodes little-endian independent of host byte order, e.g. bytes 0A 00 00 00 give 10.
uint32_t U32At(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16At(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

extern "C" {

int eng_rf_nv_check(eng_rf_check_entry *entries, int *count) {
  if (entries == nullptr || count == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", __func__);
    return -1;
  }
  NV_LOGD("%s: start eng_rf_nv_check!\n\n", __func__);
  // The command's result is what the function returns; the file is read whatever it was.
  const int r = eng_qiro_nv_backup("2", nullptr);

  unsigned char raw[kRfCheckBytes] = {0};
  int length = 0;
  // The return value is not checked: on any failure `length` stays 0, so no entries are filled.
  eng_read_result_file(ENG_RF_CHECK_FILE, raw, sizeof raw, &length);
  // A partial trailing entry is dropped; with 8-byte entries, 20 bytes give 2.
  const int n = length / ENG_RF_CHECK_ENTRY_SIZE;
  // Clears every slot, so `entries` must hold ENG_RF_CHECK_MAX_ENTRIES items.
  memset(entries, 0, ENG_RF_CHECK_MAX_ENTRIES * sizeof *entries);
  for (int i = 0; i < n; ++i) {
    entries[i].nv_id = U32At(raw + i * ENG_RF_CHECK_ENTRY_SIZE);
    entries[i].status = U32At(raw + i * ENG_RF_CHECK_ENTRY_SIZE + 4);
  }
  *count = n;
  NV_LOGD("%s: check_result_arr_size = %d\n\n", __func__, n);
  for (int i = 0; i < n; ++i) {
    NV_LOGD("%s: check_result_arr[%d]:id = %d \n", __func__, i,
            static_cast<int>(entries[i].nv_id));
    NV_LOGD("%s: status = %d\n\n", __func__, static_cast<int>(entries[i].status));
  }
  NV_LOGD("%s: end eng_rf_nv_check!\n\n", __func__);
  return r;
}

void eng_get_status(int *status) {
  if (status == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", __func__);
    return;
  }
  // The command's result is ignored; the values come only from the status file.
  eng_qiro_nv_backup("10", nullptr);
  eng_read_status_file(status);
}

void eng_read_status_file(int *status) {
  if (status == nullptr) return;
  unsigned char record[NV_STATUS_RECORD_SIZE] = {0};
  int length = 0;
  // On failure `record` stays zero-filled, so all four values are 0.
  eng_read_newest_record(NV_STATUS_FILE, record, sizeof record, &length);
  // Output order is RF switch, static switch, RF times, static times, which is not the record's
  // field order.
  status[0] = static_cast<int>(U32At(record + kRfSwitchAt));
  status[1] = U16At(record + kStaticSwitchAt);
  status[2] = static_cast<int>(U32At(record + kRfTimesAt));
  status[3] = U16At(record + kStaticTimesAt);
}

}  // extern "C"
