// Whole-set backup on a simulated handset: what it reads from the modem, what
// it writes to the partition, and that every failure leaves the partition as
// its result code says.
#include "ops/nv_backup.h"

#include "ops/whole_set_test_phone.h"

namespace {

using wholeset_test::kDynamic;
using wholeset_test::kStatic;
using wholeset_test::FileSizeLimit;

class Backup : public wholeset_test::WholeSetTest {};

TEST_F(Backup, RunsUnforcedOnlyOnAPartitionNeverBackedUp) {
  EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 0, 1), 0);
  EXPECT_EQ(Image(kDynamic), Factory(kDynamic));
  EXPECT_TRUE(Logged("nv_backup_emmc: partion QIRO_DYC_NVBK has valid backup data!\n"));

  nv_partition_header h = Header(kDynamic);
  h.version = 0xFFFFFFFF;
  PutHeader(kDynamic, h);
  EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 0, 1), 0);
  EXPECT_EQ(Header(kDynamic).version, 0u);
  EXPECT_TRUE(CrcPasses(kDynamic));
}

TEST_F(Backup, AdvancesTheSequenceStampsTheProgramAndClearsTheRequest) {
  nv_partition_header h = Header(kStatic);
  h.version = 0x123404FE;  // sequence 0xFE is followed by 0
  h.prog_ver = 0;
  h.force_backup = 15;
  PutHeader(kStatic, h);
  ASSERT_EQ(nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1), 0);
  h = Header(kStatic);
  EXPECT_EQ(h.version, 0x12340400u);
  EXPECT_EQ(h.prog_ver, 1);
  EXPECT_EQ(h.force_backup, 0);
  ASSERT_EQ(nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1), 0);
  EXPECT_EQ(Header(kStatic).version, 0x12340401u);
  EXPECT_TRUE(CrcPasses(kStatic));
}

TEST_F(Backup, TakesLiveValuesOfThisHardwareAndLeavesOtherRecordsAlone) {
  SetLive(4, {1, 2, 3, 4});
  SetLive(4000, std::vector<uint8_t>(16, 0xEE));  // a record of hardware family 2
  // Bytes past the item's size are not returned by the modem and stay.
  static_nv_item_header head = RecordHead(kDynamic, 930);
  std::vector<uint8_t> payload = RecordPayload(kDynamic, 930, 411);
  payload[36] = 0xAB;
  payload[410] = 0xCD;
  PutRecord(kDynamic, 930, head, payload);
  const std::vector<uint8_t> other_before = RecordPayload(kDynamic, 4000, 411);
  const static_nv_item_header other_head = RecordHead(kDynamic, 4000);

  ASSERT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 0);
  EXPECT_TRUE(CrcPasses(kDynamic));
  EXPECT_EQ(RecordPayload(kDynamic, 4, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(NV_ATTR_BACKUP(RecordHead(kDynamic, 4).attr), 0);
  EXPECT_EQ(RecordPayload(kDynamic, 930, 411), payload);
  EXPECT_EQ(RecordPayload(kDynamic, 4000, 411), other_before);
  EXPECT_EQ(RecordHead(kDynamic, 4000).attr, other_head.attr);
  EXPECT_TRUE(Logged("nv_backup_emmc: NV_4000 hardware pig does not match this platform.\n"));
  EXPECT_TRUE(Logged("nv_backup_emmc: real_nv_num_hardware is = 18, all in parti 21\n"));
  EXPECT_FALSE(Logged("Caution"));
  nv_partition_header factory;
  memcpy(&factory, Factory(kDynamic).data(), sizeof factory);
  ASSERT_LT(factory.version & 0xFF, 0xFEu);
  EXPECT_EQ(Header(kDynamic).version, factory.version + 1);
}

TEST_F(Backup, ARefusedItemKeepsItsPayloadAndIsMarkedInactiveUntilReadAgain) {
  ASSERT_TRUE(phone_->Fault({"item", "3000", "read", "7"}));
  SetLive(4, {9, 9, 9, 9});
  const std::vector<uint8_t> kept = RecordPayload(kDynamic, 3000, 411);
  ASSERT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 0);
  EXPECT_EQ(RecordPayload(kDynamic, 3000, 411), kept);
  EXPECT_EQ(NV_ATTR_BACKUP(RecordHead(kDynamic, 3000).attr), 0xFF);
  EXPECT_EQ(RecordPayload(kDynamic, 4, 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  EXPECT_TRUE(Logged("nv_backup_emmc: Read (nv_id = 3000) to EFS failed.\n"));
  EXPECT_TRUE(Logged("nv_backup_emmc:             Caution: some NV items inactive!"));
  EXPECT_TRUE(Logged("nv_backup_emmc: real nv bakcp item num is = 17\n"));

  ASSERT_TRUE(phone_->Fault({"clear"}));
  ASSERT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 0);
  EXPECT_EQ(NV_ATTR_BACKUP(RecordHead(kDynamic, 3000).attr), 0);
}

TEST_F(Backup, RefusalsLeaveThePartitionUntouched) {
  EXPECT_EQ(nv_backup_emmc(3, nullptr, 1, 1), 40);
  EXPECT_EQ(nv_backup_emmc(3, "QIRO_NONE_NVBK", 1, 1), 57);

  nv_partition_header h = Header(kDynamic);
  h.number = 0;
  PutHeader(kDynamic, h);
  std::vector<uint8_t> before = Image(kDynamic);
  EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 52);
  EXPECT_EQ(Image(kDynamic), before);

  // Every read refused: nothing of this hardware could be read.
  RestoreFactoryImage(kDynamic);
  for (uint32_t id : {0u, 1u, 3u, 4u, 8u, 10u, 25u, 441u, 550u, 853u, 930u, 2500u, 3000u, 3434u,
                      3500u, 4953u, 6000u, 7000u})
    ASSERT_TRUE(phone_->Fault({"item", std::to_string(id), "read", "7"}));
  EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 52);
  EXPECT_EQ(Image(kDynamic), Factory(kDynamic));

  h = Header(kStatic);
  h.version = 0x0305;  // main version 3
  PutHeader(kStatic, h);
  before = Image(kStatic);
  EXPECT_EQ(nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1), 48);
  EXPECT_EQ(Image(kStatic), before);

  RestoreFactoryImage(kStatic);
  uint8_t b = 0x5A;
  ASSERT_EQ(pwrite(Fd(kStatic), &b, 1, 2000000), 1);  // free space, not sealed
  before = Image(kStatic);
  EXPECT_EQ(nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1), 70);
  EXPECT_EQ(Image(kStatic), before);
  EXPECT_TRUE(Logged("nv_backup_emmc: partion QIRO_STA_NVBK CRC check failed!\n"));
}

