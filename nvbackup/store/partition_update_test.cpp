// The partition write seam in this process: journal format, rollback of an
// update that does not complete, recovery of a journal left behind, the
// owner lock, a journal that cannot be written, and a container CRC of 0.
// The crash points themselves are covered by nvbackup/crash.
#include "store/partition_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "store/crc.h"
#include "store/nv_journal.h"
#include "store/nv_restore_flags.h"
#include "store/nv_test_partition.h"

namespace {

namespace fs = std::filesystem;
using nvtest::TestPartition;

constexpr uint32_t kSectors = 64;

// A journal of the earlier format, each range saved as `fill` bytes.
std::vector<uint8_t> MakeJournal(const std::vector<nv_journal_range> &ranges, uint32_t partition_bytes,
                                 uint8_t fill) {
  uint64_t saved = 0;
  for (const auto &r : ranges) saved += r.length;
  std::vector<uint8_t> j(nv_journal_v1_size(static_cast<uint32_t>(ranges.size()), saved));
  const size_t at = nv_journal_v1_layout(j.data(), QIRO_DYC_NVBK, partition_bytes, ranges.data(),
                                         static_cast<uint32_t>(ranges.size()));
  std::fill(j.begin() + static_cast<long>(at), j.end() - NV_JOURNAL_CHECKSUM_SIZE, fill);
  nv_journal_seal(j.data(), j.size());
  return j;
}

std::string JournalFile() { return nvtest::HostPath("/persist/QIRO_DYC_NVBK-journal"); }

// A journal with an update pending: one that recovery would act on.
bool LiveJournal() {
  const std::string bytes = nvtest::ReadFile(JournalFile());
  nv_journal_view v;
  return fs::exists(JournalFile()) &&
         nv_journal_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &v) != NV_JOURNAL_CLEAR;
}

