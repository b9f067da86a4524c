// The restore request byte: read without a CRC check, set only on a valid
// backup with a new CRC.
#include "store/nv_restore_flags.h"

#include <gtest/gtest.h>

#include <memory>

#include "store/nv_test_partition.h"

namespace {

// Each test gets a dynamic partition at index 0 and a static one at index 1, both holding a valid
// container, and a fresh partition table and log.
class RestoreFlag : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    nvtest::FreshLog();
    dyn_ = std::make_unique<nvtest::TestPartition>(0, 64);
    sta_ = std::make_unique<nvtest::TestPartition>(1, 64);
    dyn_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 3);
    sta_->MakeContainer(QIRO_STA_NVBK, 0x0405, 3);
  }
  void TearDown() override {
    dyn_.reset();
    sta_.reset();
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  std::unique_ptr<nvtest::TestPartition> dyn_, sta_;
};

TEST_F(RestoreFlag, SetOnAValidBackupIsReadBackAndKeepsTheCrc) {
  // Setting the byte regenerates the CRC, so the check inside a later set still passes.
  ASSERT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF), 0);
  EXPECT_EQ(check_restore_flag(QIRO_DYC_NVBK), 0xFF);
  EXPECT_TRUE(dyn_->CrcPasses());
  ASSERT_EQ(set_nv_restore_flag(QIRO_STA_NVBK, 7), 0);
  EXPECT_EQ(check_restore_flag(QIRO_STA_NVBK), 7);
  EXPECT_TRUE(sta_->CrcPasses());
  // Reading needs no valid CRC.
  sta_->Flip(1000);
  EXPECT_EQ(check_restore_flag(QIRO_STA_NVBK), 7);
}

// Each refusal is compared byte for byte with a snapshot taken just before the call. This shows
// that refused calls write nothing, not even the header.
TEST_F(RestoreFlag, RefusalsLeaveThePartitionUntouched) {
  dyn_->MakeContainer(QIRO_DYC_NVBK, 0xFFFFFFFF, 3);
  const auto dyn_before = dyn_->All();
  EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF), 46);
  EXPECT_EQ(dyn_->All(), dyn_before);

  // Only the static partition is checked for its main version, so this container is refused with
  // 48.
  sta_->MakeContainer(QIRO_STA_NVBK, 0x0505, 3);  // main version 5
  auto sta_before = sta_->All();
  EXPECT_EQ(set_nv_restore_flag(QIRO_STA_NVBK, 7), 48);
  EXPECT_EQ(sta_->All(), sta_before);

  sta_->MakeContainer(QIRO_STA_NVBK, 0x0405, 3);
  sta_->Flip(2000);
  sta_before = sta_->All();
  EXPECT_EQ(set_nv_restore_flag(QIRO_STA_NVBK, 7), 70);
  EXPECT_EQ(sta_->All(), sta_before);

  EXPECT_EQ(set_nv_restore_flag(nullptr, 1), 40);
  // Both a size of 0 and an fd of -1 in the table give 57. Afterwards the flag reads back as 0,
  // the same as for a null label.
  part_lookup_table[0].size = 0;
  EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 1), 57);
  part_lookup_table[0].fd = -1;
  EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 1), 57);
  EXPECT_EQ(check_restore_flag(QIRO_DYC_NVBK), 0);
  EXPECT_EQ(check_restore_flag(nullptr), 0);
}

}  // namespace
