// The RF self check of the flat backup in the dynamic partition.
#include "store/rf_check.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/nv_flat_layout.h"
#include "store/nv_test_partition.h"

namespace {

class RfSelfCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    log_ = nvtest::FreshLog();
    part_ = std::make_unique<nvtest::TestPartition>(0, 6144);
  }
  void TearDown() override {
    part_.reset();
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  int Check() { return nv_check_rf_self(&rf_, &dev_); }
  bool Logged(const std::string &text) const {
    return nvtest::ReadFile(log_).find(text) != std::string::npos;
  }
  // Records the checksum of the current content, as a backup would.
  void Seal(uint32_t rf, uint32_t dev) { ASSERT_EQ(write_bkp_crc(part_->fd(), rf, dev), 0); }

  std::unique_ptr<nvtest::TestPartition> part_;
  std::string log_;
  // 0x1234 is neither a count any test fills in nor 0xFFFFFFFF, so an assertion on rf_ or dev_
  // shows that the check really stored the count.
  uint32_t rf_ = 0x1234, dev_ = 0x1234;
};

// With all three words erased to 0xFFFFFFFF, the check still stores both counts and returns 50,
// and it writes nothing, so no checksum is ever recorded for an empty backup.
TEST_F(RfSelfCheck, ErasedPartitionHasNoBackupAndIsNotWritten) {
  part_->PutWord(NV_FLAT_RF_COUNT_OFFSET, 0xFFFFFFFF);
  part_->PutWord(NV_FLAT_DEV_COUNT_OFFSET, 0xFFFFFFFF);
  part_->PutWord(MODEM_RF_BKP_CRC_OFFSET, 0xFFFFFFFF);
  const auto before = part_->All();
  EXPECT_EQ(Check(), 50);
  EXPECT_EQ(rf_, 0xFFFFFFFFu);
  EXPECT_EQ(dev_, 0xFFFFFFFFu);
  EXPECT_TRUE(Logged("check_if_backup: need to backup before!\n"));
  EXPECT_EQ(part_->All(), before);
}

TEST_F(RfSelfCheck, CompleteBackupWithMatchingChecksumIsIntact) {
  part_->FillFlat(2, 2);
  Seal(2, 2);
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(rf_, 2u);
  EXPECT_EQ(dev_, 2u);
  EXPECT_FALSE(Logged("Caution"));
}

// With one RF and two device items, the check logs a caution and the real item count 3 but still
// compares checksums, so a flipped device byte afterwards gives 59.
TEST_F(RfSelfCheck, IncompleteBackupIsCautionedThenCompared) {
  part_->FillFlat(1, 2);
  Seal(1, 2);
  EXPECT_EQ(Check(), 0);
  EXPECT_TRUE(Logged("Caution: some rf or dev NV items inactive!\n"));
  EXPECT_TRUE(Logged("nv_check_rf_self: cnv_check_rf:  real nv backup item num is = 3 \n"));
  part_->Flip(NV_FLAT_DEV_RECORDS_OFFSET + 100);
  EXPECT_EQ(Check(), 59);
}

TEST_F(RfSelfCheck, TooManyItemsIsInsaneWithoutAChecksum) {
  part_->FillFlat(3, 2);
  // Three RF items plus two device items are rejected as 59 before any checksum is computed, which
  // the missing rf_crc_val log line shows.
  EXPECT_EQ(Check(), 59);
  EXPECT_TRUE(Logged("nv_check_rf_self: rf nv backup content insane!\n"));
  EXPECT_FALSE(Logged("rf_crc_val"));
  // Counts that wrap to 4 in 32 bits are just as insane.
  part_->PutWord(NV_FLAT_RF_COUNT_OFFSET, 0xFFFFFFFF);
  part_->PutWord(NV_FLAT_DEV_COUNT_OFFSET, 5);
  EXPECT_EQ(Check(), 59);
}

// An erased checksum word makes the first check write crc_nv_content of the current content there
// and return 0; the second check compares against that word and leaves it as it is.
TEST_F(RfSelfCheck, FirstCheckRecordsTheChecksumLaterOnesCompare) {
  part_->FillFlat(2, 2);
  part_->PutWord(MODEM_RF_BKP_CRC_OFFSET, 0xFFFFFFFF);
  EXPECT_EQ(Check(), 0);
  EXPECT_TRUE(Logged("haven't write MODEM_RF_BKP crc value!\n"));
  const uint32_t recorded = part_->Word(MODEM_RF_BKP_CRC_OFFSET);
  EXPECT_EQ(recorded, crc_nv_content(part_->fd(), 2, 2));
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(part_->Word(MODEM_RF_BKP_CRC_OFFSET), recorded);
}

TEST_F(RfSelfCheck, ChangedRfByteIsCorruption) {
  part_->FillFlat(2, 2);
  Seal(2, 2);
  part_->Flip(NV_FLAT_RF_RECORDS_OFFSET + 415 + 200);
  EXPECT_EQ(Check(), 59);
  EXPECT_TRUE(Logged("nv_check_rf_self: RF nv backup content corruption!\n"));
}

TEST_F(RfSelfCheck, UncomputableChecksumNeverReadsAsIntact) {
  // The device records cannot be read: the checksum cannot be computed.
  part_->FillFlat(2, 2);
  // Cutting the file 100 bytes into the device records must give 58, never 0 or 59.
  ASSERT_EQ(ftruncate(part_->fd(), NV_FLAT_DEV_RECORDS_OFFSET + 100), 0);
  EXPECT_EQ(Check(), 58);
  EXPECT_TRUE(Logged("nv_check_rf_self: CRC check nv backup content failed!\n"));
}

TEST_F(RfSelfCheck, ContainerPartitionIsNotAFlatBackup) {
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 10);
  EXPECT_EQ(Check(), 59);  // the header name reads as a huge RF count
  // CrcPasses holds, so the container is refused for its layout and not for damage; once the
  // partition object is gone, the check reports 57 instead.
  EXPECT_TRUE(part_->CrcPasses());
  part_.reset();
  EXPECT_EQ(Check(), 57);
}

}  // namespace
