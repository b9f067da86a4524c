// The partition write seam in this process: journal format, rollback of an
// update that does not complete, recovery of a journal left behind, the
// owner lock, a journal that cannot be written, and a container CRC of 0.
// The crash points themselves are covered by nvbackup/crash.
#include "store/partition_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "store/crc.h"
#include "store/nv_journal.h"
#include "store/nv_restore_flags.h"
#include "store/nv_test_partition.h"

namespace {

namespace fs = std::filesystem;
using nvtest::TestPartition;

constexpr uint32_t kSectors = 64;

std::vector<uint8_t> MakeJournal(const std::vector<nv_journal_range> &ranges, uint32_t partition_bytes,
                                 uint8_t fill) {
  uint64_t saved = 0;
  for (const auto &r : ranges) saved += r.length;
  std::vector<uint8_t> j(nv_journal_size(static_cast<uint32_t>(ranges.size()), saved));
  const size_t at = nv_journal_layout(j.data(), QIRO_DYC_NVBK, partition_bytes, ranges.data(),
                                      static_cast<uint32_t>(ranges.size()));
  std::fill(j.begin() + static_cast<long>(at), j.end() - NV_JOURNAL_CHECKSUM_SIZE, fill);
  nv_journal_seal(j.data(), j.size());
  return j;
}

std::string JournalFile() { return nvtest::HostPath("/persist/QIRO_DYC_NVBK-journal"); }

void WriteJournal(const std::vector<uint8_t> &j) {
  std::ofstream out(JournalFile(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(j.data()), static_cast<std::streamsize>(j.size()));
}

TEST(NvJournal, OnlyAWholeUnchangedJournalIsTrusted) {
  const auto j = MakeJournal({{0, 68}, {200, 5}, {kSectors * 512 - 2, 2}}, kSectors * 512, 0xA5);
  nv_journal_view v;
  ASSERT_EQ(nv_journal_parse(j.data(), j.size(), &v), NV_JOURNAL_OK);
  EXPECT_STREQ(v.label, QIRO_DYC_NVBK);
  ASSERT_EQ(v.count, 3u);
  EXPECT_EQ(v.ranges[1].offset, 200u);
  EXPECT_EQ(v.saved[1][4], 0xA5);
  // Every prefix is torn; every changed byte breaks the journal.
  for (size_t n = 0; n < j.size(); ++n) EXPECT_NE(nv_journal_parse(j.data(), n, &v), NV_JOURNAL_OK) << n;
  for (size_t i = 0; i < j.size(); ++i) {
    auto bad = j;
    bad[i] ^= 0x10;
    EXPECT_NE(nv_journal_parse(bad.data(), bad.size(), &v), NV_JOURNAL_OK) << i;
  }
  auto longer = j;
  longer.push_back(0);
  EXPECT_EQ(nv_journal_parse(longer.data(), longer.size(), &v), NV_JOURNAL_TORN);
}

TEST(NvJournal, CountsAndRangesAreBounded) {
  nv_journal_view v;
  struct Case {
    std::vector<nv_journal_range> ranges;
    uint32_t partition_bytes;
  };
  for (const Case &c : {Case{{}, 4096}, Case{std::vector<nv_journal_range>(9, {0, 1}), 4096},
                        Case{{{4095, 2}}, 4096}, Case{{{0xFFFFFFFFu, 2}}, 4096}, Case{{{10, 0}}, 4096}}) {
    const auto j = MakeJournal(c.ranges, c.partition_bytes, 0);
    EXPECT_EQ(nv_journal_parse(j.data(), j.size(), &v), NV_JOURNAL_BAD_RANGES);
  }
  EXPECT_EQ(nv_journal_parse(nullptr, 100, &v), NV_JOURNAL_TORN);
}

class PartitionUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    part_.MakeContainer(QIRO_DYC_NVBK, 0x0401, 4);
    fs::remove(JournalFile());
  }
  bool reset_ = (nvtest::ResetPartitionTable(), true);
  std::string log_ = nvtest::FreshLog();
  TestPartition part_{0, kSectors};
};

TEST_F(PartitionUpdateTest, AnUncommittedUpdateIsRolledBackAndACommittedOneStays) {
  const auto before = part_.All();
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{1000, 4}});
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1000, "test"), 0);
    EXPECT_TRUE(fs::exists(JournalFile()));
    // Outside the saved ranges nothing is written.
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1002, "test"), -1);
  }
  EXPECT_EQ(part_.All(), before);
  EXPECT_FALSE(fs::exists(JournalFile()));
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{1000, 4}});
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1000, "test"), 0);
    EXPECT_TRUE(update.Commit());
  }
  EXPECT_EQ(part_.Bytes(1000, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_FALSE(fs::exists(JournalFile()));
}

TEST_F(PartitionUpdateTest, RecoveryRollsBackATrustedJournalDiscardsATornOneAndSparesALockedOne) {
  const auto before = part_.All();
  WriteJournal(MakeJournal({{1000, 8}}, part_.bytes(), 0x77));
  // A second open of the node holds the owner lock: a live update elsewhere.
  const int other = open(nvtest::HostPath("/dev/block/mmcblk0p20").c_str(), O_RDWR);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(nv_recover_partitions(), 0);
  EXPECT_TRUE(fs::exists(JournalFile()));
  EXPECT_EQ(part_.All(), before);
  close(other);

  EXPECT_EQ(nv_recover_partitions(), 1);
  EXPECT_FALSE(fs::exists(JournalFile()));
  EXPECT_EQ(part_.Bytes(1000, 8), std::vector<uint8_t>(8, 0x77));
  EXPECT_NE(nvtest::ReadFile(log_).find("QIRO_DYC_NVBK rolled back"), std::string::npos);

  auto torn = MakeJournal({{2000, 8}}, part_.bytes(), 0x11);
  torn.resize(torn.size() - 3);
  WriteJournal(torn);
  const auto now = part_.All();
  EXPECT_EQ(nv_recover_partitions(), 0);
  EXPECT_FALSE(fs::exists(JournalFile()));
  EXPECT_EQ(part_.All(), now);
}

TEST_F(PartitionUpdateTest, WithoutAJournalThePartitionIsNotTouched) {
  const auto before = part_.All();
  const std::string persist = nvtest::HostPath("/persist");
  fs::rename(persist, persist + ".away");
  { std::ofstream blocker(persist); }
  EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF), 44);
  fs::remove(persist);
  fs::rename(persist + ".away", persist);
  EXPECT_EQ(part_.All(), before);
  EXPECT_NE(nvtest::ReadFile(log_).find("cannot save the journal of QIRO_DYC_NVBK"),
            std::string::npos);
}

// A container whose CRC comes out as 0 is sealed like any other.
TEST_F(PartitionUpdateTest, ACrcOfZeroIsStored) {
  const uint32_t field = part_.bytes() - 4;  // free space right before the CRC
  auto bytes = part_.All();
  const uint16_t head = crc_16_step_block(0, bytes.data(), field);
  uint32_t x = 0;
  for (; x < 0x10000; ++x) {
    const uint8_t two[2] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
    if (crc_16_step_block(head, two, 2) == 0) break;
  }
  ASSERT_LT(x, 0x10000u);
  const uint8_t two[2] = {static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
  ASSERT_EQ(pwrite(part_.fd(), two, 2, field), 2);
  EXPECT_EQ(nv_partition_crc_gen(part_.fd(), part_.bytes()), 1);
  EXPECT_EQ(part_.Bytes(part_.bytes() - 2, 2), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(nv_partition_crc_check(part_.fd(), part_.bytes()), 1);
}

}  // namespace
