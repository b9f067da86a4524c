// The flat backup layout: its content checksum and the guarded writes at its
// fixed offsets.
#include "store/nv_flat_layout.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "store/nv_fd_io.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

// Succeeds only when lseek lands exactly at `offset`; a failed seek (-1) or any other resulting
// position gives false.
bool SeekTo(int fd, uint64_t offset) {
  const off_t ret = lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  return ret >= 0 && static_cast<uint64_t>(ret) == offset;
}

// The name is compared over at most NV_PARTITION_NAME_LEN bytes against each container label, so a
// name field without a terminator is still read only that far.
bool NamesContainer(const char *name) {
  for (const char *label : {QIRO_DYC_NVBK, QIRO_STA_NVBK, QIRO_NV_DUMP}) {
    if (strncmp(name, label, NV_PARTITION_NAME_LEN) == 0) return true;
  }
  return false;
}

// The first byte after the container's header and records, or 0 when the
// header's record fields are not sane.
uint64_t RecordsEnd(const nv_partition_header &h) {
  // The header comes straight from the partition as raw bytes, so each field is decoded as a
  // little-endian word at its struct offset, not read through the struct.
  const auto *raw = reinterpret_cast<const uint8_t *>(&h);
  auto field = [raw](size_t offset) { return static_cast<int32_t>(nvio::LoadLe32(raw + offset)); };
  const int32_t number = field(offsetof(nv_partition_header, number));
  const int32_t size = field(offsetof(nv_partition_header, size));
  const int32_t start = field(offsetof(nv_partition_header, start_offset));
  // A negative count, record size or start offset gives 0, which WriteIntoContainer treats as a
  // refusal.
  if (number < 0 || size < 0 || start < 0) return 0;
  // Computed in 64 bits, so count times size cannot wrap. Example: start 68 and ten records of 300
  // bytes end at 3068. An end inside the header is raised to the header size, so the header stays
  // protected.
  const uint64_t end =
      static_cast<uint64_t>(start) + static_cast<uint64_t>(number) * static_cast<uint64_t>(size);
  return end < NV_PARTITION_HEADER_SIZE ? NV_PARTITION_HEADER_SIZE : end;
}

// A flat write into a partition that holds a container: only into the free
// space of a container whose CRC passes, followed by a new CRC.
int WriteIntoContainer(int fd, uint64_t offset, const void *buf, uint32_t len, const char *op,
                       const nv_partition_header &h, nvstore::PartitionUpdate &update) {
  const uint64_t bytes = static_cast<uint64_t>(qiro_get_partition_size(nullptr, fd)) * SECTOR_SIZE;
  const uint64_t records_end = RecordsEnd(h);
  // Refuses a size too small to hold the two CRC bytes, or too large for the uint32_t the CRC
  // calls take. Also refuses a header that RecordsEnd rejected, and any write that starts inside
  // the header or records or reaches the last two bytes, where the CRC lies.
  if (bytes < 2 || bytes > UINT32_MAX || records_end == 0 || offset < records_end ||
      offset + len > bytes - 2) {
    NV_LOGE("%s: flat write at 0x%llx would overwrite the backup container, refused!\n\n", op,
            static_cast<unsigned long long>(offset));
    return -1;
  }
  // A container that already fails its CRC is left alone, so a damaged container is never resealed
  // with a fresh CRC that would hide the damage.
  if (!nv_partition_crc_check(fd, static_cast<uint32_t>(bytes))) {
    NV_LOGE("%s: backup container fails its CRC, flat write at 0x%llx refused!\n\n", op,
            static_cast<unsigned long long>(offset));
    return -1;
  }
  // The payload and the last two bytes are planned as one update, so the written bytes and the
  // regenerated CRC change together.
  update.Plan({{static_cast<uint32_t>(offset), len}, {static_cast<uint32_t>(bytes - 2), 2}});
  if (nv_partition_pwrite(fd, buf, len, offset, op) != 0) return -1;
  if (!nv_partition_crc_gen(fd, static_cast<uint32_t>(bytes))) return -1;
  if (!update.Commit()) return -1;
  // Ends with the descriptor placed just after the written bytes, which nv_flat_write's callers
  // rely on.
  return SeekTo(fd, offset + len) ? 0 : -1;
}

}  // namespace

