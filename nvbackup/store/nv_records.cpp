// Block transfers of item record ranges.
#include "store/nv_records.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "store/nv_fd_io.h"
#include "store/nv_log.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

enum class Direction { kRead, kWrite };

// Where a range may lie: records never reach the container's CRC bytes. For
// a descriptor that is not a registered partition (the dump file) only the
// 32-bit limits of the routines apply.
uint64_t RecordsLimit(int fd) {
  // The partition size is in sectors; with 16 sectors of 512 bytes this gives 8192 bytes and a
  // records limit of 8190.
  const uint64_t bytes = static_cast<uint64_t>(qiro_get_partition_size(nullptr, fd)) * SECTOR_SIZE;
  // Sizes of 0 or 1 byte cannot hold the two CRC bytes, so they take the fallback limit instead of
  // wrapping below zero.
  return bytes >= 2 ? bytes - 2 : static_cast<uint64_t>(INT32_MAX);
}

int TransferRange(const char *op, Direction dir, int fd, void *buf, const nv_partition_header *h,
                  int start_index, int end_index) {
  if (h == nullptr || buf == nullptr) return -1;
  // The header may be unaligned and comes from the partition.
  const auto *raw = reinterpret_cast<const uint8_t *>(h);
  // The fields are cast to signed so that a header carrying a top-bit-set size or offset shows up
  // as negative and is refused below.
  const int32_t size = static_cast<int32_t>(nvio::LoadLe32(raw + offsetof(nv_partition_header, size)));
  const int32_t start_offset =
      static_cast<int32_t>(nvio::LoadLe32(raw + offsetof(nv_partition_header, start_offset)));

  if (start_index < 0 || end_index < start_index || size < 0 || start_offset < 0) {
    NV_LOGE("%s: invalid record range %d..%d, size %d, start 0x%x\n", op, start_index, end_index,
            size, static_cast<unsigned>(start_offset));
    return -1;
  }
  // Computed in 64 bits so index times stride cannot wrap: start 0, end 4 and stride 0x40000000
  // give a length of 0x100000000, which the INT32_MAX check then refuses.
  const uint64_t offset = static_cast<uint64_t>(start_offset) + static_cast<uint64_t>(start_index) * size;
  // end_index equal to start_index gives a length of 0; this passes the checks, and the range
  // still goes through the seek and transfer below.
  const uint64_t length = static_cast<uint64_t>(end_index - start_index) * size;
  if (length > INT32_MAX || offset + length > RecordsLimit(fd)) {
    NV_LOGE("%s: records %d..%d of size %d run past the partition\n", op, start_index, end_index,
            size);
    return -1;
  }

  NV_LOGD("%s: start_index : %d, size : %d\n", op, start_index, size);
  NV_LOGD("%s: seeking to offset 0x%x bytes in partition.\n", op, static_cast<unsigned>(offset));
  // The seek sets where the read transfers from; the write path also passes `offset` explicitly to
  // nv_partition_pwrite.
  const off_t ret = lseek(fd, static_cast<off_t>(offset), SEEK_SET);
  if (ret < 0 || static_cast<uint64_t>(ret) != offset) {
    NV_LOGE("%s: Error seeking 0x%llx bytes in partition. ret=0x%llx errno=%d\n", op,
            static_cast<unsigned long long>(offset), static_cast<unsigned long long>(ret), errno);
    return -1;
  }
  NV_LOGD("%s: end_index : %d\n", op, end_index);
  // The cast keeps the value, because `length` was checked against INT32_MAX above.
  const int len = static_cast<int>(length);
  if (dir == Direction::kRead) {
    NV_LOGD("%s:  read fd size : %d, 0x%x\n", op, len, static_cast<unsigned>(len));
    const ssize_t got = nv_partition_read(fd, buf, length);
    if (got != len) {
      NV_LOGE("%s: Error reading 0x%x bytes < 0x%x\n\n", op, nvio::Done(got), static_cast<unsigned>(len));
      return -1;
    }
  } else {
    NV_LOGD("%s:  write fd size : %d, 0x%x\n", op, len, static_cast<unsigned>(len));
    // nv_partition_pwrite returns 0 on success, so a failed write has no byte count to report.
    if (nv_partition_pwrite(fd, buf, static_cast<uint32_t>(len), offset, op) != 0) {
      NV_LOGE("%s: Error writing 0x%x bytes < 0x%x\n\n", op, 0u, static_cast<unsigned>(len));
      return -1;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int nv_partition_read_nv(int fd, void *buf, const nv_partition_header *h, int start_index,
                         int end_index) {
  return TransferRange("nv_partition_read_nv", Direction::kRead, fd, buf, h, start_index, end_index);
}

int static_nv_partition_read_nv(int fd, void *buf, const nv_partition_header *h, int start_index,
                                int end_index) {
  return TransferRange("static_nv_partition_read_nv", Direction::kRead, fd, buf, h, start_index,
                       end_index);
}

int nv_partition_write_nv(int fd, const void *buf, const nv_partition_header *h, int start_index,
                          int end_index) {
  // The const is dropped only to share TransferRange's signature; the write branch passes `buf` on
  // to nv_partition_pwrite, which writes from it.
  return TransferRange("nv_partition_write_nv", Direction::kWrite, fd, const_cast<void *>(buf), h,
                       start_index, end_index);
}

}  // extern "C"
