// The status report of the restore switches and counters.
#include "store/nv_status.h"

#include <cstring>

#include <nv.h>

#include "qiro/sysroot.h"
#include "store/nv_data.h"
#include "store/nv_flat_layout.h"
#include "store/nv_log.h"
#include "store/partition_update.h"
#include "store/nv_raw_io.h"
#include "store/nv_types.h"
#include "store/partition_table.h"

namespace {

constexpr uint32_t kNvDataItem = 2497;  // its payload is the nv_data record

// Fills the record's counter copies from the partition's counter words.
int CountersFromPartition(const char *op, nv_data *d) {
  const int fd = qiro_open_partition(QIRO_DYC_NVBK);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", op, QIRO_DYC_NVBK);
    return 57;
  }
  uint32_t rf = 0;
  uint32_t sta = 0;
  const nvstore::PartitionReadLock lock(fd, op);
  if (nv_flat_read_word(fd, NV_RF_RESTORE_COUNTER_OFFSET, &rf) != 0 ||
      nv_flat_read_word(fd, NV_STATIC_RESTORE_COUNTER_OFFSET, &sta) != 0) {
    NV_LOGE("%s: read_raw_to_nv message failed!\n\n", op);
    return 58;
  }
  d->rf_restore_times = rf;
  d->static_restore_times = static_cast<uint16_t>(sta);
  return 0;
}

}  // namespace

extern "C" {

int get_nv_status_eng(void) {
  static const char kName[] = "get_nv_status_eng";
  NV_LOGD("%s: start get_nv_status_eng!\n\n", kName);
  nv_item_type item;
  memset(&item, 0, sizeof item);
  int result = 0;
  const int status = nv_cmd_remote(NV_READ_F, kNvDataItem, &item);
  if (status != NV_DONE_S) {
    if (status != NV_NOTACTIVE_S) NV_LOGD("%s: rpc read nv flag failed!\n\n", kName);
    result = -1;
  } else {
    static_assert(sizeof(nv_data) <= sizeof item.data, "nv_data fits the item buffer");
    nv_data d;
    memcpy(&d, item.data, sizeof d);
    if (d.rf_restore_times == 0 || d.static_restore_times == 0) result = CountersFromPartition(kName, &d);
    // A failed append is logged by the writer and does not change the result.
    if (result == 0) write_data_to_file(NV_STATUS_FILE, &d, NV_STATUS_RECORD_SIZE);
  }
  NV_LOGD("%s: end get_nv_status_eng!\n\n", kName);
  return result;
}

}  // extern "C"
