// The status report and the static item programme against the modem
// simulator.
#include "store/nv_status.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/nv_data.h"
#include "store/nv_flat_layout.h"
#include "store/nv_test_handset.h"
#include "store/nv_test_partition.h"
#include "store/static_nv_program.h"
#include "store/static_nv_tables.h"

namespace {

// Reports only append, so the status file is deleted before each test so that its length can be
// checked.
class StatusReport : public nvtest::ModemTest {
 protected:
  void SetUp() override {
    nvtest::ModemTest::SetUp();
    if (!IsSkipped()) unlink(phone().Path(NV_STATUS_FILE).c_str());  // reports only append
  }
  // The record has both switches on, diagnostic result 3 and the given counters. The rest is zero
  // except for one marker byte.
  std::vector<uint8_t> Record(uint32_t rf_times, uint16_t static_times) {
    nv_data d;
    memset(&d, 0, sizeof d);
    d.diag_result = 3;
    d.RfRestoreSwitch = 1;
    d.rf_restore_times = rf_times;
    d.StaRestoreSwitch = 1;
    d.static_restore_times = static_times;
    d.unused_22[0] = 0x77;
    const auto *raw = reinterpret_cast<const uint8_t *>(&d);
    return std::vector<uint8_t>(raw, raw + sizeof d);
  }
  std::string StatusFile() { return phone().ReadFile(NV_STATUS_FILE); }
};

// Two reports give 56 bytes, each 28-byte block equal to the start of the record in the modem.
TEST_F(StatusReport, EachReportAppendsTheFirst28Bytes) {
  const std::vector<uint8_t> record = Record(4, 2);
  ASSERT_TRUE(phone().WriteItem(2497, record));
  ASSERT_EQ(get_nv_status_eng(), 0);
  ASSERT_EQ(get_nv_status_eng(), 0);
  const std::string file = StatusFile();
  ASSERT_EQ(file.size(), 56u);
  const std::string first(record.begin(), record.begin() + 28);
  EXPECT_EQ(file.substr(0, 28), first);
  EXPECT_EQ(file.substr(28), first);
}

// An RF count of 0 makes both counters come from the partition, even though the record holds a
// static count of 2. The word 0x00020005 is cut to its low 16 bits, so the report shows 5. The
// modem item itself is not changed.
TEST_F(StatusReport, MissingCountersComeFromThePartition) {
  nvtest::TestPartition part(0, 6144, phone().root());
  part.PutWord(NV_RF_RESTORE_COUNTER_OFFSET, 9);
  part.PutWord(NV_STATIC_RESTORE_COUNTER_OFFSET, 0x00020005);
  const std::vector<uint8_t> record = Record(0, 2);
  ASSERT_TRUE(phone().WriteItem(2497, record));
  ASSERT_EQ(get_nv_status_eng(), 0);
  const std::string file = StatusFile();
  ASSERT_EQ(file.size(), 28u);
  nv_data d;
  memset(&d, 0, sizeof d);
  memcpy(&d, file.data(), 28);
  EXPECT_EQ(d.rf_restore_times, 9u);
  EXPECT_EQ(d.static_restore_times, 5);
  EXPECT_EQ(d.RfRestoreSwitch, 1u);
  EXPECT_EQ(Item(2497), record) << "the item in the modem is not changed";
}

// An erased item gives -1. A record with zero counters and no dynamic partition gives 57, and no
// report is written.
TEST_F(StatusReport, UnreadableRecordOrPartition) {
  ASSERT_TRUE(phone().EraseItem(2497));
  EXPECT_EQ(get_nv_status_eng(), -1);
  ASSERT_TRUE(phone().WriteItem(2497, Record(0, 0)));
  EXPECT_EQ(get_nv_status_eng(), 57);  // no dynamic partition registered
  EXPECT_EQ(StatusFile(), "");
}

// Mode 2 writes neither item, mode 1 writes only 6856 from the table past its RF part, and mode 0
// writes both.
TEST_F(StatusReport, StaticProgrammeWritesTheItemsItsModeSelects) {
  auto erase = [&] {
    ASSERT_TRUE(phone().EraseItem(5454));
    ASSERT_TRUE(phone().EraseItem(6856));
  };
  erase();
  ASSERT_EQ(staticnv_restore_program(2), 0);
  EXPECT_TRUE(Item(5454).empty());
  EXPECT_TRUE(Item(6856).empty());

  ASSERT_EQ(staticnv_restore_program(1), 0);
  EXPECT_TRUE(Item(5454).empty());
  const std::vector<uint8_t> device = Item(6856);
  ASSERT_GE(device.size(), 28u);
  EXPECT_EQ(memcmp(device.data(), static_nv_tbl + RF_STATIC_NV_SIZE, device.size()), 0);
  EXPECT_TRUE(Logged("staticnv_restore_program: restore static nv NV_6856!\n"));

  erase();
  ASSERT_EQ(staticnv_restore_program(0), 0);
  const std::vector<uint8_t> rf = Item(5454);
  ASSERT_GE(rf.size(), 5u);
  EXPECT_EQ(memcmp(rf.data(), static_nv_tbl, 5), 0);
  EXPECT_FALSE(Item(6856).empty());

  // With the write of 5454 faulted, the run returns 51 and 6856 stays erased. So 5454 is written
  // first, and a failure stops the rest.
  ASSERT_TRUE(phone().Fault({"item", "5454", "write", "7"}));
  erase();
  EXPECT_EQ(staticnv_restore_program(0), 51);
  EXPECT_TRUE(Item(6856).empty()) << "stops at the first failed write";
  EXPECT_EQ(static_nv_statemachine(0), 0);
  EXPECT_EQ(static_nv_statemachine(6), 2);
  EXPECT_EQ(static_nv_restore_eng(), -1);
  EXPECT_EQ(static_nv_check_eng(), -1);
}

}  // namespace
