// The dump against a simulated handset: the file's exact layout, array items,
// block writes of 100 records, the full id range against the modem's items,
// the fatal modem failure and the sealing step's failures.
#include "ops/nv_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ops/whole_set_test_phone.h"
#include "store/crc.h"
#include "store/nv_catalogue.h"

namespace {

// Fixture helpers for reading the dump back. Record i starts at the partition header size plus i
// times 300 bytes, and a sealed dump adds two CRC bytes after the last record.
class DumpTest : public wholeset_test::WholeSetTest {
 protected:
  // No dump of an earlier test lies at the path: a dump cut short keeps
  // what was behind it.
  void SetUp() override {
    WholeSetTest::SetUp();
    unlink(nvtest::HostPath(NV_DUMP_FILE_PATH).c_str());
  }
  std::vector<uint8_t> File() const {
    const std::string s = phone_->ReadFile(NV_DUMP_FILE_PATH);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  static nv_partition_header HeaderOf(const std::vector<uint8_t> &file) {
    nv_partition_header h{};
    if (file.size() >= sizeof h) memcpy(&h, file.data(), sizeof h);
    return h;
  }
  // The running CRC over the whole file, including the two bytes the seal appended, comes out as
  // PARTITION_CRC_OK only when those bytes match the content before them.
  static bool PassesCrc(const std::vector<uint8_t> &file) {
    return crc_16_step_block(0, file.data(), file.size()) == PARTITION_CRC_OK;
  }
  static static_nv_item_header HeadOf(const std::vector<uint8_t> &file, size_t index) {
    static_nv_item_header head{};
    memcpy(&head, file.data() + RecordOffset(index), sizeof head);
    return head;
  }
  static std::vector<uint8_t> PayloadOf(const std::vector<uint8_t> &file, size_t index) {
    const auto *p = file.data() + RecordOffset(index) + NV_ITEM_HEADER_SIZE;
    return std::vector<uint8_t>(p, p + NV_DUMP_RECORD_SIZE - NV_ITEM_HEADER_SIZE);
  }
  static size_t RecordOffset(size_t index) {
    return NV_PARTITION_HEADER_SIZE + index * NV_DUMP_RECORD_SIZE;
  }
  // For example, three records give 68 + 900 + 2 = 970 bytes, using the 68-byte header the empty
  // dump reports.
  static size_t SealedSize(size_t records) { return RecordOffset(records) + 2; }

  // A 256-byte item of the ids beyond the catalogue, distinct per id.
  static std::vector<uint8_t> Pattern(uint32_t nv_id, size_t len) {
    std::vector<uint8_t> b(len);
    // Byte k is id*7 + k*3 + 1, truncated to 8 bits, so records swapped between ids would not
    // compare equal. For id 2954 and k = 0: 20679 mod 256 = 199.
    for (size_t k = 0; k < len; ++k) b[k] = static_cast<uint8_t>(nv_id * 7 + k * 3 + 1);
    return b;
  }
  // A record's payload: the item's bytes, then zeros up to the record's end.
  static std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
    bytes.resize(NV_DUMP_RECORD_SIZE - NV_ITEM_HEADER_SIZE, 0);
    return bytes;
  }
};

TEST_F(DumpTest, EmptyRangeIsAHeaderAndItsCrcOnly) {
  // An older, longer dump must not survive behind the new one.
  ASSERT_TRUE(phone_->WriteFile(NV_DUMP_FILE_PATH, std::string(5000, '\x55')));

  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, 0, 0), 0);

  const std::vector<uint8_t> file = File();
  ASSERT_EQ(file.size(), SealedSize(0));
  // Every header byte not set here must be zero, including number, since the range holds no items.
  nv_partition_header expected;
  memset(&expected, 0, sizeof expected);
  memcpy(expected.name, "QIRO_NV_DUMP", 12);
  expected.size = 300;
  expected.start_offset = 68;
  expected.prog_ver = 1;
  EXPECT_EQ(memcmp(file.data(), &expected, sizeof expected), 0);
  EXPECT_TRUE(PassesCrc(file));
  EXPECT_TRUE(Logged("nv_dump: start nv dump,file /data/qiro_dump_nv.bin, from 0 to 0\n"));
  EXPECT_TRUE(Logged("nv_dump: Finished dump, total nv number: 0\n"));
  EXPECT_TRUE(Logged("nv_dump_file_crc_gen:  size of test is :68\n"));

  // A null path and an end below the first id are both rejected with 40. An equal first and end is
  // accepted, as the call above shows.
  EXPECT_EQ(nv_dump(3, nullptr, 0, 1), 40);
  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, 5, 4), 40);
  EXPECT_EQ(nv_dump(3, "/data/no/such/dir/dump.bin", 0, 1), 57);
  EXPECT_TRUE(Logged("nv_dump: file /data/no/such/dir/dump.bin open error.\n"));
}

