// The whole-set compare against a simulated handset: the report file line by
// line, how records are counted, the fatal modem failure and the refusals.
#include "ops/nv_compare.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>

#include "ops/whole_set_test_phone.h"

namespace {

using wholeset_test::kDynamic;
using wholeset_test::kStatic;

// The factory dynamic partition holds 21 records; a new handset is of
// hardware family 1, so 18 of them (tags 0 and 1) apply to it.
constexpr int kDynamicRecordsOfThisHardware = 18;

class CompareTest : public wholeset_test::WholeSetTest {
 protected:
  // A changed record head, with the CRC made to match again.
  static void PutRecordHead(uint32_t nv_id, const static_nv_item_header &head) {
    ASSERT_EQ(pwrite(Fd(kDynamic), &head, sizeof head, RecordOffset(kDynamic, nv_id)), 8);
    Seal(kDynamic);
  }
  // Breaks the CRC by changing a byte of the free space.
  static void Corrupt(int entry) {
    uint8_t b = 0;
    ASSERT_EQ(pread(Fd(entry), &b, 1, Bytes(entry) / 2), 1);
    b ^= 0x5A;
    ASSERT_EQ(pwrite(Fd(entry), &b, 1, Bytes(entry) / 2), 1);
  }
  std::string Report() const { return phone_->ReadFile(NVCMP_FILE_PATH); }
  void RemoveReport() const { unlink(phone_->Path(NVCMP_FILE_PATH).c_str()); }
  bool ReportExists() const {
    struct stat st;
    return stat(phone_->Path(NVCMP_FILE_PATH).c_str(), &st) == 0;
  }
  mode_t ReportMode() const {
    struct stat st{};
    EXPECT_EQ(stat(phone_->Path(NVCMP_FILE_PATH).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  static std::string Totals(int total, int valid, int equal, int diff, int inactive) {
    char text[200];
    snprintf(text, sizeof text,
             "ToTol Nv : %d\nValid Nv : %d\nEqual Nv : %d\nDiff  Nv : %d\nInactive  Nv : %d\n", total,
             valid, equal, diff, inactive);
    return text;
  }
  static std::string HexLine(const char *side, const std::vector<uint8_t> &bytes) {
    std::string line = std::string("[") + side + "] ";
    char one[8];
    for (uint8_t b : bytes) {
      snprintf(one, sizeof one, "0x%02x ", b);
      line += one;
    }
    return line + "\n";
  }
};

TEST_F(CompareTest, ReportOfOneDifferingItemIsExact) {
  // Item 4 (record 3) is 78 56 34 12 in the backup.
  ASSERT_TRUE(phone_->WriteItem(4, {0x78, 0x56, 0x34, 0x99}));
  ASSERT_TRUE(phone_->WriteFile(NVCMP_FILE_PATH, std::string(4000, 'x')));  // an older report

  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 0);

  const int n = kDynamicRecordsOfThisHardware;
  EXPECT_EQ(Report(), "===== Nv cmp result =====\n"
                      "NV_4 diff.\n"
                      "[Modem] 0x78 0x56 0x34 0x99 \n"
                      "[NVBK] 0x78 0x56 0x34 0x12 \n" +
                          Totals(n, n, n - 1, 1, 0));
  EXPECT_EQ(ReportMode(), 0664u);
  EXPECT_TRUE(Logged("nv_backup_cmp: NV_4  cmp no equal.\n"));
  EXPECT_TRUE(Logged("nv_backup_cmp: NV_4000 hardware pig does not match this platform.\n"));
  EXPECT_TRUE(Logged("nv_backup_cmp: real_nv_num_hardware is = 18, all in parti 21\n"));
  EXPECT_TRUE(Logged("finalize_nvcmp_file: chmod NVCMP_FILE_PATH ret 0\n"));
}

TEST_F(CompareTest, CountsEveryKindOfRecord) {
  // Record 0 (item 0): its last backup failed, so it is only counted.
  static_nv_item_header head = RecordHead(kDynamic, 0);
  head.attr = NV_ATTR(NV_ATTR_CAT(head.attr), NV_ATTR_SIZE(head.attr), 0xFF);
  PutRecordHead(0, head);
  // Record 20 (item 7000): an item size of 0 leaves nothing to compare.
  head = RecordHead(kDynamic, 7000);
  head.attr = NV_ATTR(NV_ATTR_CAT(head.attr), 0, 0);
  PutRecordHead(7000, head);
  // Item 3 (record 2): the modem refuses to read it.
  ASSERT_TRUE(phone_->Fault({"item", "3", "read", "7"}));
  // Item 1 (record 1, 128 bytes): differs only at byte 100, beyond what the
  // report shows.
  const std::vector<uint8_t> backup1 = RecordPayload(kDynamic, 1, 128);
  std::vector<uint8_t> live1 = backup1;
  live1[100] ^= 0xFF;
  ASSERT_TRUE(phone_->WriteItem(1, live1));

  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 0);

  const std::vector<uint8_t> first8(backup1.begin(), backup1.begin() + 8);
  const int n = kDynamicRecordsOfThisHardware;
  EXPECT_EQ(Report(), "===== Nv cmp result =====\nNV_1 diff.\n" + HexLine("Modem", first8) +
                          HexLine("NVBK", first8) + Totals(n, n - 1, n - 4, 1, 1));
  EXPECT_TRUE(Logged("nv_backup_cmp: Read (nv_id = 3) to EFS failed\n\n"));
}

TEST_F(CompareTest, FatalModemFailureStopsTheReportAndWritesNothing) {
  const std::vector<uint8_t> before = Image(kDynamic);
  ASSERT_TRUE(phone_->Fault({"die-on-call", "3"}));

  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 47);

