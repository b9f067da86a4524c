// Whole-set restore on a simulated handset: which records reach the modem,
// the merge of the two special items, and what the header keeps of the
// restore.
#include "ops/nv_restore.h"

#include "ops/whole_set_test_phone.h"

namespace {

using wholeset_test::FileSizeLimit;
using wholeset_test::kDynamic;
using wholeset_test::kStatic;

const std::vector<uint8_t> kFactory4 = {0x78, 0x56, 0x34, 0x12};  // NV 4 as provisioned

std::vector<uint8_t> Filled(size_t len, uint8_t value) { return std::vector<uint8_t>(len, value); }

class Restore : public wholeset_test::WholeSetTest {
 protected:
  void SetMask(int entry, uint8_t mask, int32_t restore_t = 0) {
    nv_partition_header h = Header(entry);
    h.force_restore = mask;
    h.restore_t = restore_t;
    PutHeader(entry, h);
  }
};

TEST_F(Restore, MaskForEveryItemRestoresThisHardwareAndIsClearedAfterwards) {
  SetMask(kDynamic, 0xFF, 2);
  SetLive(4, Filled(4, 0xEE));
  SetLive(3000, Filled(60, 0xEE));
  SetLive(4000, Filled(16, 0xEE));  // hardware family 2: not this device
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 0);
  EXPECT_EQ(Live(4, 4), kFactory4);
  EXPECT_EQ(Live(3000, 60), RecordPayload(kDynamic, 3000, 60));
  EXPECT_EQ(Live(4000, 16), Filled(16, 0xEE));
  const nv_partition_header h = Header(kDynamic);
  EXPECT_EQ(h.force_restore, 0);
  EXPECT_EQ(h.restore_t, 3);
  EXPECT_TRUE(CrcPasses(kDynamic));
  EXPECT_TRUE(Logged("staticnv_restore_emmc: NV_4000 hardware pig does not match this platform. \n"));
  EXPECT_TRUE(Logged("staticnv_restore_emmc: end nv restore, write nv 18, skip 0, total 18\n"));
  EXPECT_FALSE(Logged("Caution"));
}

TEST_F(Restore, MaskSelectsCategoriesUnlessTheModeRestoresEverything) {
  SetMask(kDynamic, 0x01);
  SetLive(4, Filled(4, 0xEE));   // category 0x01
  SetLive(3, Filled(60, 0xEE));  // category 0x02
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 0);
  EXPECT_EQ(Live(4, 4), kFactory4);
  EXPECT_EQ(Live(3, 60), Filled(60, 0xEE));
  EXPECT_EQ(Header(kDynamic).force_restore, 0);

  SetMask(kDynamic, 0x01);
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
  EXPECT_EQ(Live(3, 60), RecordPayload(kDynamic, 3, 60));
  EXPECT_EQ(Header(kDynamic).force_restore, 0);

  // No mask and mode 3: nothing is written and the header stays as it is.
  SetMask(kDynamic, 0);
  SetLive(4, Filled(4, 0xEE));
  const std::vector<uint8_t> before = Image(kDynamic);
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 0);
  EXPECT_EQ(Live(4, 4), Filled(4, 0xEE));
  EXPECT_EQ(Image(kDynamic), before);
  EXPECT_TRUE(Logged("staticnv_restore_emmc:             Caution: some NV items are NOT restored"));
}

// A mask of several bits restores every item whose category shares a bit
// with it, whatever its other bits (the high nibble is the hardware tag).
TEST_F(Restore, AMaskOfSeveralBitsRestoresEveryCategorySharingABit) {
  struct Item {
    uint32_t id;
    size_t len;
    uint8_t category;
    bool restored;  // under mask 0x05
  };
  const Item items[] = {{8, 67, 0x04, true}, {4, 4, 0x11, true}, {1, 128, 0x14, true}, {3, 60, 0x02, false}};
  for (const Item &item : items) {
    static_nv_item_header head = RecordHead(kDynamic, item.id);
    head.attr = NV_ATTR(item.category, NV_ATTR_SIZE(head.attr), NV_ATTR_BACKUP(head.attr));
    PutRecord(kDynamic, item.id, head, RecordPayload(kDynamic, item.id, item.len));
    SetLive(item.id, Filled(item.len, 0xEE));
  }
  SetMask(kDynamic, 0x05);
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 0);
  for (const Item &item : items) {
    EXPECT_EQ(Live(item.id, item.len),
              item.restored ? RecordPayload(kDynamic, item.id, item.len) : Filled(item.len, 0xEE))
        << "NV " << item.id << ", category 0x" << std::hex << int{item.category};
  }
  EXPECT_EQ(Header(kDynamic).force_restore, 0);
}

