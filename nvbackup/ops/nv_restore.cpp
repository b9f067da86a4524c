// Whole-set restore of a backup partition into the modem's items.
#include "ops/nv_restore.h"

#include <algorithm>
#include <cstring>

#include "ops/whole_set_partition.h"
#include "store/hardware_match.h"
#include "store/nv_log.h"
#include "store/nv_records.h"
#include "store/partition_header.h"
#include "store/nv_restore_flags.h"
#include "store/partition_update.h"

namespace {

constexpr char kOp[] = "staticnv_restore_emmc";

// Scratch storage of the operation, process-wide: the head and payload of the
// record being restored.
static_nv_item_header g_item_head;
nv_item_type g_payload;

// Programs before versioning (prog_ver 0) kept NV 4953 in another byte order;
// this puts a payload of that layout into the current one.
void ReRangeXoCalibration(nv_item_type *item) {
  uint8_t old[43];
  memcpy(old, item->data, sizeof old);
  memcpy(item->data + 0, old + 8, 28);
  memcpy(item->data + 28, old + 0, 8);
  item->data[38] = old[42];
  memcpy(item->data + 39, old + 38, 4);
}

struct RestoreCounts {
  unsigned total = 0;    // records of this hardware
  unsigned written = 0;  // written to the modem (NV 550 also when refused)
  unsigned skipped = 0;  // inactive in the backup, or live value kept
};

// Writes the selected records of `records` to the modem. Returns 0, 51 when
// an item other than NV 550 was refused, or 47 when the modem's channel
// failed (the remaining records are not written).
int WriteSelectedItems(const uint8_t *records, const nv_partition_header &h, int mode, int prog_ver,
                       uint32_t payload_len, RestoreCounts *counts) {
  int result = 0;
  const bool re_range = h.prog_ver == 0 && prog_ver != h.prog_ver;
  const bool every_category = h.force_restore == 0xFF || mode == NV_RESTORE_MODE_ALL;
  for (int i = 0; i < h.number; ++i) {
    const uint8_t *record = records + static_cast<size_t>(i) * static_cast<size_t>(h.size);
    memcpy(&g_item_head, record, sizeof g_item_head);
    const uint32_t attr = g_item_head.attr;
    const uint32_t nv_id = g_item_head.nv_id;
    if (!hardware_matches(NV_ATTR_CAT(attr))) {
      NV_LOGD("%s: NV_%d hardware %s does not match this platform. \n", kOp, static_cast<int>(nv_id),
              "pig");
      continue;
    }
    ++counts->total;
    // Cleared first, so that nothing of the previous record can reach this one.
    memset(&g_payload, 0, sizeof g_payload);
    memcpy(&g_payload, record + NV_ITEM_HEADER_SIZE, payload_len);
    if (re_range && nv_id == NV_XO_FIELD_CALIBRATION_I) {
      NV_LOGD("%s: re-range 4953\n", kOp);
      ReRangeXoCalibration(&g_payload);
    }
    if (!every_category && (NV_ATTR_CAT(attr) & h.force_restore) == 0) continue;
    if (NV_ATTR_BACKUP(attr) != 0) {
      ++counts->skipped;
      continue;
    }
    const uint32_t len = std::min<uint32_t>(payload_len, NV_ATTR_SIZE(attr));
    if (handle_special_nv_before_write(nv_id, &g_payload, len)) {
      ++counts->skipped;
      continue;
    }
    const int status = nv_qiro_cmd_remote(NV_WRITE_F, nv_id, &g_payload, len);
    if (status == NV_DONE_S) {
      ++counts->written;
    } else if (status == NV_RPC_FAIL_S) {
      NV_LOGE("%s: Fatal error in RPC\n", kOp);
      return 47;
    } else {
      NV_LOGE("%s: Write (nv_id = %d) to EFS failed\n\n", kOp, static_cast<int>(nv_id));
      if (nv_id == NV_UE_IMEI_I) {
        ++counts->written;
      } else {
        result = 51;
      }
    }
  }
  return result;
}

// After a pass under a restore mask: clears the mask, counts the restore and
// regenerates the CRC. The header is rewritten only over content that passes
// its CRC, checked here when the caller did not ask for it at the start.
// `result` when that worked, else the failure.
int ClearRestoreMask(const nvops::WholeSetPartition &part, nvstore::PartitionUpdate &update,
                     const char *label, bool crc_checked, nv_partition_header *h, int result) {
  if (!crc_checked && nv_partition_crc_check(part.fd, part.bytes) != 1) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kOp, label);
    return 70;
  }
  h->force_restore = 0;
  // An erased counter (0xFFFFFFFF) starts again at 0.
  h->restore_t = static_cast<int32_t>(static_cast<uint32_t>(h->restore_t) + 1u);
  update.Plan(nvops::WholeSetRanges(*h, part, false));
  if (nv_partition_write_header(part.fd, h) != 0) return -1;
  if (nv_partition_crc_gen(part.fd, part.bytes) != 1 || !update.Commit()) return 41;
  return result;
}

}  // namespace

