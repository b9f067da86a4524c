// What the fuzz targets flat_layout and restore_counters run: the flat
// layout's checksum, its guarded writes and the two restore counters, over
// a dynamic partition of the size the target gives, whose words the fuzzer
// chooses.
//
// The input picks a container header or none (with the container CRC
// resealed or not), a few words patched at the layout's fixed offsets, and
// a guarded write. Checks the layout's promise: a container that passes its
// CRC still passes after every flat write and counter update, with its
// header and records untouched; and a counter that advanced reads back as
// the value copied into the record.
#ifndef NVBACKUP_STORE_FLAT_LAYOUT_FUZZ_H
#define NVBACKUP_STORE_FLAT_LAYOUT_FUZZ_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "store/crc.h"
#include "store/nv_data.h"
#include "store/nv_flat_layout.h"
#include "store/nv_restore_counters.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"

namespace flat_layout_fuzz {

using qiro::fuzz::FuzzInput;
using qiro::fuzz::MemFile;

constexpr uint32_t kPatchOffsets[] = {
    NV_FLAT_RF_COUNT_OFFSET,         NV_FLAT_RF_RECORDS_OFFSET,       NV_FLAT_DEV_COUNT_OFFSET,
    NV_FLAT_DEV_RECORDS_OFFSET,      MODEM_RF_BKP_CRC_OFFSET,         NV_STATIC_RESTORE_COUNTER_OFFSET,
    NV_RF_RESTORE_COUNTER_OFFSET,    offsetof(nv_partition_header, number),
    offsetof(nv_partition_header, size), offsetof(nv_partition_header, start_offset),
};

// The sectors a partition needs to hold the restore counters past 1 MiB.
constexpr uint32_t kCountersSectors = (NV_RF_RESTORE_COUNTER_OFFSET + 4 + SECTOR_SIZE - 1) / SECTOR_SIZE;

inline uint32_t Word(int fd, uint32_t offset) {
  uint32_t value = 0;
  return nv_flat_read_word(fd, offset, &value) == 0 ? value : 0;
}

inline std::vector<uint8_t> Bytes(int fd, uint64_t offset, size_t len) {
  std::vector<uint8_t> out(len);
  if (pread(fd, out.data(), len, static_cast<off_t>(offset)) != static_cast<ssize_t>(len)) out.clear();
  return out;
}

inline bool CrcPasses(int fd, uint32_t bytes) {
  const std::vector<uint8_t> all = Bytes(fd, 0, bytes);
  return bytes >= 2 && crc_16_step_block(0, all.data(), all.size()) == PARTITION_CRC_OK;
}

// A partition holds a container when its first bytes name one.
inline bool NamesContainer(int fd) {
  char name[NV_PARTITION_NAME_LEN] = {};
  if (pread(fd, name, sizeof name, 0) != static_cast<ssize_t>(sizeof name)) return false;
  for (const char *label : {QIRO_DYC_NVBK, QIRO_STA_NVBK, QIRO_NV_DUMP})
    if (strncmp(name, label, sizeof name) == 0) return true;
  return false;
}

inline void Reseal(int fd, uint32_t bytes) {
  std::vector<uint8_t> all = Bytes(fd, 0, bytes);
  const uint16_t crc = crc_16_step_block(0, all.data(), bytes - 2);
  const uint8_t stored[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  if (pwrite(fd, stored, 2, bytes - 2) != 2) std::abort();
}

// The bytes of a container that no flat write may change: the header and
// the records it names, as far as they lie in the partition.
inline size_t GuardedLength(int fd, uint32_t bytes) {
  nv_partition_header h;
  if (pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return 0;
  if (h.number < 0 || h.size < 0 || h.start_offset < 0) return sizeof h;
  const uint64_t end = static_cast<uint64_t>(h.start_offset) +
                       static_cast<uint64_t>(h.number) * static_cast<uint64_t>(h.size);
  return static_cast<size_t>(end < sizeof h ? sizeof h : end < bytes ? end : bytes);
}


// One input over a partition of `sectors` sectors.
inline int RunFlatLayout(FuzzInput &in, uint32_t sectors) {
  const uint32_t bytes = sectors * SECTOR_SIZE;
  MemFile part(nullptr, 0, bytes);
  const int fd = part.fd();

  const uint8_t shape = in.U8();
  if (shape & 1) {  // a container header, named as one of the three
    nv_partition_header h{};
    static const char *const kNames[] = {QIRO_DYC_NVBK, QIRO_STA_NVBK, QIRO_NV_DUMP};
    std::memcpy(h.name, kNames[(shape >> 1) % 3], std::strlen(kNames[(shape >> 1) % 3]));
    h.version = in.U32();
    h.number = static_cast<int32_t>(in.Range(0, 2200));
    h.size = static_cast<int32_t>(in.Range(0, 500));
    h.start_offset = static_cast<int32_t>(in.Range(0, 1024));
    if (pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) std::abort();
  }
  for (uint32_t n = in.Range(0, 8); n > 0; --n) {
    const uint32_t at = kPatchOffsets[in.Range(0, std::size(kPatchOffsets) - 1)] + in.Range(0, 7);
    const uint32_t value = in.U32();
    if (at + 4 <= bytes && pwrite(fd, &value, 4, at) != 4) std::abort();
  }
  const std::vector<uint8_t> fill = in.Bytes(in.Range(0, 256));
  if (!fill.empty() && pwrite(fd, fill.data(), fill.size(), in.Range(0, bytes - 1)) < 0) std::abort();
  if (bytes >= 2 && (shape & 0x40)) Reseal(fd, bytes);

  part_lookup_table[0].fd = fd;
  part_lookup_table[0].size = sectors;
  const bool valid_container = NamesContainer(fd) && CrcPasses(fd, bytes);
  const size_t guarded = valid_container ? GuardedLength(fd, bytes) : 0;
  const std::vector<uint8_t> before = Bytes(fd, 0, guarded);
  crc_nv_content(fd, Word(fd, NV_FLAT_RF_COUNT_OFFSET), Word(fd, NV_FLAT_DEV_COUNT_OFFSET));
  write_bkp_crc(fd, Word(fd, NV_FLAT_RF_COUNT_OFFSET), Word(fd, NV_FLAT_DEV_COUNT_OFFSET));

  const uint64_t write_at = in.U32() % (static_cast<uint64_t>(bytes) + 1024);
  const std::vector<uint8_t> payload = in.Bytes(in.Range(0, 64));
  if (nv_flat_write(fd, write_at, payload.data(), static_cast<uint32_t>(payload.size()), "fuzz") == 0 &&
      Bytes(fd, write_at, payload.size()) != payload)
    std::abort();

  nv_data d{};
  if (rfnv_restore_times(&d) == 0 && Word(fd, NV_RF_RESTORE_COUNTER_OFFSET) != d.rf_restore_times) std::abort();
  d.static_restore_state = in.Bool() ? STATIC_RESTORE_STATE_DONE : 0;
  if (staticnv_restore_times(&d, 0) == 0 && d.static_restore_times != 0 &&
      static_cast<uint16_t>(Word(fd, NV_STATIC_RESTORE_COUNTER_OFFSET)) != d.static_restore_times)
    std::abort();
  // Checked once at the end: each check reads the whole partition.
  if (valid_container && (!CrcPasses(fd, bytes) || Bytes(fd, 0, guarded) != before)) std::abort();

  part_lookup_table[0].fd = -1;
  part_lookup_table[0].size = NV_PARTITION_EXPECTED_SECTORS;
  return 0;
}

}  // namespace flat_layout_fuzz

#endif