extern "C" {

int nv_flat_read_word(int fd, uint32_t offset, uint32_t *value) {
  uint8_t word[4];
  // Anything but exactly four bytes read counts as failure, and *value is then left untouched.
  if (value == nullptr || !SeekTo(fd, offset) || nv_partition_read(fd, word, sizeof word) != 4) return -1;
  *value = nvio::LoadLe32(word);
  return 0;
}

int nv_flat_write(int fd, uint64_t offset, const void *buf, uint32_t len, const char *op) {
  if (fd < 0 || buf == nullptr) return -1;
  // The bytes and, in a container, its CRC change together or not at all.
  nvstore::PartitionUpdate update(fd, op);
  nv_partition_header h;
  // The container rule applies only when a full header was read and its name is a container label.
  // A short read or any other name falls through to the flat path.
  if (pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && NamesContainer(h.name)) {
    return WriteIntoContainer(fd, offset, buf, len, op, h, update);
  }
  // The flat path needs offset plus length to fit in the 32-bit offsets that the update plan
  // takes.
  if (offset + len > UINT32_MAX) return -1;
  update.Plan({{static_cast<uint32_t>(offset), len}});
  if (nv_partition_pwrite(fd, buf, len, offset, op) != 0) return -1;
  return update.Commit() ? 0 : -1;
}

int nv_flat_content_crc(int fd, uint32_t rf_count, uint32_t dev_count, uint16_t *crc_out) {
  static const char kName[] = "crc_nv_content";
  // Counts come from the partition: a count whose records would run out of
  // their region is refused before it is multiplied.
  if (rf_count > NV_FLAT_RF_CAPACITY || dev_count > NV_FLAT_DEV_CAPACITY) {
    NV_LOGE("%s: backup counts %u and %u exceed their regions!\n\n", kName, rf_count, dev_count);
    return -1;
  }
  // With both counts 0 there is nothing to cover, so this is reported as a failure rather than as
  // a checksum of 0.
  if (rf_count == 0 && dev_count == 0) return -1;
  uint16_t crc = 0;
  if (rf_count != 0) {
    // Each region is covered from its count word, hence the extra 4 bytes.
    if (!SeekTo(fd, NV_FLAT_RF_COUNT_OFFSET) || nv_file_crc(fd, rf_count * NV_FLAT_RECORD_SIZE + 4, 0, &crc) != 0)
      return -1;
    NV_LOGD("%s: rf_crc_val = %d!\n\n", kName, crc);
  }
  if (dev_count != 0) {
    // The device pass is seeded with the RF result, so both regions form one running CRC-16, as if
    // the device bytes followed the RF bytes directly.
    if (!SeekTo(fd, NV_FLAT_DEV_COUNT_OFFSET) ||
        nv_file_crc(fd, dev_count * NV_FLAT_RECORD_SIZE + 4, crc, &crc) != 0)
      return -1;
    NV_LOGD("%s: all_crc_val = %d!\n\n", kName, crc);
  }
  *crc_out = crc;
  return 0;
}

uint16_t crc_nv_content(int fd, uint32_t rf_count, uint32_t dev_count) {
  uint16_t crc = 0;
  // A failure and a real checksum of 0 both come back as 0 here; nv_flat_content_crc tells them
  // apart.
  return nv_flat_content_crc(fd, rf_count, dev_count, &crc) == 0 ? crc : 0;
}

int write_bkp_crc(int fd, uint32_t rf_count, uint32_t dev_count) {
  static const char kName[] = "write_bkp_crc";
  nvstore::PartitionUpdate update(fd, kName);
  uint16_t crc = 0;
  if (nv_flat_content_crc(fd, rf_count, dev_count, &crc) != 0) {
    NV_LOGE("%s: CRC check RF nv backup content failed!\n\n", kName);
    return -1;
  }
  NV_LOGD("%s: crc_val = %d!\n\n", kName, crc);
  uint8_t word[4];
  // The 16-bit checksum is stored zero-extended as a little-endian 32-bit word.
  nvio::StoreLe32(word, crc);
  // The word goes through nv_flat_write. On a container partition, 0x100000 must therefore lie in
  // the free space, and the container CRC is regenerated with it.
  if (nv_flat_write(fd, MODEM_RF_BKP_CRC_OFFSET, word, sizeof word, kName) != 0 || !update.Commit()) {
    NV_LOGE("%s: read_raw_to_nv nv crc checksum value failed!\n\n", kName);
    return -1;
  }
  return 0;
}

}  // extern "C"