extern "C" {

int handle_special_nv_before_write(uint32_t nv_id, nv_item_type *payload, uint32_t len) {
  static const char kName[] = "handle_special_nv_before_write";
  if (payload == nullptr) return 0;
  if (nv_id != NV_PREF_MODE_I && nv_id != NV_XO_FIELD_CALIBRATION_I) return 0;
  len = std::min<uint32_t>(len, sizeof *payload);
  nv_item_type live;
  memset(&live, 0, sizeof live);
  memcpy(&live, payload, len);
  if (nv_id == NV_PREF_MODE_I) {
    NV_LOGD("%s: handle NV_PREF_MODE_I\n", kName);
    if (nv_qiro_cmd_remote(NV_READ_F, nv_id, &live, len) != NV_DONE_S) return 0;
    // Byte 0 is the instance index, bytes 1-2 the mode.
    const unsigned mode = live.data[1] | live.data[2] << 8;
    return mode == 13 || mode == 17 ? 1 : 0;
  }
  NV_LOGD("%s: handle NV_XO_FIELD_CALIBRATION_I\n", kName);
  if (nv_qiro_cmd_remote(NV_READ_F, nv_id, &live, len) == NV_DONE_S) {
    // The live calibration keeps these fields; the rest comes from the backup.
    memcpy(payload->data + 28, live.data + 28, 8);
    memcpy(payload->data + 39, live.data + 39, 4);
  }
  return 0;
}

int staticnv_restore_emmc(const char *label, int mode, int crc_check, int prog_ver) {
  if (label == nullptr) {
    NV_LOGE("%s: arguments error!\n", kOp);
    return 40;
  }
  NV_LOGD("%s: start nv restore, %s, %d, %d\n", kOp, label, mode, crc_check);

  nvops::WholeSetPartition part;
  if (const int rc = nvops::OpenWholeSetPartition(kOp, label, &part); rc != 0) return rc;
  nvstore::PartitionUpdate update(part.fd, kOp);
  if (crc_check != 0 && nv_partition_crc_check(part.fd, part.bytes) != 1) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kOp, label);
    return 70;
  }
  nv_partition_header h;
  if (nv_partition_read_header(part.fd, &h) != 0) {
    NV_LOGE("%s: read partition %s header failed!\n", kOp, label);
    return 45;
  }
  dump_nv_parti_header(&h);
  if (nvops::IsPartition(label, QIRO_STA_NVBK) && !header_main_version_check(&h)) return 48;
  if (h.version == NV_VERSION_INVALID) return 46;
  if (h.prog_ver != prog_ver && h.prog_ver != 0) return 71;

  // A restore under a mask that an earlier boot finished, but whose mask it
  // could not clear, is not run again: only its mask is cleared.
  const uint32_t fingerprint = h.force_restore != 0 ? nv_restore_fingerprint(part.fd, part.bytes, &h) : 0;
  if (nv_restore_recorded(label, fingerprint)) {
    NV_LOGE("%s: the restore of %s under mask %d was done at an earlier boot; it is not repeated, only its "
            "mask is cleared\n",
            kOp, label, h.force_restore);
    const int rc = ClearRestoreMask(part, update, label, crc_check != 0, &h, 0);
    if (rc == 0) nv_restore_record(label, 0);
    return rc;
  }

  int result = 0;
  RestoreCounts counts;
  std::unique_ptr<uint8_t[]> records;
  // The header comes from a raw partition: its records must lie inside it
  // before any of them is read.
  if (!nv_partition_header_fits(&h, part.bytes, kOp)) {
    result = -1;
  } else if (records = nvops::AllocateRecords(h); records == nullptr) {
    NV_LOGE("%s: no memory for %d records of %d bytes\n", kOp, h.number, h.size);
    result = -1;
  } else {
    result = static_nv_partition_read_nv(part.fd, records.get(), &h, 0, h.number);
  }
  if (result == 0) {
    // Each partition's records carry their own payload length, up to one
    // item buffer.
    const uint32_t payload_len = std::min(static_cast<uint32_t>(h.size) - NV_ITEM_HEADER_SIZE,
                                          static_cast<uint32_t>(sizeof g_payload));
    result = WriteSelectedItems(records.get(), h, mode, prog_ver, payload_len, &counts);
    if (result != 47) {
      NV_LOGD("%s: real_nv_num_hardware is = %d, all in parti %d\n", kOp,
              static_cast<int>(counts.total), h.number);
      if (h.force_restore != 0) {
        const int before = result;
        result = ClearRestoreMask(part, update, label, crc_check != 0, &h, result);
        if (result == before) {
          nv_restore_record(label, 0);
        } else if (nv_restore_record(label, fingerprint) == 0) {
          NV_LOGE("%s: the items of %s are restored but its mask could not be cleared; the next boot "
                  "only clears it\n",
                  kOp, label);
        } else {
          NV_LOGE("%s: the items of %s are restored but neither its mask could be cleared nor the restore "
                  "recorded; the next boot restores them again\n",
                  kOp, label);
        }
      }
    }
  }
  records.reset();
  if (counts.written != counts.total)
    nvops::LogCaution(kOp, "             Caution: some NV items are NOT restored                  \n");
  NV_LOGD("%s: end nv restore, %s, %d, %d\n", kOp, label, mode, crc_check);
  NV_LOGD("%s: end nv restore, write nv %u, skip %u, total %u\n", kOp, counts.written, counts.skipped,
          counts.total);
  return result;
}

}  // extern "C"