void WriteJournal(const std::vector<uint8_t> &j) {
  std::ofstream out(JournalFile(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(j.data()), static_cast<std::streamsize>(j.size()));
}

// Ranges that start and end inside sectors, span several or fit in one:
// each sector a range touches has the checksum of its piece of the new bytes.
TEST(NvJournal, OnlyAWholeUnchangedJournalIsTrusted) {
  const std::vector<nv_journal_range> ranges{{0, 68}, {200, 1000}, {kSectors * 512 - 2, 2}};
  std::vector<uint8_t> fresh(1000);
  for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint32_t> crcs(1 + 3 + 1);
  nv_journal_sector_crcs(ranges[0], fresh.data(), &crcs[0]);
  nv_journal_sector_crcs(ranges[1], fresh.data(), &crcs[1]);
  nv_journal_sector_crcs(ranges[2], fresh.data(), &crcs[4]);
  std::vector<uint8_t> j(nv_journal_size(ranges.data(), 3));
  ASSERT_EQ(j.size(), NV_JOURNAL_HEAD_SIZE + 3 * 8 + 5 * 4 + 1070 + NV_JOURNAL_CHECKSUM_SIZE);
  const size_t at = nv_journal_layout(j.data(), QIRO_DYC_NVBK, kSectors * 512, ranges.data(), 3, crcs.data());
  std::fill(j.begin() + static_cast<long>(at), j.end() - NV_JOURNAL_CHECKSUM_SIZE, 0xA5);
  nv_journal_seal(j.data(), j.size());
  nv_journal_view v;
  ASSERT_EQ(nv_journal_parse(j.data(), j.size(), &v), NV_JOURNAL_OK);
  EXPECT_EQ(v.format, 3);
  EXPECT_STREQ(v.label, QIRO_DYC_NVBK);
  ASSERT_EQ(v.count, 3u);
  EXPECT_EQ(v.ranges[1].offset, 200u);
  EXPECT_EQ(v.saved[1][4], 0xA5);
  // The range at 200 touches sectors 0, 1 and 2: pieces of 312, 512 and 176 bytes.
  ASSERT_EQ(v.pieces[1], 3u);
  const uint32_t lengths[3] = {312, 512, 176};
  for (uint32_t k = 0, from = 200; k < 3; from += lengths[k], ++k) {
    const nv_journal_range piece = nv_journal_piece(&v, 1, k);
    EXPECT_EQ(piece.offset, from);
    EXPECT_EQ(piece.length, lengths[k]);
    EXPECT_EQ(nv_journal_piece_crc(&v, 1, k), crc_32_step_block(0, fresh.data() + (from - 200), lengths[k]));
  }
  EXPECT_EQ(v.pieces[2], 1u);
  EXPECT_EQ(nv_journal_piece_crc(&v, 2, 0), crcs[4]);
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
  // The rollback mark keeps it trusted, as the journal it was.
  auto marked = j;
  memcpy(marked.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
  ASSERT_EQ(nv_journal_parse(marked.data(), marked.size(), &v), NV_JOURNAL_OK);
  EXPECT_EQ(v.format, 3);
  EXPECT_EQ(v.rolling_back, 1);
  // A committed update clears the head; an empty file is no journal either.
  auto cleared = j;
  std::fill(cleared.begin(), cleared.begin() + NV_JOURNAL_MAGIC_LEN, 0);
  EXPECT_EQ(nv_journal_parse(cleared.data(), cleared.size(), &v), NV_JOURNAL_CLEAR);
  EXPECT_EQ(nv_journal_parse(cleared.data(), 0, &v), NV_JOURNAL_CLEAR);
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

TEST_F(PartitionUpdateTest, AnUncommittedUpdateIsDroppedAndACommittedOneStays) {
  const auto before = part_.All();
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{1000, 4}});
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1000, "test"), 0);
    // Reads through the store see the staged bytes; the partition does not
    // hold them yet.
    char seen[6] = {};
    ASSERT_EQ(lseek(part_.fd(), 999, SEEK_SET), 999);
    EXPECT_EQ(nv_partition_read(part_.fd(), seen, 6), 6);
    EXPECT_EQ(std::string(seen + 1, 4), "abcd");
    EXPECT_EQ(part_.All(), before);
    // Outside the saved ranges nothing is written.
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1002, "test"), -1);
  }
  EXPECT_EQ(part_.All(), before);
  EXPECT_FALSE(LiveJournal());
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{1000, 4}});
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1000, "test"), 0);
    EXPECT_TRUE(update.Commit());
  }
  EXPECT_EQ(part_.Bytes(1000, 4), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
  EXPECT_FALSE(LiveJournal());
  // Bytes written again as they are change no sector: nothing is journaled,
  // so no journal file is made.
  fs::remove(JournalFile());
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{1000, 4}});
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), "abcd", 4, 1000, "test"), 0);
    EXPECT_TRUE(update.Commit());
  }
  EXPECT_FALSE(fs::exists(JournalFile()));
  // Changed sectors side by side are journaled as one range: three adjacent
  // ones and one apart make a journal of two ranges, which stays on disk at
  // that size (a commit clears only its head).
  {
    nvstore::PartitionUpdate update(part_.fd(), "test");
    update.Plan({{4096, 3 * 512}, {8192, 512}});
    const std::vector<uint8_t> fill(3 * 512, 0xC3);
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), fill.data(), 3 * 512, 4096, "test"), 0);
    EXPECT_EQ(nv_partition_pwrite(part_.fd(), fill.data(), 512, 8192, "test"), 0);
    EXPECT_TRUE(update.Commit());
  }
  const nv_journal_range two[2] = {{4096, 3 * 512}, {8192, 512}};
  EXPECT_EQ(fs::file_size(JournalFile()), nv_journal_size(two, 2));
  EXPECT_FALSE(LiveJournal());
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
  EXPECT_FALSE(LiveJournal());
  EXPECT_EQ(part_.Bytes(1000, 8), std::vector<uint8_t>(8, 0x77));
  EXPECT_NE(nvtest::ReadFile(log_).find("QIRO_DYC_NVBK rolled back"), std::string::npos);

  auto torn = MakeJournal({{2000, 8}}, part_.bytes(), 0x11);
  torn.resize(torn.size() - 3);
  WriteJournal(torn);
  const auto now = part_.All();
  EXPECT_EQ(nv_recover_partitions(), 0);
  EXPECT_FALSE(LiveJournal());
  EXPECT_EQ(part_.All(), now);
}

TEST_F(PartitionUpdateTest, WithoutAJournalThePartitionIsNotTouched) {
  const auto before = part_.All();
  const std::string persist = nvtest::HostPath("/persist");
  fs::rename(persist, persist + ".away");
  { std::ofstream blocker(persist); }
  EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF), 41);
  fs::remove(persist);
  fs::rename(persist + ".away", persist);
  EXPECT_EQ(part_.All(), before);
  EXPECT_NE(nvtest::ReadFile(log_).find("cannot save the journal of QIRO_DYC_NVBK"),
            std::string::npos);
}

