// The boot flow of nvbkd, in its fixed order: open the handshake device, wait
// for the modem's RPC service, read the switches, tell the modem we restore,
// decide, restore dynamic then static, let the modem go ahead, write the
// product version, back up.
#include "service/boot_flow.h"

#include <cutils/properties.h>
#include <nv.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ops/nv_backup.h"
#include "service/bounded_property.h"
#include "ops/nv_restore.h"
#include "store/nv_restore_flags.h"
#include "store/partition_table.h"
#include "store/partition_update.h"
#include "service/service_waits.h"
#include "service/smem_handshake.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"

namespace {

constexpr char kMain[] = "main";
// A dynamic restore that returns this value keeps the static restore from running in the same
// boot.
constexpr int kRpcFatal = 47;
// A force_backup byte of this value, with the boot backup switch on, cancels the restore that the
// header or the restore switch asked for, so the partition is only backed up.
constexpr int kForceBackupSuppressesRestore = 15;
// Restore modes passed to staticnv_restore_emmc: kModeAll when the restore switch forces the
// restore, kModeMasked when the header asks for it.
constexpr int kModeAll = 2;
constexpr int kModeMasked = 3;

// The defaults mean no restore and no backup. A partition that fails its CRC or header check keeps
// them, and so do both partitions when the restoring handshake write fails.
struct PartitionDecision {
  int restore = 0;  // restore this partition (nonzero = yes)
  int backup = 0;   // the header's force_backup byte
  int mode = kModeMasked;
};

// A partition that the boot restores and then backs up is written once: the
// restore's mask clear and the backup join one update, committed after the
// backup. `fingerprint` records the restore should that commit fail.
struct JoinedUpdate {
  std::unique_ptr<nvstore::PartitionUpdate> update;
  const char *label = nullptr;
  uint32_t fingerprint = 0;
};

// Joins only when the backup switch is on, the partition will be restored, its header asks for a
// backup and the partition opens. Otherwise the result holds no update and CommitJoined skips it.
JoinedUpdate JoinRestoreAndBackup(const char *label, const PartitionDecision &d, bool backup_switch) {
  JoinedUpdate j;
  const int fd = qiro_open_partition(label);
  if (!backup_switch || d.restore == 0 || d.backup == 0 || fd < 0) return j;
  nv_partition_header h;
  // The fingerprint covers the whole partition, its sector count times SECTOR_SIZE. It is taken
  // only when the header reads and its force_restore byte is set.
  if (nv_partition_read_header(fd, &h) == 0 && h.force_restore != 0)
    j.fingerprint = nv_restore_fingerprint(fd, static_cast<uint32_t>(qiro_get_partition_size(label, fd)) * SECTOR_SIZE, &h);
  j.label = label;
  // Made before run_boot_flow starts the restores, and committed only in CommitJoined after the
  // backups.
  j.update = std::make_unique<nvstore::PartitionUpdate>(fd, kMain);
  return j;
}

// Commits a joined update; a failure is the boot's status when it had none.
void CommitJoined(JoinedUpdate &j, int *status) {
  if (j.update == nullptr) return;
  if (!j.update->Commit()) {
    // An earlier nonzero status, such as a failed backup, is kept; 41 is reported only when the
    // boot had none.
    if (*status == 0) *status = 41;
    if (j.fingerprint != 0 && nv_restore_record(j.label, j.fingerprint) == 0)
      NV_LOGE("%s: %s was restored but neither its mask clear nor its backup could be written; the next "
              "boot only clears the mask\n",
              kMain, j.label);
  }
  j.update.reset();
}

}  // namespace

// The first failed call waits short_wait; each later one waits long_wait and logs its count. Three
// failures wait short, long, long and log retries 2 and 3.
void wait_for_nv_rpc() {
  int retry = 0;
  while (nv_null() == 0) {
    ++retry;
    if (retry <= 1) {
      service_sleep(service_waits().short_wait);
    } else {
      NV_LOGE("%s: NV RPC calls are not working! retrying... %d\n", kMain, retry);
      service_sleep(service_waits().long_wait);
    }
  }
}

namespace {

// A partition that fails its CRC or header check keeps the defaults. Otherwise the header's
// restore byte decides, unless the restore switch forces a restore in kModeAll. The program
// version byte plays no part here.
PartitionDecision DecideDynamic(const ServiceState &state) {
  PartitionDecision d;
  uint8_t restore = 0, prog_ver = 0, backup = 0;
  if (!nv_partition_crc_check_helper(QIRO_DYC_NVBK)) return d;
  if (!check_header_info(QIRO_DYC_NVBK, &restore, &prog_ver, &backup)) return d;
  d.restore = restore;
  d.backup = backup;
  if (state.boot_restore_switch) {
    d.restore = 1;
    d.mode = kModeAll;
  }
  if (d.backup == kForceBackupSuppressesRestore && state.boot_backup_switch) d.restore = 0;
  return d;
}

PartitionDecision DecideStatic(const ServiceState &state) {
  PartitionDecision d;
  uint8_t restore = 0, prog_ver = 0, backup = 0;
  if (!nv_partition_crc_check_helper(QIRO_STA_NVBK)) return d;
  if (!check_header_info(QIRO_STA_NVBK, &restore, &prog_ver, &backup)) return d;
  d.backup = backup;
  // Unlike the dynamic partition, a program version other than 1 rules out the restore even when
  // the restore switch is on.
  if (prog_ver != 1) {
    d.restore = 0;
  } else if (state.boot_restore_switch) {
    d.restore = 1;
    d.mode = kModeAll;
  } else {
    d.restore = restore;
  }
  if (d.backup == kForceBackupSuppressesRestore && state.boot_backup_switch) d.restore = 0;
  return d;
}

}  // namespace