TEST_F(DumpTest, ArrayItemIsReadOncePerIndex) {
  uint32_t item_size = 0, instances = 0;
  // The catalogue reports id 2954 as an array item of three instances. The dump reads it once per
  // index and repeats the id in each record.
  ASSERT_EQ(nv_dump_item_size(2954, &item_size, &instances), NV_DUMP_ITEM);
  ASSERT_EQ(instances, 3u);
  const std::vector<uint8_t> value = Pattern(2954, item_size);
  ASSERT_TRUE(phone_->WriteItem(2954, value));

  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, 2954, 2955), 0);

  const std::vector<uint8_t> file = File();
  ASSERT_EQ(file.size(), SealedSize(3));
  EXPECT_EQ(HeaderOf(file).number, 3);
  for (size_t i = 0; i < 3; ++i) {
    // The record's attr carries the size from the catalogue, not the length the modem returned.
    EXPECT_EQ(HeadOf(file, i).attr, NV_ATTR(1, item_size, 0));
    EXPECT_EQ(HeadOf(file, i).nv_id, 2954u);
    EXPECT_EQ(PayloadOf(file, i), Padded(value));
  }
  EXPECT_TRUE(PassesCrc(file));
}

TEST_F(DumpTest, HundredAndFirstRecordFlushesAFullBlock) {
  constexpr uint32_t kFirst = NV_DUMP_RFNV_FIRST_ID;
  constexpr uint32_t kItems = 102;
  for (uint32_t id = kFirst; id < kFirst + kItems; ++id) ASSERT_TRUE(phone_->WriteItem(id, Pattern(id, 256)));

  // The modem dies on the 102nd read: the first 100 records went out as one
  // block when the 101st was staged; the 101st never reached the file.
  ASSERT_TRUE(phone_->Fault({"die-on-call", "102"}));
  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, kFirst, kFirst + kItems), 47);
  std::vector<uint8_t> file = File();
  // 100 records make the 30000-byte staging block. That block reached the file in full, and
  // nothing followed it: no header update, no record 101 and no CRC.
  ASSERT_EQ(file.size(), RecordOffset(100));
  EXPECT_EQ(HeaderOf(file).number, 0);  // the final header was never written
  EXPECT_EQ(HeadOf(file, 99).nv_id, kFirst + 99);
  EXPECT_TRUE(Logged("nv_dump: Fatal error in RPC\n"));

  ASSERT_TRUE(phone_->Fault({"clear"}));
  // The fault killed the modem, so it must be started again before a second dump can read
  // anything.
  ASSERT_TRUE(phone_->StartModem());
  // The rerun writes the file from scratch, so the partial dump of the first run is replaced
  // rather than extended.
  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, kFirst, kFirst + kItems), 0);
  file = File();
  ASSERT_EQ(file.size(), SealedSize(kItems));
  EXPECT_EQ(HeaderOf(file).number, static_cast<int32_t>(kItems));
  for (uint32_t i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HeadOf(file, i).attr, NV_ATTR(1, 256, 0));
    EXPECT_EQ(HeadOf(file, i).nv_id, kFirst + i);
    EXPECT_EQ(PayloadOf(file, i), Padded(Pattern(kFirst + i, 256)));
  }
  EXPECT_TRUE(PassesCrc(file));
}

