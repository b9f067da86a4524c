// Single-item operations on flat records against the modem simulator, and
// the inactive list they fill.
#include "store/nv_single_item.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/nv_inactive_list.h"
#include "store/nv_test_handset.h"
#include "store/nv_test_partition.h"

namespace {

// Flat records start at byte 4 of the partition. Each is 415 bytes: a 4-byte id word and a
// 411-byte payload.
constexpr uint32_t kFirstRecord = 4;

// The fixture gives up early when the modem base test skipped or failed. It empties the inactive
// list so that the check test sees only its own entries.
class SingleItem : public nvtest::ModemTest {
 protected:
  void SetUp() override {
    nvtest::ModemTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    part_ = std::make_unique<nvtest::TestPartition>(0, 6144, phone().root());
    fd_ = part_->fd();
    nv_inactive_list_reset();
  }
  void TearDown() override {
    part_.reset();
    nvtest::ModemTest::TearDown();
  }
  void At(off_t offset) { ASSERT_EQ(lseek(fd_, offset, SEEK_SET), offset); }
  off_t Position() { return lseek(fd_, 0, SEEK_CUR); }
  // A flat record for `nv_id` with `payload` at the front of its 411 bytes.
  void PutRecord(uint32_t index, uint32_t nv_id, const std::vector<uint8_t> &payload) {
    const uint32_t at = kFirstRecord + index * 415;
    part_->PutWord(at, nv_id);
    ASSERT_EQ(pwrite(fd_, payload.data(), payload.size(), at + 4), static_cast<ssize_t>(payload.size()));
  }
  std::unique_ptr<nvtest::TestPartition> part_;
  int fd_ = -1;
};

// Backup leaves the position one record further on, at 419. After the item is erased, a restore
// from the same record brings back exactly the 32 bytes written.
TEST_F(SingleItem, BackupWritesOneRecordAndRestorePutsItBack) {
  std::vector<uint8_t> value(32);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_TRUE(phone().WriteItem(6000, value));
  At(kFirstRecord);
  ASSERT_EQ(single_nv_bak(fd_, 6000), 0);
  EXPECT_EQ(Position(), kFirstRecord + 415);
  EXPECT_EQ(part_->Word(kFirstRecord), 6000u);
  const std::vector<uint8_t> payload = part_->Bytes(kFirstRecord + 4, 411);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), payload.begin()));

  ASSERT_TRUE(phone().EraseItem(6000));
  At(kFirstRecord);
  ASSERT_EQ(single_nv_restore(fd_), 0);
  EXPECT_EQ(Position(), kFirstRecord + 415);
  EXPECT_EQ(Item(6000), value);
}

// A never-written item gives 52 and a faulted modem read gives 51. In both cases the partition is
// unchanged, as the byte-for-byte snapshot shows.
TEST_F(SingleItem, NeverWrittenOrUnreadableItemsWriteNothing) {
  ASSERT_TRUE(phone().EraseItem(345));
  const auto before = part_->All();
  At(kFirstRecord);
  EXPECT_EQ(single_nv_bak(fd_, 345), 52);
  EXPECT_TRUE(Logged("single_nv_bak: WARRING: nv (345) has not been written yet!\n"));
  ASSERT_TRUE(phone().Fault({"item", "6000", "read", "7"}));
  EXPECT_EQ(single_nv_bak(fd_, 6000), 51);
  EXPECT_EQ(part_->All(), before);

  // A record that cannot be read at the end of the partition.
  At(part_->bytes() - 2);
  EXPECT_EQ(single_nv_restore(fd_), 58);
}

// While 2500 reads back, item 550 is skipped: the payload is sought over and the position still
// advances by 415.
TEST_F(SingleItem, ImeiIsRestoredOnlyWhileItem2500IsInactive) {
  const std::vector<uint8_t> imei = {8, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};
  PutRecord(0, 550, imei);
  ASSERT_TRUE(phone().EraseItem(550));
  ASSERT_TRUE(phone().WriteItem(2500, std::vector<uint8_t>(128, 1)));
  At(kFirstRecord);
  ASSERT_EQ(single_nv_restore(fd_), 0);
  EXPECT_EQ(Position(), kFirstRecord + 415);
  EXPECT_TRUE(Item(550).empty()) << "skipped while 2500 is active";
  EXPECT_TRUE(Logged("single_nv_restore: skip NV NV_UE_IMEI_I!\n"));

  ASSERT_TRUE(phone().EraseItem(2500));
  At(kFirstRecord);
  ASSERT_EQ(single_nv_restore(fd_), 0);
  EXPECT_EQ(Item(550), imei);

  // A faulted read of 2500 is neither done nor inactive, so the IMEI restore stops with 51.
  ASSERT_TRUE(phone().Fault({"item", "2500", "read", "7"}));
  At(kFirstRecord);
  EXPECT_EQ(single_nv_restore(fd_), 51);
}

// Three records are checked in a row. The two erased items give 52 and are listed in order, while
// the active one gives 0. The position ends at 4 + 3 × 415 = 1249. No unequal list is built, and
// nv_cmp returns 0.
TEST_F(SingleItem, ChecksListInactiveItemsInOrder) {
  PutRecord(0, 12, {});
  PutRecord(1, 345, {});
  PutRecord(2, 6000, {});
  ASSERT_TRUE(phone().EraseItem(12));
  ASSERT_TRUE(phone().EraseItem(345));
  ASSERT_TRUE(phone().WriteItem(6000, std::vector<uint8_t>(32, 3)));
  At(kFirstRecord);
  uint32_t id = 0;
  EXPECT_EQ(single_nv_check_dynamic(fd_, &id), 52);
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(single_nv_check(fd_, &id), 52);
  EXPECT_EQ(id, 345u);
  EXPECT_EQ(single_nv_check_dynamic(fd_, &id), 0);
  EXPECT_EQ(id, 6000u);
  EXPECT_EQ(Position(), kFirstRecord + 3 * 415);
  EXPECT_STREQ(get_assert_mesg_inactive(), "nv id = 12, nv id = 345, ");
  EXPECT_STREQ(get_assert_mesg_unequal(), "");
  EXPECT_EQ(nv_cmp(), 0);
}

TEST(InactiveList, NeverRunsPastItsBuffer) {
  nv_inactive_list_reset();
  int appended = 0;
  // Ids 1000 to 5999 all have four digits, so each entry is the 14 characters of "nv id = 1000, ".
  // Only appends that return 0 are counted.
  for (uint32_t id = 0; id < 5000; ++id) appended += nv_inactive_list_append(1000 + id) == 0;
  const size_t len = strlen(get_assert_mesg_inactive());
  EXPECT_LT(len, static_cast<size_t>(ASSERT_MESSAGE_SIZE));
  EXPECT_EQ(len, static_cast<size_t>(appended) * strlen("nv id = 1000, "));
  EXPECT_GT(ASSERT_MESSAGE_SIZE - len, 0u);
  // Less than one entry plus its terminator is left, so the buffer is filled as far as whole
  // entries go.
  EXPECT_LT(ASSERT_MESSAGE_SIZE - len, 1 + strlen("nv id = 1000, ")) << "full up to the last entry";
  // The list ends with a whole entry.
  const std::string list = get_assert_mesg_inactive();
  EXPECT_EQ(list.substr(list.size() - 2), ", ");
  nv_inactive_list_reset();
}

}  // namespace