TEST_F(Restore, InactiveRecordsAndALivePreferredModeAreSkipped) {
  static_nv_item_header head = RecordHead(kDynamic, 3000);
  head.attr |= 0xFFu << 24;
  PutRecord(kDynamic, 3000, head, RecordPayload(kDynamic, 3000, 411));
  SetLive(3000, Filled(60, 0xEE));
  for (uint8_t mode : {13, 17}) {
    SetLive(10, {0, mode, 0});
    ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
    EXPECT_EQ(Live(10, 3), (std::vector<uint8_t>{0, mode, 0}));
    EXPECT_EQ(Live(3000, 60), Filled(60, 0xEE));
  }
  EXPECT_TRUE(Logged("handle_special_nv_before_write: handle NV_PREF_MODE_I\n"));
  EXPECT_TRUE(Logged("staticnv_restore_emmc: end nv restore, write nv 16, skip 2, total 18\n"));

  SetLive(10, {0, 5, 0});
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
  EXPECT_EQ(Live(10, 3), (std::vector<uint8_t>{0x00, 0x04, 0x01}));
}

TEST_F(Restore, XoCalibrationOfAnUnversionedPartitionIsReRangedAndKeepsItsLiveFields) {
  nv_partition_header h = Header(kDynamic);
  h.prog_ver = 0;
  PutHeader(kDynamic, h);
  std::vector<uint8_t> old(411, 0);
  for (int i = 0; i < 43; ++i) old[i] = static_cast<uint8_t>(i);
  PutRecord(kDynamic, 4953, RecordHead(kDynamic, 4953), old);
  std::vector<uint8_t> live(43);
  for (int i = 0; i < 43; ++i) live[i] = static_cast<uint8_t>(0x80 + i);
  SetLive(4953, live);

  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
  std::vector<uint8_t> want(43);
  for (int i = 0; i < 28; ++i) want[i] = old[8 + i];
  for (int i = 28; i < 36; ++i) want[i] = live[i];  // live over the moved bytes 0-7
  want[36] = old[36];
  want[37] = old[37];
  want[38] = old[42];
  for (int i = 39; i < 43; ++i) want[i] = live[i];  // live over the moved bytes 38-41
  EXPECT_EQ(Live(4953, 43), want);
  EXPECT_TRUE(Logged("staticnv_restore_emmc: re-range 4953\n"));
  EXPECT_TRUE(Logged("handle_special_nv_before_write: handle NV_XO_FIELD_CALIBRATION_I\n"));

  // Without a live value the re-ranged backup is written whole.
  ASSERT_TRUE(phone_->Fault({"item", "4953", "read", "7"}));
  ASSERT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
  for (int i = 28; i < 36; ++i) want[i] = old[i - 28];
  for (int i = 39; i < 43; ++i) want[i] = old[i - 1];
  ASSERT_TRUE(phone_->Fault({"clear"}));
  EXPECT_EQ(Live(4953, 43), want);
}

TEST_F(Restore, ARefusedImeiStillSucceedsAnyOtherRefusedItemIsReported) {
  ASSERT_TRUE(phone_->Fault({"item", "550", "write", "7"}));
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, NV_RESTORE_MODE_ALL, 0, 1), 0);
  EXPECT_TRUE(Logged("staticnv_restore_emmc: Write (nv_id = 550) to EFS failed\n"));
  EXPECT_FALSE(Logged("Caution"));

  // A cleared mask does not hide the failure.
  ASSERT_TRUE(phone_->Fault({"item", "3000", "write", "7"}));
  SetMask(kDynamic, 0xFF);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 51);
  EXPECT_EQ(Header(kDynamic).force_restore, 0);
  EXPECT_TRUE(CrcPasses(kDynamic));
  EXPECT_TRUE(Logged("staticnv_restore_emmc:             Caution: some NV items are NOT restored"));
}

