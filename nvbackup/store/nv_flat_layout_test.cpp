// The flat layout's content checksum and the rule for writes at its offsets
// on a partition that holds a backup container.
#include "store/nv_flat_layout.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "store/crc.h"
#include "store/nv_test_partition.h"

namespace {

// Each test starts from a reset partition table, a fresh log and a new TestPartition. TearDown
// releases the partition before resetting the table again.
class FlatLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    nvtest::FreshLog();
    part_ = std::make_unique<nvtest::TestPartition>(0, 6144);
    fd_ = part_->fd();
  }
  void TearDown() override {
    part_.reset();
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  std::unique_ptr<nvtest::TestPartition> part_;
  int fd_ = -1;
};

TEST_F(FlatLayout, ContentChecksumIsOneCrcOverBothRegions) {
  part_->FillFlat(2, 2);
  // 834 bytes is a count word plus two 415-byte records (4 + 830), taken once from each region's
  // start.
  std::vector<uint8_t> joined = part_->Bytes(0, 834);
  const std::vector<uint8_t> dev = part_->Bytes(166004, 834);
  joined.insert(joined.end(), dev.begin(), dev.end());
  // The expected value is one CRC-16 over both regions joined, the device bytes directly after the
  // RF bytes.
  const uint16_t expected = crc_16_step_block(0, joined.data(), joined.size());
  EXPECT_EQ(crc_nv_content(fd_, 2, 2), expected);

  // A region with count 0 is left out.
  const std::vector<uint8_t> rf_only = part_->Bytes(0, 4 + 415);
  EXPECT_EQ(crc_nv_content(fd_, 1, 0), crc_16_step_block(0, rf_only.data(), rf_only.size()));
  EXPECT_EQ(crc_nv_content(fd_, 0, 0), 0);
  // With both counts 0, write_bkp_crc stops before writing, so the checksum word stays 0.
  EXPECT_EQ(write_bkp_crc(fd_, 0, 0), -1);
  EXPECT_EQ(part_->Word(MODEM_RF_BKP_CRC_OFFSET), 0u);

  ASSERT_EQ(write_bkp_crc(fd_, 2, 2), 0);
  EXPECT_EQ(part_->Word(MODEM_RF_BKP_CRC_OFFSET), expected);
}

TEST_F(FlatLayout, CountsBeyondTheirRegionsAreRefused) {
  part_->FillFlat(2, 2);
  EXPECT_EQ(crc_nv_content(fd_, 0xFFFFFFFF, 2), 0);
  // The capacity check must come before the multiplication, because this count times 415 wraps in
  // 32 bits.
  EXPECT_EQ(crc_nv_content(fd_, 2, 0x9E0A0000), 0);  // 415 times this wraps to a small length
  EXPECT_EQ(crc_nv_content(fd_, 401, 0), 0);
  EXPECT_EQ(crc_nv_content(fd_, 0, 2127), 0);
  // The exact capacities, 400 and 2126, are still accepted.
  EXPECT_NE(crc_nv_content(fd_, 400, 2126), 0);
}

TEST_F(FlatLayout, WritesIntoAContainerKeepItsCrcValid) {
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 10);
  const uint32_t counter = 7;
  // 0x100008 lies after the ten records and before the CRC bytes. The write is therefore allowed,
  // and the container is resealed.
  ASSERT_EQ(nv_flat_write(fd_, NV_RF_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), 0);
  EXPECT_EQ(lseek(fd_, 0, SEEK_CUR), NV_RF_RESTORE_COUNTER_OFFSET + 4);
  EXPECT_EQ(part_->Word(NV_RF_RESTORE_COUNTER_OFFSET), 7u);
  EXPECT_TRUE(part_->CrcPasses());

  // Writes over the header, the records or the CRC bytes are refused.
  const std::vector<uint8_t> before = part_->All();
  EXPECT_EQ(nv_flat_write(fd_, 0, &counter, 4, "test"), -1);
  // Starts two bytes before the end of the tenth record, so it overlaps the records.
  EXPECT_EQ(nv_flat_write(fd_, 68 + 10 * 300 - 2, &counter, 4, "test"), -1);
  // The last four bytes include the two CRC bytes.
  EXPECT_EQ(nv_flat_write(fd_, part_->bytes() - 4, &counter, 4, "test"), -1);
  // A refused write must leave every byte of the partition as it was.
  EXPECT_EQ(part_->All(), before);

  // Records that reach past the words: the counter would overwrite one.
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 4000);
  EXPECT_EQ(nv_flat_write(fd_, NV_RF_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), -1);
  EXPECT_TRUE(part_->CrcPasses());
}

TEST_F(FlatLayout, ContainerFailingItsCrcIsNotWrittenNorResealed) {
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 10);
  part_->Flip(2000000);
  ASSERT_FALSE(part_->CrcPasses());
  const uint32_t counter = 3;
  // Refused before anything is written, and the CRC is not regenerated, so the container keeps
  // failing it.
  EXPECT_EQ(nv_flat_write(fd_, NV_STATIC_RESTORE_COUNTER_OFFSET, &counter, 4, "test"), -1);
  EXPECT_EQ(part_->Word(NV_STATIC_RESTORE_COUNTER_OFFSET), 0u);
  EXPECT_FALSE(part_->CrcPasses());
}

TEST_F(FlatLayout, ChecksumWordOfAContainerPartitionKeepsItValid) {
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 10);
  // PutWord bypasses nv_flat_write, so the CRC is regenerated by hand before write_bkp_crc checks
  // it.
  part_->PutWord(NV_FLAT_DEV_COUNT_OFFSET, 1);  // inside the free space
  ASSERT_EQ(nv_partition_crc_gen(fd_, part_->bytes()), 1);
  // Covers the device count word and one record in the free space, then stores the checksum at
  // 0x100000 under the container rule.
  EXPECT_EQ(write_bkp_crc(fd_, 0, 1), 0);
  EXPECT_NE(part_->Word(MODEM_RF_BKP_CRC_OFFSET), 0u);
  EXPECT_TRUE(part_->CrcPasses());
}

}  // namespace
