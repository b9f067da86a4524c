// Test support: a backup partition of the test sysroot, registered in the
// partition table as a fresh process would find it, with byte-level access.
// Include only from tests.
#ifndef NVBACKUP_STORE_NV_TEST_PARTITION_H
#define NVBACKUP_STORE_NV_TEST_PARTITION_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/nv_flat_layout.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/test_sysroot.h"

namespace nvtest {

class TestPartition {
 public:
  // Entry 0 is the dynamic partition, entry 1 the static one. The partition
  // lies in the test sysroot, or under `root` (a handset's sysroot).
  TestPartition(int entry, uint32_t sectors, const std::string &root = Sysroot())
      : entry_(entry), bytes_(sectors * 512) {
    const std::string path = root + "/dev/block/mmcblk0p" + std::to_string(20 + entry);
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(ftruncate(fd_, bytes_), 0);
    part_lookup_table[entry].fd = fd_;
    part_lookup_table[entry].size = sectors;
  }
  ~TestPartition() {
    part_lookup_table[entry_].fd = -1;
    close(fd_);
  }
  TestPartition(const TestPartition &) = delete;
  TestPartition &operator=(const TestPartition &) = delete;

  int fd() const { return fd_; }
  uint32_t bytes() const { return bytes_; }

  void PutWord(uint32_t offset, uint32_t value) { EXPECT_EQ(pwrite(fd_, &value, 4, offset), 4); }
  uint32_t Word(uint32_t offset) const {
    uint32_t value = 0;
    EXPECT_EQ(pread(fd_, &value, 4, offset), 4);
    return value;
  }
  std::vector<uint8_t> Bytes(uint32_t offset, uint32_t len) const {
    std::vector<uint8_t> b(len);
    EXPECT_EQ(pread(fd_, b.data(), len, offset), static_cast<ssize_t>(len));
    return b;
  }
  std::vector<uint8_t> All() const { return Bytes(0, bytes_); }
  void Flip(uint32_t offset) {
    uint8_t b = Bytes(offset, 1)[0] ^ 0x5A;
    EXPECT_EQ(pwrite(fd_, &b, 1, offset), 1);
  }

  // Flat records with distinct payloads in both regions, and the two counts.
  void FillFlat(uint32_t rf, uint32_t dev) {
    PutWord(NV_FLAT_RF_COUNT_OFFSET, rf);
    PutWord(NV_FLAT_DEV_COUNT_OFFSET, dev);
    std::vector<uint8_t> rec(NV_FLAT_RECORD_SIZE);
    for (uint32_t i = 0; i < 8; ++i) {
      for (size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<uint8_t>(k * 13 + i * 29);
      EXPECT_EQ(pwrite(fd_, rec.data(), rec.size(), NV_FLAT_RF_RECORDS_OFFSET + i * rec.size()), 415);
      EXPECT_EQ(pwrite(fd_, rec.data(), rec.size(), NV_FLAT_DEV_RECORDS_OFFSET + i * rec.size()), 415);
    }
  }

  // A provisioned container: header, `records` records of 300 bytes, CRC.
  void MakeContainer(const char *name, uint32_t version, int32_t records) {
    nv_partition_header h;
    memset(&h, 0, sizeof h);
    memcpy(h.name, name, strlen(name));
    h.version = version;
    h.number = records;
    h.size = 300;
    h.start_offset = 68;
    h.prog_ver = 1;
    EXPECT_EQ(nv_partition_write_header(fd_, &h), 0);
    EXPECT_EQ(nv_partition_crc_gen(fd_, bytes_), 1);
  }
  nv_partition_header Header() const {
    nv_partition_header h;
    EXPECT_EQ(pread(fd_, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    return h;
  }
  bool CrcPasses() const { return nv_partition_crc_check(fd_, bytes_) == 1; }

 private:
  int entry_;
  uint32_t bytes_;
  int fd_ = -1;
};

}  // namespace nvtest

#endif
