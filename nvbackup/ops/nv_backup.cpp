// Whole-set backup of a backup partition from the modem's live items.
#include "ops/nv_backup.h"

#include <nv.h>

#include <algorithm>
#include <cstring>

#include "ops/whole_set_partition.h"
#include "store/hardware_match.h"
#include "store/nv_log.h"
#include "store/nv_records.h"
#include "store/partition_header.h"
#include "store/partition_update.h"

namespace {

constexpr char kOp[] = "nv_backup_emmc";

// Scratch storage of the operation, process-wide: the item value as the modem
// returns it and the head of the record being backed up.
nv_item_type g_value;
static_nv_item_header g_item_head;

// The next backup sequence number: the low byte of the version runs 0 to 0xFE
// and then starts again at 0; the upper 24 bits stay. A dynamic partition
// that was never backed up starts at 0.
uint32_t NextVersion(uint32_t version, bool dynamic) {
  if (dynamic && version == NV_VERSION_INVALID) return 0;
  const uint32_t seq = version & 0xFFu;
  return (version & ~0xFFu) | (seq >= 0xFEu ? 0u : seq + 1u);
}

struct ReadCounts {
  int hardware = 0;  // records of this hardware
  int read = 0;      // of those, read from the modem
};

// Reads every record of this hardware from the modem into `records`. 0, or
// 47 when the modem's channel failed (the block is then partly updated and
// must not be written).
int ReadLiveItems(uint8_t *records, const nv_partition_header &h, ReadCounts *counts) {
  // A fitting header's payload is at most the 411 bytes of an item.
  const size_t copy = std::min(static_cast<size_t>(h.size) - NV_ITEM_HEADER_SIZE, sizeof g_value);
  for (int i = 0; i < h.number; ++i) {
    uint8_t *record = records + static_cast<size_t>(i) * static_cast<size_t>(h.size);
    memcpy(&g_item_head, record, sizeof g_item_head);
    const uint32_t attr = g_item_head.attr;
    const uint32_t nv_id = g_item_head.nv_id;
    if (!hardware_matches(NV_ATTR_CAT(attr))) {
      NV_LOGD("%s: NV_%d hardware %s does not match this platform.\n", kOp, static_cast<int>(nv_id),
              "pig");
      continue;
    }
    ++counts->hardware;
    // Bytes the modem does not return keep their backup values.
    memset(&g_value, 0, sizeof g_value);
    memcpy(&g_value, record + NV_ITEM_HEADER_SIZE, copy);
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(NV_ATTR_SIZE(attr), copy));
    const int status = nv_qiro_cmd_remote(NV_READ_F, nv_id, &g_value, len);
    if (status == NV_DONE_S) {
      ++counts->read;
      g_item_head.attr = NV_ATTR(NV_ATTR_CAT(attr), NV_ATTR_SIZE(attr), 0);
      memcpy(record, &g_item_head, sizeof g_item_head);
      memcpy(record + NV_ITEM_HEADER_SIZE, &g_value, copy);  // the whole payload
    } else if (status == NV_RPC_FAIL_S) {
      NV_LOGE("%s: Fatal error in RPC\n", kOp);
      return 47;
    } else {
      NV_LOGE("%s: Read (nv_id = %d) to EFS failed.\n", kOp, static_cast<int>(nv_id));
      g_item_head.attr = NV_ATTR(NV_ATTR_CAT(attr), NV_ATTR_SIZE(attr), 0xFF);
      memcpy(record, &g_item_head, sizeof g_item_head);
    }
  }
  return 0;
}

}  // namespace

extern "C" int nv_backup_emmc(int /*unused*/, const char *label, int force, int prog_ver) {
  if (label == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kOp);
    return 40;
  }
  NV_LOGD("%s: start nv backup %s!\n", kOp, label);

  nvops::WholeSetPartition part;
  if (const int rc = nvops::OpenWholeSetPartition(kOp, label, &part); rc != 0) return rc;
  nvstore::PartitionUpdate update(part.fd, kOp);
  if (nv_partition_crc_check(part.fd, part.bytes) != 1) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kOp, label);
    return 70;
  }
  nv_partition_header h;
  if (nv_partition_read_header(part.fd, &h) != 0) {
    NV_LOGE("%s: read partition %s header failed!\n", kOp, label);
    return 45;
  }
  const bool dynamic = nvops::IsPartition(label, QIRO_DYC_NVBK);
  if (nvops::IsPartition(label, QIRO_STA_NVBK) && !header_main_version_check(&h)) return 48;
  if (force == 0 && h.version != NV_VERSION_INVALID) {
    NV_LOGE("%s: partion %s has valid backup data!\n", kOp, label);
    return 0;
  }
  if (prog_ver != h.prog_ver) h.prog_ver = static_cast<uint8_t>(prog_ver);
  dump_nv_parti_header(&h);

  // The header comes from a raw partition: its records must lie inside it
  // before any of them is read.
  if (!nv_partition_header_fits(&h, part.bytes, kOp)) return 43;
  std::unique_ptr<uint8_t[]> records = nvops::AllocateRecords(h);
  if (records == nullptr) {
    NV_LOGE("%s: no memory for %d records of %d bytes\n", kOp, h.number, h.size);
    return 43;
  }
  if (nv_partition_read_nv(part.fd, records.get(), &h, 0, h.number) != 0) return 43;

  ReadCounts counts;
  if (const int rc = ReadLiveItems(records.get(), h, &counts); rc != 0) return rc;
  NV_LOGD("%s: real_nv_num_hardware is = %d, all in parti %d\n", kOp, counts.hardware, h.number);
  if (counts.read < counts.hardware) {
    nvops::LogCaution(kOp, "             Caution: some NV items inactive!                         \n");
    NV_LOGE("%s: real nv bakcp item num is = %d\n", kOp, counts.read);
  }
  if (counts.read == 0) return 52;

  h.version = NextVersion(h.version, dynamic);
  h.force_backup = 0;
  dump_nv_parti_header(&h);
  update.Plan(nvops::WholeSetRanges(h, part, true));
  if (nv_partition_write_header(part.fd, &h) != 0) return 44;
  if (nv_partition_write_nv(part.fd, records.get(), &h, 0, h.number) != 0) return 42;
  if (nv_partition_crc_gen(part.fd, part.bytes) != 1 || !update.Commit()) return 41;
  return 0;
}