TEST_F(DumpTest, FullRangeHoldsTheModemsItemsAndPassesItsCrc) {
  ASSERT_TRUE(phone_->WriteItem(NV_DUMP_RFNV_LAST_ID, Pattern(NV_DUMP_RFNV_LAST_ID, 256)));

  // The end id is exclusive, so 21588 covers ids up to 21587.
  EXPECT_EQ(nv_dump(3, NV_DUMP_FILE_PATH, 0, 21588), 0);

  const std::vector<uint8_t> file = File();
  const nv_partition_header h = HeaderOf(file);
  ASSERT_GT(h.number, 0);
  ASSERT_EQ(file.size(), SealedSize(static_cast<size_t>(h.number)));
  EXPECT_TRUE(PassesCrc(file));

  std::multiset<uint32_t> dumped;
  for (size_t i = 0; i < static_cast<size_t>(h.number); ++i) {
    const static_nv_item_header head = HeadOf(file, i);
    SCOPED_TRACE(head.nv_id);
    dumped.insert(head.nv_id);
    uint32_t item_size = 0, instances = 0;
    ASSERT_EQ(nv_dump_item_size(head.nv_id, &item_size, &instances), NV_DUMP_ITEM);
    EXPECT_EQ(head.attr, NV_ATTR(1, item_size, 0));
    const auto live = phone_->ReadItem(head.nv_id);
    ASSERT_TRUE(live.has_value());
    std::vector<uint8_t> expected(*live);
    // A live value longer than the catalogue size is cut to that size. Only item_size bytes reach
    // the record.
    if (expected.size() > item_size) expected.resize(item_size);
    const std::vector<uint8_t> payload = PayloadOf(file, i);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), payload.begin()));
    // Past item_size, the rest of the record must be zero padding.
    EXPECT_TRUE(std::all_of(payload.begin() + item_size, payload.end(), [](uint8_t b) { return b == 0; }));
  }
  // Every item the backup partitions carry is in the dump, an array item
  // once per instance.
  for (int entry : {wholeset_test::kDynamic, wholeset_test::kStatic}) {
    ForEachRecord(entry, [&dumped](const static_nv_item_header &head, const uint8_t *) {
      uint32_t item_size = 0, instances = 0;
      ASSERT_EQ(nv_dump_item_size(head.nv_id, &item_size, &instances), NV_DUMP_ITEM);
      EXPECT_EQ(dumped.count(head.nv_id), instances) << head.nv_id;
    });
  }
  // The records follow ascending ids, so the last one is the id written to the modem at the start
  // of this test.
  EXPECT_EQ(HeadOf(file, static_cast<size_t>(h.number) - 1).nv_id, NV_DUMP_RFNV_LAST_ID);

  const std::string log = Log();
  const auto Contains = [](const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
  };
  // The catalogue decides what is read: 7232 and 20622 must appear in the log, while 313, 7233 and
  // 20621 must never be read.
  EXPECT_TRUE(Contains(log, "nv_dump: Finished read of item 20622, size: 256, status "));
  EXPECT_TRUE(Contains(log, "nv_dump: Finished read of item 7232,"));
  EXPECT_FALSE(Contains(log, "nv_dump: Finished read of item 313,"));
  EXPECT_FALSE(Contains(log, "nv_dump: Finished read of item 7233,"));
  EXPECT_FALSE(Contains(log, "nv_dump: Finished read of item 20621,"));
}

TEST_F(DumpTest, SealingFailsWithoutAReadableFile) {
  // fstat on -1 fails before anything is read or written.
  EXPECT_EQ(nv_dump_file_crc_gen(-1), 41);
  EXPECT_TRUE(Logged("nv_dump_file_crc_gen: stat fd (-1) failed!\n"));

  const std::string path = phone_->Path("/data/seal.bin");
  ASSERT_TRUE(phone_->WriteFile("/data/seal.bin", "some bytes"));
  const int write_only = open(path.c_str(), O_WRONLY);
  ASSERT_GE(write_only, 0);
  // A write-only descriptor passes the size check, but reading it for the CRC fails. The call
  // returns 41 and leaves the file without a CRC.
  EXPECT_EQ(nv_dump_file_crc_gen(write_only), 41);
  close(write_only);
  EXPECT_TRUE(Logged("nv_dump_file_crc_gen: Error in CRC gen 0x0\n"));
  EXPECT_EQ(phone_->ReadFile("/data/seal.bin"), "some bytes");
}

TEST_F(DumpTest, ALinkAtTheDumpPathIsNotFollowed) {
  ASSERT_TRUE(phone_->WriteFile("/persist/precious", "factory data"));
  ASSERT_EQ(symlink(phone_->Path("/persist/precious").c_str(), phone_->Path(NV_DUMP_FILE_PATH).c_str()), 0);
  // The dump opens its path without following a link. It returns 57 and leaves the link's target
  // untouched. The first argument is not read, so 0 behaves like 3.
  EXPECT_EQ(nv_dump(0, NV_DUMP_FILE_PATH, 0, 10), 57);
  EXPECT_EQ(phone_->ReadFile("/persist/precious"), "factory data");
  unlink(phone_->Path(NV_DUMP_FILE_PATH).c_str());
}

}  // namespace