// Only the first character counts: "13" acts as "1". Any other character, or an empty value,
// leaves both switches as they were.
void apply_boot_switches(const char *value, ServiceState &state) {
  switch (value[0]) {
    case '0': state.boot_restore_switch = 0; state.boot_backup_switch = 0; break;
    case '1': state.boot_restore_switch = 1; state.boot_backup_switch = 1; break;
    case '2': state.boot_restore_switch = 0; state.boot_backup_switch = 1; break;
    case '3': state.boot_restore_switch = 1; state.boot_backup_switch = 0; break;
    default: break;
  }
}

void write_version() {
  static const char kName[] = "write_version";
  char date[kServicePropertyBuffer];
  char hw[kServicePropertyBuffer];
  read_service_property(kName, "ro.build.date.Ymd", date, "");
  read_service_property(kName, "ro.build.id.hardware", hw, "");
  if (hw[0] == '\0') {
    NV_LOGE("%s: read HardVersion from %s failed!\n\n", kName, "ro.build.id.hardware");
    return;
  }
  // A date longer than three characters loses its first two. "20130412" with "HW1" gives
  // "HW1130412", while "123" is kept whole and gives "HW1123".
  const char *date_part = strlen(date) > 3 ? date + 2 : date;
  const size_t length = strlen(date_part) + strlen(hw) + 2;
  std::unique_ptr<char, decltype(&free)> buf_vb(static_cast<char *>(calloc(length, 1)), free);
  if (!buf_vb) {
    NV_LOGE("%s: malloc buf_vb failed!\n\n", kName);
    return;
  }
  snprintf(buf_vb.get(), length, "%s%s", hw, date_part);
  NV_LOGD("%s: buf_vb = %s!\n\n", kName, buf_vb.get());

  nv_item_type item;
  memset(&item, 0, sizeof item);
  const int read_status = nv_cmd_remote(NV_READ_F, PRODUCT_VERSION_NV_ID, &item);
  // Terminated here so that the comparison cannot run past the item; a failed read always leads to
  // a write.
  item.data[sizeof item.data - 1] = '\0';
  if (read_status == 0 && strcmp(reinterpret_cast<const char *>(item.data), buf_vb.get()) == 0) {
    NV_LOGD("%s: don't need to write product version!\n\n", kName);
    return;
  }
  // The version fits the item's 128 bytes: hw and date are at most 31 characters each.
  memset(item.data, 0, 128);
  memcpy(item.data, buf_vb.get(), strlen(buf_vb.get()) + 1);
  if (nv_cmd_remote(NV_WRITE_F, PRODUCT_VERSION_NV_ID, &item) != 0)
    NV_LOGE("%s: write pruduct version to NV(id = %d) failed!\n\n", kName, PRODUCT_VERSION_NV_ID);
}

int run_boot_flow(ServiceState &state) {
  const int smem_fd = smem_open_normal();
  wait_for_nv_rpc();

  char value[PROPERTY_VALUE_MAX] = {0};
  // When the property is unset it reads "1", which turns both switches on.
  property_get(kForceRestoreProperty, value, "1");
  NV_LOGD("%s: nvbackup force restore = %s!\n", kMain, value);
  apply_boot_switches(value, state);

  PartitionDecision dyn, sta;
  JoinedUpdate dyn_update, sta_update;
  // When the restoring word cannot be written, no decision is made and nothing is restored, backed
  // up or joined, but the product version is still written.
  if (smem_write_restoring(smem_fd, state)) {
    // The decisions and the restores they lead to see one state of each
    // partition: no update of another process commits in between.
    const nvstore::PartitionReadLock dyn_lock(qiro_open_partition(QIRO_DYC_NVBK), kMain);
    const nvstore::PartitionReadLock sta_lock(qiro_open_partition(QIRO_STA_NVBK), kMain);
    dyn = DecideDynamic(state);
    sta = DecideStatic(state);
    NV_LOGD("%s:  check restore flag, sta_res_f: %d, dyn_res_f: %d\n", kMain, sta.restore, dyn.restore);
    NV_LOGD("%s:  check backup flag, sta_backup_f: %d, dyn_backup_f: %d\n", kMain, sta.backup, dyn.backup);
    // Joined before the restores run, so the restore's mask clear can go into the backup's update.
    dyn_update = JoinRestoreAndBackup(QIRO_DYC_NVBK, dyn, state.boot_backup_switch != 0);
    sta_update = JoinRestoreAndBackup(QIRO_STA_NVBK, sta, state.boot_backup_switch != 0);
    int dyn_result = 0;
    if (dyn.restore) {
      dyn_result = staticnv_restore_emmc(QIRO_DYC_NVBK, dyn.mode, 0, 1);
      NV_LOGD("%s:  dynamic nv restore return %d\n", kMain, dyn_result);
    }
    if (sta.restore && dyn_result != kRpcFatal) {
      const int r = staticnv_restore_emmc(QIRO_STA_NVBK, sta.mode, 0, 1);
      NV_LOGD("%s:  static nv restore return %d\n", kMain, r);
    }
    smem_write_goahead(smem_fd, state);
  }

  write_version();

  // Static is backed up before dynamic, so when both run, the dynamic result is the one returned.
  int status = 0;
  if (state.boot_backup_switch) {
    if (sta.backup) {
      NV_LOGD("%s: backup static nv after bootup.\n", kMain);
      status = nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1);
    }
    if (dyn.backup) {
      NV_LOGD("%s: backup dynamic nv after bootup.\n", kMain);
      status = nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1);
    }
  }
  // Commits come after both backups; a failed commit becomes the status only if no backup failed.
  CommitJoined(sta_update, &status);
  CommitJoined(dyn_update, &status);
  return status;
}
