// Counting static and RF restores in the dynamic partition.
#include "store/nv_restore_counters.h"

#include <unistd.h>

#include "store/nv_efs_sync.h"
#include "store/nv_fd_io.h"
#include "store/nv_flat_layout.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

constexpr int kBadArgument = 40;
constexpr int kNoPartition = 57;
constexpr int kRawFailed = 58;

// Advances the counter word at `offset`: a counter never written (0 or
// 0xFFFFFFFF) becomes 1. On success `fd` and the new value are returned.
int AdvanceCounter(const char *op, uint32_t offset, int *fd_out, uint32_t *value_out) {
  const int fd = qiro_open_partition(QIRO_DYC_NVBK);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", op, QIRO_DYC_NVBK);
    return kNoPartition;
  }
  // Held from the read of the counter to the durable write of the next value.
  nvstore::PartitionUpdate update(fd, op);
  uint32_t old = 0;
  if (nv_flat_read_word(fd, offset, &old) != 0) {
    NV_LOGE("%s: read_raw_to_nv message failed!\n\n", op);
    return kRawFailed;
  }
  uint32_t next = old + 1;
  if (NV_FLAT_WORD_UNSET(old)) {
    NV_LOGD("%s: haven't restored once!\n\n", op);
    next = 1;
  }
  NV_LOGD("%s: handle_restore_times = %d!\n\n", op, static_cast<int>(next));
  uint8_t word[4];
  nvio::StoreLe32(word, next);
  if (nv_flat_write(fd, offset, word, sizeof word, op) != 0 || !update.Commit()) {
    NV_LOGE("%s: write_nv_to_raw message failed!\n\n", op);
    return kRawFailed;
  }
  *fd_out = fd;
  *value_out = next;
  return 0;
}

}  // namespace

extern "C" {

int staticnv_restore_times(nv_data *d, int just_restored) {
  static const char kName[] = "staticnv_restore_times";
  if (d == nullptr) return kBadArgument;
  NV_LOGD("%s: start handle_staticnv_restore_times!\n\n", kName);
  int result = 0;
  if (d->static_restore_state == STATIC_RESTORE_STATE_DONE) {
    NV_LOGD("%s: you have just restored static nv!\n\n", kName);
    just_restored = 1;
    // Make the restored items durable before they are counted.
    apps_efs_sync();
    apps_efs_sync();
    apps_efs_sync_no_wait();
    d->static_restore_state = 0;
    int fd = -1;
    uint32_t count = 0;
    result = AdvanceCounter(kName, NV_STATIC_RESTORE_COUNTER_OFFSET, &fd, &count);
    // The counter is durable once AdvanceCounter returns.
    if (result == 0) d->static_restore_times = static_cast<uint16_t>(count);
  }
  (void)just_restored;
  NV_LOGD("%s: end handle_staticnv_restore_times!\n\n", kName);
  return result;
}

int rfnv_restore_times(nv_data *d) {
  static const char kName[] = "rfnv_restore_times";
  if (d == nullptr) return kBadArgument;
  NV_LOGD("%s: start handle_rfnv_restore_times!\n\n", kName);
  int fd = -1;
  uint32_t count = 0;
  const int result = AdvanceCounter(kName, NV_RF_RESTORE_COUNTER_OFFSET, &fd, &count);
  if (result == 0) d->rf_restore_times = count;
  NV_LOGD("%s: end handle_rfnv_restore_times!\n\n", kName);
  return result;
}

}  // extern "C"