  // Items 0 and 1 were equal; the third call failed: no totals.
  EXPECT_EQ(Report(), "===== Nv cmp result =====\n");
  EXPECT_EQ(ReportMode(), 0664u);  // closed like a finished report
  EXPECT_TRUE(Logged("nv_backup_cmp: Fatal error in RPC\n"));
  EXPECT_EQ(Image(kDynamic), before);
}

TEST_F(CompareTest, HostileHeadersAreRefusedAsFailedRecordReads) {
  const nv_partition_header good = Header(kDynamic);
  RemoveReport();
  struct Case {
    const char *what;
    int32_t number, size, start_offset;
  } cases[] = {
      {"negative count", -1, 419, 68},
      {"record smaller than its head", 21, 7, 68},
      {"payload larger than an item buffer", 21, 420, 68},
      {"records inside the header", 21, 419, 10},
      {"records over the CRC bytes", 7508, 419, 68},
      {"count whose byte length overflows", INT32_MAX, 419, 68},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    nv_partition_header h = good;
    h.number = c.number;
    h.size = c.size;
    h.start_offset = c.start_offset;
    PutHeader(kDynamic, h);
    const std::vector<uint8_t> before = Image(kDynamic);
    init_log();

    EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 43);

    EXPECT_TRUE(Logged("nv_backup_cmp: refusing header")) << Log();
    EXPECT_FALSE(Logged("nv_partition_read_nv"));
    EXPECT_FALSE(ReportExists());
    EXPECT_EQ(Image(kDynamic), before);
  }
  // The largest count that still fits is read.
  nv_partition_header h = good;
  h.number = 7507;
  PutHeader(kDynamic, h);
  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 0);
}

TEST_F(CompareTest, RefusesWhatItCannotCompare) {
  RemoveReport();
  EXPECT_EQ(nv_backup_cmp(nullptr, 3, 1), 40);
  EXPECT_EQ(nv_backup_cmp("QIRO_NO_SUCH_NVBK", 3, 1), 57);
  EXPECT_TRUE(Logged("nv_backup_cmp: open partion QIRO_NO_SUCH_NVBK failed!\n\n"));

  nv_partition_header h = Header(kStatic);
  h.version = (h.version & ~0xFF00u) | 0x0500u;  // main version 5
  PutHeader(kStatic, h);
  EXPECT_EQ(nv_backup_cmp(QIRO_STA_NVBK, 3, 1), 48);

  h = Header(kDynamic);
  h.version = NV_VERSION_INVALID;
  PutHeader(kDynamic, h);
  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 61);
  EXPECT_TRUE(Logged("nv_backup_cmp: partion QIRO_DYC_NVBK has NO valid backup data!\n"));

  h.version = 0x0401;
  PutHeader(kDynamic, h);
  Corrupt(kDynamic);
  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 1), 70);
  EXPECT_TRUE(Logged("nv_backup_cmp: partion QIRO_DYC_NVBK CRC check failed!\n"));
  EXPECT_FALSE(ReportExists());
  // Without the CRC switch the comparison runs anyway.
  EXPECT_EQ(nv_backup_cmp(QIRO_DYC_NVBK, 3, 0), 0);
  EXPECT_NE(Report().find("Equal Nv : 18\n"), std::string::npos);
}

}  // namespace
