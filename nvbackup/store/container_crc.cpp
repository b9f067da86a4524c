// The whole-container CRC: generated over all bytes but the last two and
// stored there most significant byte first, so that the CRC over the whole
// container leaves the residue PARTITION_CRC_OK.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/crc.h"
#include "store/nv_log.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

// Bytes read per step; a buffer of this size sits on the stack of nv_file_crc.
constexpr uint32_t kCrcChunk = 1024;

// True only when the offset lands at 0; `op` names the caller in the log line.
bool SeekToStart(int fd, const char *op) {
  const off_t ret = lseek(fd, 0, SEEK_SET);
  if (ret == 0) return true;
  NV_LOGE("%s: Error seeking 0x%llx bytes in partition. ret=0x%llx errno=%d\n\n", op, 0ULL,
          static_cast<unsigned long long>(ret), errno);
  return false;
}

// Partition size in bytes, or 0 when it does not fit the 32-bit lengths of
// the container routines.
uint32_t SectorsToBytes(uint32_t sectors) {
  // Widened to 64 bits so the product cannot wrap. A product above UINT32_MAX gives 0, which every
  // caller here rejects.
  const uint64_t bytes = static_cast<uint64_t>(sectors) * SECTOR_SIZE;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

}  // namespace

extern "C" {

// Reads from the descriptor's current offset, so callers seek first. `*crc_out` is written only on
// success, and len 0 yields the seed.
int nv_file_crc(int fd, uint32_t len, uint16_t seed, uint16_t *crc_out) {
  uint8_t chunk[kCrcChunk];
  uint16_t crc = seed;
  while (len > 0) {
    const uint32_t want = len < kCrcChunk ? len : kCrcChunk;
    const ssize_t got = nv_partition_read(fd, chunk, want);
    // A read that ends early (end of device or file) or fails ends the
    // computation as a failure.
    if (got <= 0) return -1;
    // `got` is at most kCrcChunk, so the narrowing to uint16_t keeps it whole.
    crc = crc_16_step(crc, chunk, static_cast<uint16_t>(got));
    len -= static_cast<uint32_t>(got);
  }
  *crc_out = crc;
  return 0;
}

uint16_t get_file_crc(int fd, uint32_t len, uint16_t seed) {
  uint16_t crc = 0;
  // A failed read collapses into 0, the same value as a computed CRC of 0.
  return nv_file_crc(fd, len, seed, &crc) == 0 ? crc : 0;
}

int nv_partition_crc_check(int fd, uint32_t len) {
  static const char kName[] = "nv_partition_crc_check";
  if (!SeekToStart(fd, kName)) return 0;
  const uint16_t crc = get_file_crc(fd, len, 0);
  // The last two bytes hold the CRC of the rest, most significant byte first. The CRC over all
  // `len` bytes therefore equals PARTITION_CRC_OK only when no byte has changed.
  if (crc == PARTITION_CRC_OK) {
    NV_LOGD("%s: check CRC succeed, 0x%x\n", kName, crc);
    return 1;
  }
  NV_LOGE("%s: Error check CRC 0x%x\n", kName, crc);
  return 0;
}

int nv_partition_crc_gen(int fd, uint32_t len) {
  static const char kName[] = "nv_partition_crc_gen";
  // Capacity comes from the descriptor alone, with no label. A size past 32 bits makes capacity 0,
  // so every `len` is rejected.
  const uint32_t capacity = SectorsToBytes(qiro_get_partition_size(nullptr, fd));
  if (len > capacity || len < 2) {
    NV_LOGE("%s: parameters error: partition size too large 0x%x \n\n", kName, len);
    return 0;
  }
  if (!SeekToStart(fd, kName)) return 0;
  // A CRC of 0 is a CRC like any other; only a failed read is a failure.
  uint16_t crc = 0;
  // The CRC covers everything but the two bytes it will occupy.
  if (nv_file_crc(fd, len - 2, 0, &crc) != 0) {
    NV_LOGE("%s: Error in CRC gen 0x%x\n", kName, crc);
    return 0;
  }
  // Stored most significant byte first: a CRC of 0xA1B2 becomes {0xA1, 0xB2} at offsets len-2 and
  // len-1.
  const uint8_t stored[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  // Written at an explicit offset, so the read position left by the CRC pass does not matter.
  if (nv_partition_pwrite(fd, stored, sizeof stored, len - 2, kName) != 0) {
    NV_LOGE("%s: Write CRC to partition failed, 0x%x errno=%d\n", kName, crc, errno);
    return 0;
  }
  NV_LOGD("%s: generate CRC succeed, 0x%x\n", kName, crc);
  return 1;
}

int nv_partition_crc_check_helper(const char *label) {
  static const char kName[] = "nv_partition_crc_check_helper";
  const int fd = qiro_open_partition(label);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", kName, label != nullptr ? label : "(null)");
    return 0;
  }
  // Size looked up by label. A result of 0 also covers a size past 32 bits.
  const uint32_t bytes = SectorsToBytes(qiro_get_partition_size(label, 0));
  if (bytes == 0) {
    NV_LOGE("%s: partion size invalid %d !\n", kName, 0);
    return 0;
  }
  // Held until the function returns, so the whole CRC pass runs under the read lock.
  const nvstore::PartitionReadLock lock(fd, kName);
  if (!nv_partition_crc_check(fd, bytes)) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kName, label);
    return 0;
  }
  return 1;
}

int static_nv_partition_crc_check(int fd) {
  static const char kName[] = "static_nv_partition_crc_check";
  // Unlike nv_partition_crc_check, there is no seek: the CRC starts at the descriptor's current
  // offset and covers STATIC_NV_PARTITION_SIZE bytes.
  const uint16_t crc = get_file_crc(fd, STATIC_NV_PARTITION_SIZE, 0);
  if (crc == PARTITION_CRC_OK) {
    NV_LOGD("%s: check CRC succeed, 0x%x\n", kName, crc);
    return 1;
  }
  NV_LOGE("%s: Error check CRC 0x%x\n", kName, crc);
  return 0;
}

int partition_header_check(void) {
  static const char kName[] = "partition_header_check";
  int result = 1;
  for (auto &entry : part_lookup_table) {
    // Entries without a descriptor are skipped and keep their previous crc_pass.
    if (entry.fd < 0) continue;
    const uint32_t bytes = SectorsToBytes(entry.size);
    const nvstore::PartitionReadLock lock(entry.fd, kName);
    // A failed CRC or an unusable size clears crc_pass but leaves the overall result unchanged.
    if (bytes == 0 || !nv_partition_crc_check(entry.fd, bytes)) {
      entry.crc_pass = 0;
      continue;
    }
    entry.crc_pass = 1;
    nv_partition_header h;
    const int rc = nv_partition_read_header(entry.fd, &h);
    // An unreadable header is logged and skipped, also without changing the result.
    if (rc != 0) {
      NV_LOGE("%s: Read header error fd_%d, ret\n", kName, entry.fd);
      continue;
    }
    // Only a header name that differs from the entry's path within NV_PARTITION_NAME_LEN bytes
    // makes the result 0. The loop still checks the remaining entries.
    if (strncmp(h.name, entry.path, NV_PARTITION_NAME_LEN) != 0) {
      NV_LOGE("%s: Error parti name fd %d, parti_name %.32s\n", kName, entry.fd, h.name);
      result = 0;
    }
  }
  return result;
}

}  // extern "C"
