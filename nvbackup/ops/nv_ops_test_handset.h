// Test support for the whole-set operations: a fresh simulated handset
// entered by the test process, with its modem running, the NV log open and
// both backup partitions discovered, as the service has them when it runs an
// operation; and byte-level access to a backup partition. Each test runs in
// its own process (CTest), so each gets its own handset. Include only from
// tests.
#ifndef NVBACKUP_OPS_NV_OPS_TEST_HANDSET_H
#define NVBACKUP_OPS_NV_OPS_TEST_HANDSET_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qiro/testing/handset.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"

namespace nvopstest {

// The factory dynamic partition holds 21 records of 419 bytes; a new handset
// is of hardware family 1, so 18 of them (tags 0 and 1) apply to it.
constexpr int kDynamicRecords = 21;
constexpr int kDynamicRecordsOfThisHardware = 18;
constexpr int kRecordSize = 419;

// One backup partition of the handset, through the descriptor that the
// partition table holds once discovery has run.
class Partition {
 public:
  explicit Partition(int entry) : entry_(entry) {}

  int fd() const { return part_lookup_table[entry_].fd; }
  uint32_t bytes() const { return part_lookup_table[entry_].size * SECTOR_SIZE; }

  std::vector<uint8_t> All() const { return Bytes(0, bytes()); }
  std::vector<uint8_t> Bytes(uint32_t offset, uint32_t len) const {
    std::vector<uint8_t> b(len);
    EXPECT_EQ(pread(fd(), b.data(), len, offset), static_cast<ssize_t>(len));
    return b;
  }
  void Put(uint32_t offset, const void *data, size_t len) {
    EXPECT_EQ(pwrite(fd(), data, len, offset), static_cast<ssize_t>(len));
  }
  nv_partition_header Header() const {
    nv_partition_header h;
    EXPECT_EQ(pread(fd(), &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    return h;
  }
  // Writes `h` and makes the CRC match again, as a valid container would.
  void PutHeader(const nv_partition_header &h) {
    Put(0, &h, sizeof h);
    Reseal();
  }
  static_nv_item_header RecordHead(int index) const {
    static_nv_item_header head;
    EXPECT_EQ(pread(fd(), &head, sizeof head, Offset(index)), static_cast<ssize_t>(sizeof head));
    return head;
  }
  void PutRecordHead(int index, const static_nv_item_header &head) {
    Put(Offset(index), &head, sizeof head);
    Reseal();
  }
  void Reseal() { ASSERT_EQ(nv_partition_crc_gen(fd(), bytes()), 1); }
  // Breaks the CRC by changing a byte of the free space.
  void Corrupt() {
    const uint8_t b = Bytes(bytes() / 2, 1)[0] ^ 0x5A;
    Put(bytes() / 2, &b, 1);
  }
  static uint32_t Offset(int index) {
    return NV_PARTITION_HEADER_SIZE + static_cast<uint32_t>(index) * kRecordSize;
  }

 private:
  int entry_;
};

class HandsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.ok());
    phone_.EnterThisProcess();
    ASSERT_TRUE(phone_.StartModem());
    ASSERT_EQ(init_log(), 0);
    ASSERT_GE(parse_partition(NV_EMMC_DEVICE), 0);
    ASSERT_GE(part_lookup_table[0].fd, 0);
    ASSERT_GE(part_lookup_table[1].fd, 0);
  }
  void TearDown() override {
    uninit_partition_fd();
    finalize_log();
  }

  std::string Log() const { return phone_.ReadFile(NV_LOG_FILE); }
  static bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }

  qiro::testing::Handset phone_;
  Partition dynamic_{0};
  Partition static_{1};
};

}  // namespace nvopstest

#endif
