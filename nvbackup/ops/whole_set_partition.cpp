// Partition lookup and record block of the whole-set operations.
#include "ops/whole_set_partition.h"

#include <cstring>
#include <new>

#include "store/nv_log.h"
#include "store/partition_table.h"

namespace nvops {

bool IsPartition(const char *label, const char *name) {
  return label != nullptr && strncmp(label, name, NV_PARTITION_NAME_LEN) == 0;
}

int OpenWholeSetPartition(const char *op, const char *label, WholeSetPartition *out) {
  const int fd = qiro_open_partition(label);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", op, label);
    return 57;
  }
  // The product is taken in 64 bits, so a large sector count cannot wrap before it is checked. For
  // example, 8388608 sectors give 2^32 bytes, which is refused.
  const uint64_t bytes = static_cast<uint64_t>(qiro_get_partition_size(label, -1)) * SECTOR_SIZE;
  if (bytes == 0 || bytes > UINT32_MAX) {
    NV_LOGE("%s: partion size invalid %s !\n", op, label);
    return 57;
  }
  out->fd = fd;
  out->bytes = static_cast<uint32_t>(bytes);
  return 0;
}

std::vector<nv_journal_range> WholeSetRanges(const nv_partition_header &h, const WholeSetPartition &part,
                                             bool records) {
  std::vector<nv_journal_range> ranges;
  ranges.reserve(3);
  ranges.push_back({0, NV_PARTITION_HEADER_SIZE});
  // The last two bytes of the partition are the CRC bytes, which are journaled with the header.
  ranges.push_back({part.bytes - 2, 2});
  if (records) {
    // The length is multiplied in 32 bits. This relies on the header having passed
    // nv_partition_header_fits.
    ranges.push_back({static_cast<uint32_t>(h.start_offset),
                      static_cast<uint32_t>(h.number) * static_cast<uint32_t>(h.size)});
  }
  return ranges;
}

std::unique_ptr<uint8_t[]> AllocateRecords(const nv_partition_header &h) {
  const size_t bytes = static_cast<size_t>(h.number) * static_cast<size_t>(h.size);
  // A header with zero records still gets a one-byte block, so a null result means only that
  // memory ran out.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
}

void LogCaution(const char *op, const char *line) {
  static const char kBanner[] =
      "%s: /*******************************************************************/\n";
  // The same banner line is logged before and after `line`.
  NV_LOGE(kBanner, op);
  NV_LOGE("%s:%s", op, line);
  NV_LOGE(kBanner, op);
}

}  // namespace nvops
