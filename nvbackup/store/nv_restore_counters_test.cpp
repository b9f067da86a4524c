// The restore counters and the switches of the nv_data record.
#include "store/nv_restore_counters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "store/nv_efs_sync.h"
#include "store/nv_flat_layout.h"
#include "store/nv_test_partition.h"

namespace {

// Each test starts from a cleared partition table, a new log and a partition at index 0 of size
// 6144. The record is filled with 0x5C so that any byte the counters write shows up.
class RestoreCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    log_ = nvtest::FreshLog();
    part_ = std::make_unique<nvtest::TestPartition>(0, 6144);
    memset(&d_, 0x5C, sizeof d_);  // bytes the counters must not touch
  }
  void TearDown() override {
    part_.reset();
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  // Creates the directories of the sync node's path one level at a time, because mkdir makes only
  // the last component. A failure on a directory that already exists is ignored. Then it creates
  // the empty node file that a completed static restore writes to.
  static void MakeSyncNode() {
    for (const char *sub : {"/sys", "/sys/devices", "/sys/devices/platform",
                            "/sys/devices/platform/rs300000a7.65536"})
      mkdir(nvtest::HostPath(sub).c_str(), 0755);
    const int fd = open(nvtest::HostPath(EFS_FORCE_SYNC_NODE).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  std::string Log() const { return nvtest::ReadFile(log_); }
  std::unique_ptr<nvtest::TestPartition> part_;
  nv_data d_;
  std::string log_;
};

// A word of 0xFFFFFFFF counts as never restored, so the first RF restore stores 1. A word of 7
// becomes 8. Both times the copy lands in rf_restore_times and the record's other bytes keep their
// 0x5C.
TEST_F(RestoreCounters, RfCounterStartsAtOneAndCountsUp) {
  part_->PutWord(NV_RF_RESTORE_COUNTER_OFFSET, 0xFFFFFFFF);
  ASSERT_EQ(rfnv_restore_times(&d_), 0);
  EXPECT_EQ(part_->Word(NV_RF_RESTORE_COUNTER_OFFSET), 1u);
  EXPECT_EQ(d_.rf_restore_times, 1u);
  EXPECT_NE(Log().find("rfnv_restore_times: haven't restored once!\n"), std::string::npos);

  part_->PutWord(NV_RF_RESTORE_COUNTER_OFFSET, 7);
  ASSERT_EQ(rfnv_restore_times(&d_), 0);
  EXPECT_EQ(part_->Word(NV_RF_RESTORE_COUNTER_OFFSET), 8u);
  EXPECT_EQ(d_.rf_restore_times, 8u);
  EXPECT_EQ(d_.diag_result, 0x5C5C5C5Cu) << "other fields are preserved";
  EXPECT_EQ(d_.unused_12[0], 0x5C);
}

TEST_F(RestoreCounters, StaticRestoreIsCountedOnlyRightAfterOne) {
  d_.static_restore_state = 5;
  part_.reset();  // the partition must not even be opened
  EXPECT_EQ(staticnv_restore_times(&d_, 0), 0);
  EXPECT_EQ(d_.static_restore_state, 5);

  part_ = std::make_unique<nvtest::TestPartition>(0, 6144);
  MakeSyncNode();
  // Traced: 0x00010002 becomes 0x00010003 on the partition, while the record's 16-bit copy is 3,
  // its low half. The state goes back to 0 and the sync node holds "1".
  part_->PutWord(NV_STATIC_RESTORE_COUNTER_OFFSET, 0x00010002);
  d_.static_restore_state = STATIC_RESTORE_STATE_DONE;
  ASSERT_EQ(staticnv_restore_times(&d_, 0), 0);
  EXPECT_EQ(d_.static_restore_state, 0);
  EXPECT_EQ(part_->Word(NV_STATIC_RESTORE_COUNTER_OFFSET), 0x00010003u);
  EXPECT_EQ(d_.static_restore_times, 3);
  EXPECT_EQ(nvtest::ReadFile(nvtest::HostPath(EFS_FORCE_SYNC_NODE)), "1");
}

TEST_F(RestoreCounters, MissingPartitionAndContainerPartition) {
  part_.reset();
  // With no partition the result is 57. A null record still gives 40 without a partition, so the
  // record is checked before the partition is looked up.
  EXPECT_EQ(rfnv_restore_times(&d_), 57);
  EXPECT_EQ(rfnv_restore_times(nullptr), 40);

  // On a partition holding a container the counter lands in its free space
  // and the container stays valid.
  part_ = std::make_unique<nvtest::TestPartition>(0, 6144);
  part_->MakeContainer(QIRO_DYC_NVBK, 0x0405, 20);
  ASSERT_EQ(rfnv_restore_times(&d_), 0);
  EXPECT_EQ(part_->Word(NV_RF_RESTORE_COUNTER_OFFSET), 1u);
  EXPECT_TRUE(part_->CrcPasses());
}

// Any value above 0 sets a switch to 1, and 0 or below sets it to 0. The raw bytes show the RF
// switch at offset 4 and the static switch at 14, with bytes 12, 13 and 127 still 0xA5. A null
// record gives -1.
TEST(RestoreSwitches, OnlyPositiveValuesSwitchOn) {
  nvtest::FreshLog();
  nv_data d;
  memset(&d, 0xA5, sizeof d);
  EXPECT_EQ(set_rfnv_restore_switch_eng(&d, -3), 0);
  EXPECT_EQ(d.RfRestoreSwitch, 0u);
  EXPECT_EQ(isRfRestoreOn(&d), 0);
  EXPECT_EQ(set_rfnv_restore_switch_eng(&d, 2), 0);
  EXPECT_EQ(d.RfRestoreSwitch, 1u);
  EXPECT_EQ(isRfRestoreOn(&d), 1);
  EXPECT_EQ(set_staticnv_restore_switch_eng(&d, 0), 0);
  EXPECT_EQ(d.StaRestoreSwitch, 0);
  EXPECT_EQ(set_staticnv_restore_switch_eng(&d, 9), 0);
  EXPECT_EQ(d.StaRestoreSwitch, 1);
  // The switches sit at their fixed offsets and nothing else moves.
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&d);
  EXPECT_EQ(raw[4], 1);
  EXPECT_EQ(raw[14], 1);
  EXPECT_EQ(raw[12], 0xA5);
  EXPECT_EQ(raw[13], 0xA5);
  EXPECT_EQ(raw[127], 0xA5);
  EXPECT_EQ(set_rfnv_restore_switch_eng(nullptr, 1), -1);
  finalize_log();
}

}  // namespace
