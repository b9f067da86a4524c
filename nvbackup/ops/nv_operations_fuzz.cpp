// Fuzz target: whole-set backup, restore and compare run against a fuzzed
// backup partition, with the modem simulated in this process.
//
// Input: a few bytes of setup (which partition, the hardware family, the
// operations and their arguments, the modem's items and faults), then the
// partition's bytes. With the reseal flag the partition's last two bytes
// are set to the container CRC, so that the fuzzer reaches what lies past
// the CRC check. Checks what the operations promise about what they leave
// alone: a compare changes neither the partition nor the modem, a backup
// that fails early leaves the partition as it was, and a backup that
// succeeded leaves a partition that passes its CRC.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "item_size.h"
#include "ops/nv_backup.h"
#include "ops/nv_compare.h"
#include "ops/nv_restore.h"
#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "qiro/fuzz/in_process_modem.h"
#include "store/crc.h"
#include "store/hardware_match.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"

namespace {

using qiro::fuzz::FuzzInput;
using qiro::fuzz::InProcessModem;
using qiro::fuzz::MemFile;

constexpr int kProgVer = 1;  // as the service passes it
// Statuses a failing item call answers with: the defined ones and one that
// is not.
constexpr int kStatuses[] = {NV_NOTACTIVE_S, NV_BADPARM_S, NV_FAIL_S, NV_RPC_FAIL_S, 3};
// Bounds the partition: the CRC check reads all of it on every operation.
constexpr uint32_t kMaxSectors = 64;

InProcessModem *g_modem = nullptr;

std::vector<uint8_t> Image(int fd, uint32_t bytes) {
  std::vector<uint8_t> out(bytes);
  if (pread(fd, out.data(), bytes, 0) != static_cast<ssize_t>(bytes)) std::abort();
  return out;
}

// The modem holds the values the partition keeps, as after a backup, for
// records the input picks: compares then find equal items, restores write
// over live ones.
void SeedItemsFromRecords(const std::vector<uint8_t> &image, uint8_t pick) {
  nv_partition_header h;
  if (image.size() < sizeof h) return;
  std::memcpy(&h, image.data(), sizeof h);
  if (h.number <= 0 || h.size < 8 || h.start_offset < 0) return;
  for (int32_t i = 0; i < h.number && i < 64; ++i) {
    const uint64_t at = static_cast<uint64_t>(h.start_offset) + static_cast<uint64_t>(i) * h.size;
    if (at + 8 > image.size()) return;
    if (((pick >> (i % 8)) & 1) == 0) continue;
    static_nv_item_header head;
    std::memcpy(&head, image.data() + at, sizeof head);
    const size_t len = std::min<uint64_t>({static_cast<uint64_t>(h.size) - 8, NV_ITEM_TYPE_SIZE,
                                           image.size() - at - 8});
    g_modem->SetItem(head.nv_id, std::vector<uint8_t>(image.begin() + static_cast<ptrdiff_t>(at + 8),
                                                      image.begin() + static_cast<ptrdiff_t>(at + 8 + len)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  g_modem = &InProcessModem::Serve(&qirosim::StoredItemSize);
  hardware_matches(0x10);  // reads the family once; each run then sets its own
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  const bool reseal = flags & 1;
  const int entry = (flags >> 1) & 1;  // 0 dynamic, 1 static
  hardware_code = 1 + ((flags >> 2) & 3) % 3;
  const uint8_t ops = in.U8();          // three 2-bit operation codes
  const uint8_t args = in.U8();         // crc_check, force, restore mode
  const uint8_t seed_pick = in.U8();    // records whose value the modem holds
  const uint32_t extra_items = in.Range(0, 4);
  const uint32_t faults = in.Range(0, 4);

  g_modem->Reset();
  g_modem->SetNullAnswers((flags & 0x80) == 0);
  for (uint32_t i = 0; i < extra_items; ++i) {
    const uint32_t nv_id = in.U16();
    g_modem->SetItem(nv_id, in.Bytes(in.Range(0, NV_ITEM_TYPE_SIZE)));
  }
  for (uint32_t i = 0; i < faults; ++i) {
    const uint32_t nv_id = in.U16();
    const uint8_t how = in.U8();
    g_modem->SetFault(nv_id, how & 1, kStatuses[(how >> 1) % std::size(kStatuses)]);
  }
  g_modem->FailChannelAt(in.Range(0, 255));

  std::vector<uint8_t> part_bytes = in.Rest();
  const uint32_t sectors = std::min<uint32_t>(
      kMaxSectors, std::max<uint32_t>(1, static_cast<uint32_t>((part_bytes.size() + SECTOR_SIZE - 1) / SECTOR_SIZE)));
  const uint32_t bytes = sectors * SECTOR_SIZE;
  part_bytes.resize(bytes);
  if (reseal) {
    const uint16_t crc = crc_16_step_block(0, part_bytes.data(), bytes - 2);
    part_bytes[bytes - 2] = static_cast<uint8_t>(crc >> 8);
    part_bytes[bytes - 1] = static_cast<uint8_t>(crc);
  }
  SeedItemsFromRecords(part_bytes, seed_pick);
  MemFile part(part_bytes.data(), bytes);
  const int fd = part.fd();

  // The other partition is missing: an operation on it must say so.
  part_lookup_table[entry].fd = fd;
  part_lookup_table[entry].size = sectors;
  part_lookup_table[1 - entry].fd = -1;
  part_lookup_table[1 - entry].size = 0;
  const char *label = entry == 0 ? QIRO_DYC_NVBK : QIRO_STA_NVBK;

  for (int step = 0; step < 3; ++step) {
    const int op = (ops >> (2 * step)) & 3;
    const int crc_check = (args >> step) & 1;
    if (op == 0) {
      const std::vector<uint8_t> before = Image(fd, bytes);
      const auto items = g_modem->items();
      nv_backup_cmp(label, 3, crc_check);
      if (Image(fd, bytes) != before || g_modem->items() != items) std::abort();
    } else if (op == 1) {
      const std::vector<uint8_t> before = Image(fd, bytes);
      const int rc = nv_backup_emmc(3, label, (args >> 3) & 1, kProgVer);
      const bool changed = Image(fd, bytes) != before;
      if (changed && rc != 0 && rc != 41 && rc != 42 && rc != 44) std::abort();
      if (rc == 0 && changed && nv_partition_crc_check(fd, bytes) != 1) std::abort();
    } else if (op == 2) {
      const int mode = (args & 0x40) ? NV_RESTORE_MODE_ALL : 3;
      staticnv_restore_emmc(label, mode, crc_check, (args & 0x80) ? kProgVer : args >> 4);
    } else {
      nv_backup_emmc(3, entry == 0 ? QIRO_STA_NVBK : QIRO_DYC_NVBK, 1, kProgVer);  // the missing one
    }
  }

  part_lookup_table[entry].fd = -1;
  for (auto &e : part_lookup_table) e.size = NV_PARTITION_EXPECTED_SECTORS;
  return 0;
}
