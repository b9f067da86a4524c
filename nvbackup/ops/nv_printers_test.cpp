// The item printers: which lines each id chooses and how fields decode.
#include "ops/nv_printers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "store/test_sysroot.h"

namespace {

// Each test starts with an empty log and an all-zero item, and the log is finalized on teardown.
// Logged searches everything written so far, so later checks in a test can also match lines from
// its earlier calls.
class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = nvtest::FreshLog();
    memset(&item_, 0, sizeof item_);
  }
  void TearDown() override { finalize_log(); }
  std::string Log() const { return nvtest::ReadFile(log_); }
  bool Logged(const std::string &text) const { return Log().find(text) != std::string::npos; }
  std::string log_;
  nv_item_type item_;
};

// The NV 533 table prints its first eight bytes as signed values: 0xFF gives -1, 0x80 gives -128,
// and unset bytes give 0.
TEST_F(Printers, SignedBytesOfTheTxTable) {
  item_.data[0] = 0xFF;
  item_.data[1] = 0x01;
  item_.data[7] = 0x80;
  dump_nv_item(533, item_);
  EXPECT_TRUE(Logged("[NV_BACKUP] dump_nv_item: ======== dump NV_533 =======\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  wcdma_tx_lin_vs_temp_0[]: -1, 1, 0, 0, 0, 0, 0, -128\n"));
}

// NV 20622 lies in the RF range but is printed as a named item, so no RFNV line appears for it. NV
// 21000 prints 16 bytes in four groups. NV 19999, just below the range, prints only two groups.
TEST_F(Printers, RfAndPlainIdsChooseTheirLines) {
  for (int i = 0; i < 16; ++i) item_.data[i] = static_cast<uint8_t>(i + 1);
  dump_nv_item(20622, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  WCDMA_IMT_PA_SMPS_APT_RANGE_LIST: 1 2 3 4\n"));
  EXPECT_FALSE(Logged("RFNV_20622"));
  dump_nv_item(21000, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  RFNV_21000 0-3: 1 2 3 4\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  RFNV_21000 12-15: 13 14 15 16\n"));
  dump_nv_item(19999, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  NV_19999 0-3: 1 2 3 4\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  NV_19999 4-7: 5 6 7 8\n"));
  EXPECT_FALSE(Logged("NV_19999 8-11"));
}

TEST_F(Printers, UnalignedLittleEndianFields) {
  // pref_mode: u8 at 0, u16 at 1.
  item_.data[0] = 4;
  // The u16 at byte 1 is little-endian: 0x34, 0x12 gives 0x1234 = 4660.
  item_.data[1] = 0x34;
  item_.data[2] = 0x12;
  dump_nv_item(10, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  pref_mode: 4 4660\n"));
  // band_pref_32_63: u32 at 1.
  item_.data[3] = 0x80;
  // The u32 at bytes 1-4 is 0x34, 0x12, 0x80, 0x01, which gives 0x01801234 = 25170484.
  item_.data[4] = 0x01;
  dump_nv_item(2954, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  band_pref_32_63: 4 25170484\n"));
  // XO field calibration: a negative coefficient, the time stamp and the
  // fields behind the word that is not printed.
  memset(&item_, 0, sizeof item_);
  const int32_t c0 = -5;
  memcpy(item_.data, &c0, 4);
  // Byte 28 holds the timestamp that is printed on its own line.
  item_.data[28] = 100;
  // Bytes 36-37 read as 0x0201 = 513 and byte 38 as 9. Bytes 41-42 read as 0xFFFF = 65535, and the
  // zero bytes 39-40 print 0.
  item_.data[36] = 0x01;
  item_.data[37] = 0x02;
  item_.data[38] = 9;
  item_.data[41] = 0xFF;
  item_.data[42] = 0xFF;
  dump_nv_item(4953, item_);
  EXPECT_TRUE(Logged("dump_nv_item: sizeof item.xo_field_calibration 43\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  xo_field_calibration: -5, 0, 0, 0, 0, 0, 0\n"));
  EXPECT_TRUE(Logged("dump_nv_item: timestamp: 100\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  xo_field_calibration:  513, 9, 0, 65535\n"));
  // 64-bit call type mask.
  memset(&item_, 0xFF, 8);
  // Eight 0xFF bytes print as 2^64 - 1.
  dump_nv_item(5280, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  disable_cm_call_type: 18446744073709551615\n"));
}

TEST_F(Printers, MultiLineItems) {
  for (int i = 0; i < 40; ++i) item_.data[i] = static_cast<uint8_t>(i);
  // With data[i] = i, bytes 32-33 give 0x2120 = 8480 and bytes 34-35 give 0x2322 = 8994.
  dump_nv_item(930, item_);
  // Entry 3 at offset 27: bytes 27-31, then u16 at 32 and at 34.
  EXPECT_TRUE(Logged("dump_nv_item:  pkt_dial_strings[3]: 27 28 29 30 31 8480 8994\n"));
  dump_nv_item(1014, item_);
  EXPECT_TRUE(Logged("dump_nv_item:  sms_gw_cb_service_table size 40\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  sms_gw_cb_service_table.lable[24 - 29]: H 1f 20 21 22 23 24\n"));
  EXPECT_TRUE(Logged("dump_nv_item:  sms_gw_cb_service_table: 37 38 39 \n"));
  dump_nv_item(1206, item_);
  // Bytes 21-22 read little-endian give 0x1615 = 5653, followed by bytes 23-26.
  EXPECT_TRUE(Logged("dump_nv_item:  ppp_config_data: 5653 23 24 25 26\n"));
}

TEST_F(Printers, RecordHead) {
  // The low byte 0x11 of attr is the category, 0x0080 gives size 128, and a top byte of 0xFF
  // prints backup "no". The second head, whose top byte is 0, prints "yes".
  const static_nv_item_header h = {0xFF008011u, 2497};
  dump_nv_item_header(&h);
  EXPECT_TRUE(Logged("dump_nv_item_header: ======== dump static_nv_partition_header =======\n"));
  EXPECT_TRUE(Logged("dump_nv_item_header:  nv_id: 2497\n"));
  EXPECT_TRUE(Logged("dump_nv_item_header:  attr: 0xff008011\n"));
  EXPECT_TRUE(Logged("dump_nv_item_header:  cat: 0x11, backup: no, size: 128\n"));
  const static_nv_item_header ok = {0x00008011u, 10};
  dump_nv_item_header(&ok);
  EXPECT_TRUE(Logged("backup: yes, size: 128\n"));
  // A null head is logged and nothing is dereferenced.
  dump_nv_item_header(nullptr);
  EXPECT_TRUE(Logged("dump_nv_item_header: no static_nv_item_header to dump.\n"));
}

}  // namespace