TEST_F(Restore, RefusalsMakeNoModemCall) {
  // The simulator dies on the first item call: any call would show.
  ASSERT_TRUE(phone_->Fault({"die-on-call", "1"}));
  EXPECT_EQ(staticnv_restore_emmc(nullptr, 2, 0, 1), 40);
  EXPECT_EQ(staticnv_restore_emmc("QIRO_NONE_NVBK", 2, 0, 1), 57);

  nv_partition_header h = Header(kDynamic);
  h.prog_ver = 2;
  PutHeader(kDynamic, h);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 0, 1), 71);
  h.prog_ver = 1;
  h.version = 0xFFFFFFFF;
  PutHeader(kDynamic, h);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 0, 1), 46);
  h = Header(kStatic);
  h.version = 0x0301;
  PutHeader(kStatic, h);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_STA_NVBK, 2, 0, 1), 48);

  RestoreFactoryImage(kDynamic);
  uint8_t b = 0x5A;
  ASSERT_EQ(pwrite(Fd(kDynamic), &b, 1, 2000000), 1);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 1, 1), 70);

  // A header that cannot be read.
  RestoreFactoryImage(kDynamic);
  const int fd = Fd(kDynamic);
  part_lookup_table[kDynamic].fd = open(phone_->Path(part_lookup_table[kDynamic].devpath).c_str(),
                                        O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 0, 1), 45);
  close(part_lookup_table[kDynamic].fd);
  part_lookup_table[kDynamic].fd = fd;
  EXPECT_TRUE(Logged("staticnv_restore_emmc: read partition QIRO_DYC_NVBK header failed!\n"));

  // Headers whose records do not fit: the reader's failure, nothing written.
  for (int32_t size : {7, 420}) {
    h = Header(kDynamic);
    h.size = size;
    h.force_restore = 0xFF;
    PutHeader(kDynamic, h);
    const std::vector<uint8_t> before = Image(kDynamic);
    EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 0, 1), -1);
    EXPECT_EQ(Image(kDynamic), before);
  }
  EXPECT_TRUE(Logged("staticnv_restore_emmc: refusing header"));
  // Still armed: no item call reached the simulator.
  EXPECT_NE(phone_->Sim("fault", {"show"}).output.find("die_on_call 1\n"), std::string::npos);
}

TEST_F(Restore, ModemDyingMidwayLeavesTheHeaderAsItWas) {
  SetMask(kDynamic, 0xFF);
  const std::vector<uint8_t> before = Image(kDynamic);
  ASSERT_TRUE(phone_->Fault({"die-on-call", "3"}));
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 47);
  EXPECT_EQ(Image(kDynamic), before);
  EXPECT_TRUE(Logged("staticnv_restore_emmc: Fatal error in RPC\n"));
  EXPECT_TRUE(Logged("Caution: some NV items are NOT restored"));
}

TEST_F(Restore, TheHeaderUpdateNeverSealsContentThatFailsItsCrc) {
  // Asked not to check the CRC first, the restore still refuses to rewrite
  // the header of a partition whose content fails it.
  SetMask(kDynamic, 0xFF);
  uint8_t b = 0x5A;
  ASSERT_EQ(pwrite(Fd(kDynamic), &b, 1, 2000000), 1);
  std::vector<uint8_t> before = Image(kDynamic);
  EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 70);
  EXPECT_EQ(Image(kDynamic), before);

  // A header update that cannot be made (here: its journal cannot be
  // written) leaves the partition as it was, sealed.
  RestoreFactoryImage(kDynamic);
  SetMask(kDynamic, 0xFF);
  before = Image(kDynamic);
  {
    FileSizeLimit limit(40);
    EXPECT_EQ(staticnv_restore_emmc(QIRO_DYC_NVBK, 3, 0, 1), 41);
  }
  EXPECT_EQ(Image(kDynamic), before);
  EXPECT_TRUE(CrcPasses(kDynamic));
}

TEST_F(Restore, EveryPartitionGetsItsOwnRecordsPayload) {
  // Two records of 12 bytes in the static partition: a 4-byte payload each,
  // for items of 128 and 32 bytes.
  nv_partition_header h = Header(kStatic);
  h.number = 2;
  h.size = 12;
  h.start_offset = 68;
  h.force_restore = 0;
  const uint8_t records[24] = {0x01, 128, 0, 0, 1, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD,
                               0x01, 32,  0, 0, 0x70, 0x17, 0, 0, 0x11, 0x22, 0x33, 0x44};
  ASSERT_EQ(pwrite(Fd(kStatic), records, sizeof records, 68), 24);
  PutHeader(kStatic, h);
  const std::vector<uint8_t> small1 = {0xAA, 0xBB, 0xCC, 0xDD};
  const std::vector<uint8_t> full1 = RecordPayload(kDynamic, 1, 128);  // 411-byte records

  // Smaller records after larger ones, and larger after smaller.
  for (const char *label : {QIRO_DYC_NVBK, QIRO_STA_NVBK, QIRO_DYC_NVBK}) {
    ASSERT_EQ(staticnv_restore_emmc(label, NV_RESTORE_MODE_ALL, 0, 1), 0) << label;
    const bool is_static = strcmp(label, QIRO_STA_NVBK) == 0;
    EXPECT_EQ(phone_->ReadItem(1), is_static ? small1 : full1) << label;
    if (is_static) {
      EXPECT_EQ(phone_->ReadItem(6000), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    }
  }
}

}  // namespace