// What a start finds at the journal's path, and what it must do: roll back
// an interrupted update, clear the journal of a committed one, leave the
// partition alone under a journal of another image (a reflash since) or
// anything that is not a journal file, which is moved aside. Each case ends
// with a successful update of the partition.
TEST_F(PartitionUpdateTest, HostileAndForeignJournals) {
  // The first range spans two sectors, which a power cut may leave one old
  // and one new.
  const std::vector<uint8_t> old_a = part_.Bytes(512, 1024), old_b = part_.Bytes(2048, 512);
  const std::vector<uint8_t> new_a(1024, 0xA1), new_b(512, 0xB2);
  const std::vector<nv_journal_range> ranges{{512, 1024}, {2048, 512}};
  // A journal of this partition's update from `old_a`/`old_b` to `new_a`/`new_b`,
  // or one that names another partition or another partition size.
  auto journal = [&](const std::vector<uint8_t> &saved_a, const char *label = QIRO_DYC_NVBK, uint32_t bytes = 0) {
    uint32_t crcs[3];
    nv_journal_sector_crcs(ranges[0], new_a.data(), crcs);
    nv_journal_sector_crcs(ranges[1], new_b.data(), crcs + 2);
    std::vector<uint8_t> j(nv_journal_size(ranges.data(), 2));
    const size_t at = nv_journal_layout(j.data(), label, bytes != 0 ? bytes : part_.bytes(), ranges.data(), 2, crcs);
    std::copy(saved_a.begin(), saved_a.end(), j.begin() + static_cast<long>(at));
    std::copy(old_b.begin(), old_b.end(), j.begin() + static_cast<long>(at) + 1024);
    nv_journal_seal(j.data(), j.size());
    return j;
  };
  // Writes into the partition, as a cut update leaves it.
  auto put = [&](const std::vector<uint8_t> &bytes, size_t from, size_t n, uint32_t at) {
    ASSERT_EQ(pwrite(part_.fd(), bytes.data() + from, n, at), static_cast<ssize_t>(n));
  };
  const std::string path = JournalFile(), outside = nvtest::HostPath("/secret");
  struct Case {
    const char *name;
    std::function<void()> plant;     // what lies at the path, and the partition's bytes
    std::vector<uint8_t> expect_a;   // the first range after the start
    bool moved_aside;
  };
  const Case cases[] = {
      {"interrupted", [&] { WriteJournal(journal(old_a)); put(new_a, 0, 1024, 512); }, old_a, false},
      // A power cut in the middle of the write of the first range: only its
      // second sector reached the device, or only its first.
      {"half-written range", [&] { WriteJournal(journal(old_a)); put(new_a, 512, 512, 1024); }, old_a, false},
      {"half-written range and a new one",
       [&] {
         WriteJournal(journal(old_a));
         put(new_a, 0, 512, 512);
         put(new_b, 0, 512, 2048);
       },
       old_a, false},
      {"committed",
       [&] {
         WriteJournal(journal(old_a));
         put(new_a, 0, 1024, 512);
         put(new_b, 0, 512, 2048);
       },
       new_a, false},
      // A rollback cut short: its first range holds neither its old nor its new bytes.
      {"rollback begun",
       [&] {
         auto j = journal(old_a);
         memcpy(j.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
         nv_journal_seal(j.data(), j.size());
         WriteJournal(j);
         put(new_b, 0, 256, 512);
       },
       old_a, false},
      // Saved from another image: the partition holds neither its old nor its new bytes.
      {"another image", [&] { WriteJournal(journal(std::vector<uint8_t>(1024, 0x77))); }, old_a, true},
      // One sector of neither in a range whose other sector is new: another
      // image too, however the rest matches.
      {"one sector of neither",
       [&] {
         WriteJournal(journal(old_a));
         put(new_a, 0, 512, 512);
         put(std::vector<uint8_t>(512, 0x77), 0, 512, 1024);
       },
       [&] {
         auto a = new_a;
         std::fill(a.begin() + 512, a.end(), 0x77);
         return a;
       }(),
       true},
      // Interrupted as far as the bytes go, but made for the other partition
      // or for a partition of another size: the partition keeps its bytes.
      {"the other partition's", [&] { WriteJournal(journal(old_a, QIRO_STA_NVBK)); put(new_a, 0, 1024, 512); }, new_a,
       true},
      {"another partition size",
       [&] { WriteJournal(journal(old_a, QIRO_DYC_NVBK, part_.bytes() * 2)); put(new_a, 0, 1024, 512); }, new_a, true},
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, old_a, true},
      {"directory", [&] { fs::create_directory(path); }, old_a, true},
      {"symlink", [&] { { std::ofstream(outside) << "secret"; } fs::create_symlink(outside, path); }, old_a, true},
      {"hard link", [&] { WriteJournal(journal(old_a)); fs::create_hard_link(path, outside); }, old_a, true},
  };
  const auto image = part_.All();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::remove_all(path + ".foreign", ec);
    fs::remove(outside, ec);
    ASSERT_EQ(pwrite(part_.fd(), image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    c.plant();
    const auto start = std::chrono::steady_clock::now();
    nv_recover_partitions();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(part_.Bytes(512, 1024), c.expect_a);
    EXPECT_EQ(fs::symlink_status(path + ".foreign").type() != fs::file_type::not_found, c.moved_aside);
    EXPECT_FALSE(LiveJournal());
    if (c.moved_aside) {
      EXPECT_NE(nvtest::ReadFile(log_).find("moved aside to QIRO_DYC_NVBK-journal.foreign"), std::string::npos);
      if (fs::exists(outside) && std::string(c.name) == "symlink") {
        EXPECT_EQ(nvtest::ReadFile(outside), "secret");
      }
    }
    if (c.expect_a != old_a) {
      ASSERT_EQ(pwrite(part_.fd(), image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    }
    EXPECT_EQ(set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  }
}

// Journal files kept in the tree, as this version and the previous release
// write them: a change of the format that would strand the journals on
// handsets fails here. Each holds two ranges of a 64-sector QIRO_DYC_NVBK,
// saved as 0x5A and 0x6B bytes, whose new bytes are 0xA1 and 0xB2: one
// sector at 512 (the previous release) or two (this version), and one at
// 2048. Each is found with its first sector new and the rest old, as a power
// cut leaves an update in the middle of its first write.
TEST_F(PartitionUpdateTest, JournalsKeptFromEachVersionAreStillRolledBack) {
  struct Kept {
    const char *file;
    size_t size;
    int format;
    uint32_t first_range;
  };
  for (const Kept &k : {Kept{"QIRO_DYC_NVBK-journal.v2", 1100, 2, 512}, Kept{"QIRO_DYC_NVBK-journal.v3", 1616, 3, 1024}}) {
    SCOPED_TRACE(k.file);
    const std::string kept = nvtest::ReadFile(std::string(QIRO_SOURCE_DIR "/nvbackup/store/testdata/") + k.file);
    ASSERT_EQ(kept.size(), k.size);
    nv_journal_view v;
    ASSERT_EQ(nv_journal_parse(reinterpret_cast<const uint8_t *>(kept.data()), kept.size(), &v), NV_JOURNAL_OK);
    EXPECT_EQ(v.format, k.format);
    EXPECT_STREQ(v.label, QIRO_DYC_NVBK);
    EXPECT_EQ(v.partition_bytes, kSectors * 512);
    WriteJournal(std::vector<uint8_t>(kept.begin(), kept.end()));
    const std::vector<uint8_t> new_a(512, 0xA1), old_rest(k.first_range - 512, 0x5A), old_b(512, 0x6B);
    ASSERT_EQ(pwrite(part_.fd(), new_a.data(), 512, 512), 512);
    ASSERT_EQ(pwrite(part_.fd(), old_rest.data(), old_rest.size(), 1024), static_cast<ssize_t>(old_rest.size()));
    ASSERT_EQ(pwrite(part_.fd(), old_b.data(), 512, 2048), 512);
    EXPECT_EQ(nv_recover_partitions(), 1);
    EXPECT_EQ(part_.Bytes(512, k.first_range), std::vector<uint8_t>(k.first_range, 0x5A));
    EXPECT_EQ(part_.Bytes(2048, 512), old_b);
    EXPECT_FALSE(LiveJournal());
  }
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
