// The flat layout's content checksum and the rule for writes at its offsets
// on a partition that holds a backup container.
#include "store/nv_flat_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/crc.h"
#include "store/partition_header.h"
#include "store/test_sysroot.h"

namespace {

constexpr uint32_t kSectors = 6144;
constexpr uint32_t kBytes = kSectors * 512;

class FlatLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    nvtest::FreshLog();
    const std::string path = nvtest::HostPath("/dev/block/mmcblk0p10");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ftruncate(fd_, kBytes), 0);
    part_lookup_table[0].fd = fd_;
    part_lookup_table[0].size = kSectors;
  }
  void TearDown() override {
    part_lookup_table[0].fd = -1;
    close(fd_);
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  void PutWord(uint32_t offset, uint32_t value) {
    ASSERT_EQ(pwrite(fd_, &value, 4, offset), 4);
  }
  uint32_t Word(uint32_t offset) {
    uint32_t value = 0;
    EXPECT_EQ(pread(fd_, &value, 4, offset), 4);
    return value;
  }
  std::vector<uint8_t> Bytes(uint32_t offset, uint32_t len) {
    std::vector<uint8_t> b(len);
    EXPECT_EQ(pread(fd_, b.data(), len, offset), static_cast<ssize_t>(len));
    return b;
  }
  // Flat records with varied payloads in both regions.
  void FillFlat(uint32_t rf, uint32_t dev) {
    PutWord(NV_FLAT_RF_COUNT_OFFSET, rf);
    PutWord(NV_FLAT_DEV_COUNT_OFFSET, dev);
    std::vector<uint8_t> rec(NV_FLAT_RECORD_SIZE);
    for (uint32_t i = 0; i < 8; ++i) {
      for (size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<uint8_t>(k * 13 + i * 29);
      ASSERT_EQ(pwrite(fd_, rec.data(), rec.size(), NV_FLAT_RF_RECORDS_OFFSET + i * rec.size()), 415);
      ASSERT_EQ(pwrite(fd_, rec.data(), rec.size(), NV_FLAT_DEV_RECORDS_OFFSET + i * rec.size()), 415);
    }
  }
  // A provisioned container: header, `records` records of 300 bytes, CRC.
  void MakeContainer(int32_t records) {
    nv_partition_header h;
    memset(&h, 0, sizeof h);
    strncpy(h.name, QIRO_DYC_NVBK, sizeof h.name);
    h.version = 0x0405;
    h.number = records;
    h.size = 300;
    h.start_offset = 68;
    ASSERT_EQ(nv_partition_write_header(fd_, &h), 0);
    ASSERT_EQ(nv_partition_crc_gen(fd_, kBytes), 1);
  }
  int fd_ = -1;
};

TEST_F(FlatLayout, ContentChecksumIsOneCrcOverBothRegions) {
  FillFlat(2, 2);
  std::vector<uint8_t> joined = Bytes(0, 834);
  const std::vector<uint8_t> dev = Bytes(166004, 834);
  joined.insert(joined.end(), dev.begin(), dev.end());
  const uint16_t expected = crc_16_step_block(0, joined.data(), joined.size());
  EXPECT_EQ(crc_nv_content(fd_, 2, 2), expected);

  // A region with count 0 is left out.
  const std::vector<uint8_t> rf_only = Bytes(0, 4 + 415);
  EXPECT_EQ(crc_nv_content(fd_, 1, 0), crc_16_step_block(0, rf_only.data(), rf_only.size()));
  EXPECT_EQ(crc_nv_content(fd_, 0, 0), 0);
  EXPECT_EQ(write_bkp_crc(fd_, 0, 0), -1);
  EXPECT_EQ(Word(MODEM_RF_BKP_CRC_OFFSET), 0u);

  ASSERT_EQ(write_bkp_crc(fd_, 2, 2), 0);
  EXPECT_EQ(Word(MODEM_RF_BKP_CRC_OFFSET), expected);
}

TEST_F(FlatLayout, CountsBeyondTheirRegionsAreRefused) {
  FillFlat(2, 2);
  EXPECT_EQ(crc_nv_content(fd_, 0xFFFFFFFF, 2), 0);
  EXPECT_EQ(crc_nv_content(fd_, 2, 0x9E0A0000), 0);  // 415 * this wraps to a small length
  EXPECT_EQ(crc_nv_content(fd_, 401, 0), 0);
  EXPECT_EQ(crc_nv_content(fd_, 0, 2127), 0);
  EXPECT_NE(crc_nv_content(fd_, 400, 2126), 0);
}

TEST_F(FlatLayout, WritesIntoAContainerKeepItsCrcValid) {
  MakeContainer(10);
  const uint32_t counter = 7;
  ASSERT_EQ(nv_flat_write(fd_, NV_RF_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), 0);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), NV_RF_RESTORE_COUNTER_OFFSET + 4);
  EXPECT_EQ(Word(NV_RF_RESTORE_COUNTER_OFFSET), 7u);
  EXPECT_EQ(nv_partition_crc_check(fd_, kBytes), 1);

  // Writes over the header, the records or the CRC bytes are refused.
  const std::vector<uint8_t> before = Bytes(0, 68 + 10 * 300);
  EXPECT_EQ(nv_flat_write(fd_, 0, &counter, 4, "test"), -1);
  EXPECT_EQ(nv_flat_write(fd_, 68 + 10 * 300 - 2, &counter, 4, "test"), -1);
  EXPECT_EQ(nv_flat_write(fd_, kBytes - 4, &counter, 4, "test"), -1);
  EXPECT_EQ(Bytes(0, 68 + 10 * 300), before);
  EXPECT_EQ(nv_partition_crc_check(fd_, kBytes), 1);

  // Records that reach past the words: the counter would overwrite one.
  MakeContainer(4000);
  EXPECT_EQ(nv_flat_write(fd_, NV_RF_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), -1);
  EXPECT_EQ(nv_partition_crc_check(fd_, kBytes), 1);
}

TEST_F(FlatLayout, ContainerFailingItsCrcIsNotWrittenNorResealed) {
  MakeContainer(10);
  const uint8_t flip = 0x5A;
  ASSERT_EQ(pwrite(fd_, &flip, 1, 2000000), 1);
  ASSERT_EQ(nv_partition_crc_check(fd_, kBytes), 0);
  const uint32_t counter = 3;
  EXPECT_EQ(nv_flat_write(fd_, NV_STATIC_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), -1);
  EXPECT_EQ(Word(NV_STATIC_RESTORE_COUNTER_OFFSET), 0u);
  EXPECT_EQ(nv_partition_crc_check(fd_, kBytes), 0);
}

TEST_F(FlatLayout, ChecksumWordOfAContainerPartitionKeepsItValid) {
  MakeContainer(10);
  // The container's name is read as the RF count: no flat backup there.
  EXPECT_EQ(write_bkp_crc(fd_, 0, 1), 0);
  EXPECT_NE(Word(MODEM_RF_BKP_CRC_OFFSET), 0u);
  EXPECT_EQ(nv_partition_crc_check(fd_, kBytes), 1);
}

}  // namespace
