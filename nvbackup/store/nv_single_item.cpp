// Backup, restore and check of one flat record against the modem.
#include "store/nv_single_item.h"

#include <unistd.h>

#include <cstring>

#include <nv.h>

#include "store/nv_fd_io.h"
#include "store/nv_flat_layout.h"
#include "store/nv_inactive_list.h"
#include "store/nv_item_ids.h"
#include "store/nv_log.h"
#include "store/nv_raw_io.h"

namespace {

constexpr int kOk = 0;
constexpr int kModemFailed = 51;
constexpr int kInactive = 52;
constexpr int kRawFailed = 58;

// The IMEI item, and the item whose inactivity says the modem lost its identity.

// Reads the id word of the flat record at the current position.
bool ReadRecordId(int fd, uint32_t *nv_id) {
  uint8_t word[4];
  if (read_raw_to_nv(fd, word, sizeof word) != 0) return false;
  *nv_id = nvio::LoadLe32(word);
  return true;
}

bool SkipPayload(int fd) { return lseek(fd, NV_ITEM_TYPE_SIZE, SEEK_CUR) >= 0; }

// The common part of the two checks: the live item must be active.
int CheckActive(const char *op, uint32_t nv_id) {
  nv_item_type live;
  memset(&live, 0, sizeof live);
  const int status = nv_cmd_remote(NV_READ_F, nv_id, &live);
  if (status == NV_DONE_S) return kOk;
  if (status == NV_NOTACTIVE_S) {
    NV_LOGE("%s: nv is inactive(nv_id = %d)\n\n", op, static_cast<int>(nv_id));
    nv_inactive_list_append(nv_id);
    return kInactive;
  }
  NV_LOGE("%s: rpc read NV item (nv_id = %d) failed!\n\n", op, static_cast<int>(nv_id));
  return kModemFailed;
}

}  // namespace

extern "C" {

int single_nv_bak(int fd, uint32_t nv_id) {
  static const char kName[] = "single_nv_bak";
  nv_item_type item;
  memset(&item, 0, sizeof item);
  const int status = nv_cmd_remote(NV_READ_F, nv_id, &item);
  if (status == NV_NOTACTIVE_S) {
    NV_LOGE("%s: WARRING: nv (%d) has not been written yet!\n\n", kName, static_cast<int>(nv_id));
    return kInactive;
  }
  if (status != NV_DONE_S) {
    NV_LOGE("%s: rpc read NV item (nv_id = %d) failed!\n\n", kName, static_cast<int>(nv_id));
    return kModemFailed;
  }
  // The id word and the payload are one flat record, written as one.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  uint8_t record[NV_FLAT_RECORD_SIZE];
  nvio::StoreLe32(record, nv_id);
  memcpy(record + 4, item.data, sizeof item.data);
  if (at < 0 || nv_flat_write(fd, static_cast<uint64_t>(at), record, sizeof record, kName) != 0) {
    NV_LOGE("%s: write_raw_nv head message (nv_id = %d) failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  return kOk;
}

int single_nv_restore(int fd) {
  static const char kName[] = "single_nv_restore";
  uint32_t nv_id = 0;
  if (!ReadRecordId(fd, &nv_id)) {
    NV_LOGE("%s: read_raw_nv head message (nv_id = %d) failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  nv_item_type item;
  if (nv_id == NV_UE_IMEI_I) {
    // The IMEI is only put back on a modem that has lost its identity, which
    // item 2500 being inactive tells.
    memset(&item, 0, sizeof item);
    const int status = nv_cmd_remote(NV_READ_F, NV_IMEI_GATE_I, &item);
    if (status == NV_DONE_S) {
      NV_LOGD("%s: skip NV NV_UE_IMEI_I!\n\n", kName);
      return SkipPayload(fd) ? kOk : kRawFailed;
    }
    if (status != NV_NOTACTIVE_S) {
      NV_LOGE("%s: read nv = %d failed!\n\n", kName, static_cast<int>(NV_IMEI_GATE_I));
      return kModemFailed;
    }
  }
  if (read_raw_to_nv(fd, item.data, sizeof item.data) != 0) {
    NV_LOGE("%s: read_raw_nv content (nv_id = %d)  failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  if (nv_cmd_remote(NV_WRITE_F, nv_id, &item) != NV_DONE_S) {
    NV_LOGE("%s: Write (nv_id = %d) to EFS failed\n\n", kName, static_cast<int>(nv_id));
    return kModemFailed;
  }
  return kOk;
}

int single_nv_check_dynamic(int fd, uint32_t *nv_id_out) {
  static const char kName[] = "single_nv_check_dynamic";
  uint32_t nv_id = 0;
  if (!ReadRecordId(fd, &nv_id)) {
    NV_LOGE("%s: read_raw_nv head message (nv_id = %d) failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  if (nv_id_out != nullptr) *nv_id_out = nv_id;
  if (!SkipPayload(fd)) return kRawFailed;
  return CheckActive(kName, nv_id);
}

int single_nv_check(int fd, uint32_t *nv_id_out) {
  static const char kName[] = "single_nv_check";
  uint32_t nv_id = 0;
  if (!ReadRecordId(fd, &nv_id)) {
    NV_LOGE("%s: read_raw_nv head message (nv_id = %d) failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  if (nv_id_out != nullptr) *nv_id_out = nv_id;
  nv_item_type stored;
  if (read_raw_to_nv(fd, stored.data, sizeof stored.data) != 0) {
    NV_LOGE("%s: read_raw_nv content (nv_id = %d)  failed!\n\n", kName, static_cast<int>(nv_id));
    return kRawFailed;
  }
  return CheckActive(kName, nv_id);
}

int nv_cmp(void) { return 0; }

}  // extern "C"