TEST_F(Backup, HostileHeadersAreRefusedAsAFailedRecordRead) {
  struct Craft {
    int32_t number, size, start_offset;
  };
  const Craft crafts[] = {
      {-1, 419, 68},         {21, 7, 68},   {21, 420, 68},
      {21, 419, 60},         {7508, 419, 68},  // ends past the CRC bytes
      {0x7FFFFFFF, 419, 68}, {2, 419, 0x7FFFFFF0},
  };
  for (const Craft &c : crafts) {
    RestoreFactoryImage(kDynamic);
    nv_partition_header h = Header(kDynamic);
    h.number = c.number;
    h.size = c.size;
    h.start_offset = c.start_offset;
    PutHeader(kDynamic, h);
    const std::vector<uint8_t> before = Image(kDynamic);
    EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 43)
        << c.number << " records of " << c.size << " at " << c.start_offset;
    EXPECT_EQ(Image(kDynamic), before);
  }
  EXPECT_TRUE(Logged("nv_backup_emmc: refusing header"));
}

TEST_F(Backup, ModemDyingMidwayLeavesThePartitionByteIdentical) {
  ASSERT_TRUE(phone_->Fault({"die-on-call", "5"}));
  EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 47);
  EXPECT_EQ(Image(kDynamic), Factory(kDynamic));
  EXPECT_TRUE(Logged("nv_backup_emmc: Fatal error in RPC\n"));
  // The simulator really died (it may take a moment to be reaped).
  for (int i = 0; i < 500 && phone_->ModemRunning(); ++i) usleep(10000);
  EXPECT_FALSE(phone_->ModemRunning());
}

// A backup whose writes fail reports the failure and leaves the partition as
// it was: rolled back from its journal, or never touched when the journal
// itself cannot be written. The next backup then succeeds. (Every write and
// sync of a backup failing in turn: nvbackup/crash.)
TEST_F(Backup, FailedWritesNeverReportSuccessAndLeaveThePartitionAsItWas) {
  struct Case {
    rlim_t limit;
    int result;
  };
  const Case cases[] = {
      {40, 41},                   // the journal cannot be written: the commit fails
      {Bytes(kDynamic) - 2, 41},  // the CRC write fails, after header and records
  };
  for (const Case &c : cases) {
    RestoreFactoryImage(kDynamic);
    {
      FileSizeLimit limit(c.limit);
      EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), c.result);
    }
    EXPECT_EQ(Image(kDynamic), Factory(kDynamic));
    EXPECT_EQ(nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1), 0) << "after result " << c.result;
  }
}

}  // namespace
