// The backup container: header access, CRC generation and check, and the
// checks that the service runs at start-up.
#include "store/partition_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/crc.h"
#include "store/partition_table.h"
#include "store/test_sysroot.h"

namespace {

// Each test partition is 64 × 512 = 32768 bytes.
constexpr uint32_t kSectors = 64;
constexpr uint32_t kBytes = kSectors * 512;

// Before each test, two truncated files become table entries 0 and 1 (mmcblk0p6 and p7). Each
// carries a header named after its entry's label and a freshly generated CRC, and the log goes to
// a fresh file.
class Container : public ::testing::Test {
 protected:
  void SetUp() override {
    nvtest::ResetPartitionTable();
    log_ = nvtest::FreshLog();
    for (int i = 0; i < 2; ++i) {
      paths_[i] = nvtest::HostPath("/dev/block/mmcblk0p" + std::to_string(6 + i));
      const int fd = open(paths_[i].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, kBytes), 0);
      part_lookup_table[i].fd = fd;
      part_lookup_table[i].size = kSectors;
      // The name is taken from the entry's label, so only Fd(1) passes
      // static_nv_partition_read_header. Swapping names is what the start-up test checks for.
      WriteHeader(fd, part_lookup_table[i].path);
      ASSERT_EQ(nv_partition_crc_gen(fd, kBytes), 1);
    }
  }
  void TearDown() override {
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  // Version 0x405 puts 4 in byte 1 to match SUPPORTTED_MAIN_VER. Size 419 is the largest record
  // size allowed. The three flags differ from each other so check_header_info's outputs can be
  // told apart. The CRC is not touched here.
  static void WriteHeader(int fd, const char *name) {
    nv_partition_header h;
    memset(&h, 0, sizeof h);
    memcpy(h.name, name, strnlen(name, sizeof h.name));
    h.version = 0x00000405;
    h.number = 3;
    h.size = 419;
    h.start_offset = 68;
    h.force_restore = 0xFF;
    h.prog_ver = 1;
    h.force_backup = 15;
    ASSERT_EQ(nv_partition_write_header(fd, &h), 0);
  }
  int Fd(int i) { return part_lookup_table[i].fd; }
  // XOR with 0x40 is its own inverse, so calling Flip twice restores the byte and the container's
  // CRC.
  void Flip(int i, off_t at) {
    uint8_t b;
    ASSERT_EQ(pread(Fd(i), &b, 1, at), 1);
    b ^= 0x40;
    ASSERT_EQ(pwrite(Fd(i), &b, 1, at), 1);
  }
  std::string log_;
  std::string paths_[2];
};

TEST_F(Container, GeneratedCrcPassesAndAnyFlippedByteFails) {
  EXPECT_EQ(nv_partition_crc_check(Fd(0), kBytes), 1);
  const auto bytes = nvtest::ReadBytes(paths_[0]);
  // Running the CRC over the whole file, the stored CRC bytes included, from seed 0 gives the
  // fixed residue PARTITION_CRC_OK.
  EXPECT_EQ(crc_16_step_block(0, bytes.data(), bytes.size()), PARTITION_CRC_OK);
  // The header, its reserved bytes, free space and the CRC itself are covered.
  for (off_t at : {off_t{3}, off_t{60}, off_t{5000}, off_t{kBytes - 1}}) {
    Flip(0, at);
    EXPECT_EQ(nv_partition_crc_check(Fd(0), kBytes), 0) << "flipped byte " << at;
    Flip(0, at);
  }
  EXPECT_EQ(nv_partition_crc_check(Fd(0), kBytes), 1);
  EXPECT_NE(nvtest::ReadFile(log_).find("nv_partition_crc_check: Error check CRC"), std::string::npos);
}

TEST_F(Container, CrcGenerationRefusesALengthBeyondThePartition) {
  const auto before = nvtest::ReadBytes(paths_[0]);
  // The length is one byte past the registered 32768, so it is refused before any write; the file
  // is compared byte for byte afterwards.
  EXPECT_EQ(nv_partition_crc_gen(Fd(0), kBytes + 1), 0);
  EXPECT_EQ(nvtest::ReadBytes(paths_[0]), before);
  EXPECT_NE(nvtest::ReadFile(log_).find("parameters error: partition size too large"), std::string::npos);
}

TEST_F(Container, ShortReadsEndTheCrcAsAFailure) {
  ASSERT_EQ(lseek(Fd(0), 0, SEEK_SET), 0);
  // Asking for 100 bytes beyond the end of the file makes the read end early, and get_file_crc
  // returns 0.
  EXPECT_EQ(get_file_crc(Fd(0), kBytes + 100, 0), 0);
  // The table still records 64 sectors while the file now holds 16384 bytes, so the helper's check
  // fails on a short read.
  ASSERT_EQ(ftruncate(Fd(0), kBytes / 2), 0);
  EXPECT_EQ(nv_partition_crc_check_helper("QIRO_DYC_NVBK"), 0);
  EXPECT_NE(nvtest::ReadFile(log_).find("partion QIRO_DYC_NVBK CRC check failed!"), std::string::npos);
}

TEST_F(Container, HelperAndHeaderInfo) {
  EXPECT_EQ(nv_partition_crc_check_helper("QIRO_STA_NVBK"), 1);
  EXPECT_EQ(nv_partition_crc_check_helper("QIRO_OTHER"), 0);
  // Byte 100 lies in the records, past the 68-byte header, so the CRC fails while the header still
  // reads as written.
  Flip(0, 100);
  uint8_t restore = 0, prog = 0, backup = 0;
  // A bad CRC does not keep the header bytes from being read.
  EXPECT_EQ(check_header_info("QIRO_DYC_NVBK", &restore, &prog, &backup), 1);
  EXPECT_EQ(restore, 0xFF);
  EXPECT_EQ(prog, 1);
  EXPECT_EQ(backup, 15);
  EXPECT_EQ(check_header_info(nullptr, &restore, &prog, &backup), 0);
  EXPECT_EQ(check_header_info("QIRO_X", &restore, &prog, &backup), 0);
  EXPECT_NE(nvtest::ReadFile(log_).find("check_header_info: open partion QIRO_X failed!"), std::string::npos);
}

TEST_F(Container, HeaderReadsAndVersionRules) {
  nv_partition_header h;
  EXPECT_EQ(static_nv_partition_read_header(Fd(1), &h), 0);
  EXPECT_EQ(static_nv_partition_read_header(Fd(0), &h), -1);
  EXPECT_EQ(nv_partition_read_header(Fd(0), nullptr), -1);
  EXPECT_EQ(nv_partition_read_header(-1, &h), -1);
  ASSERT_EQ(nv_partition_read_header(Fd(0), &h), 0);
  EXPECT_EQ(header_main_version_check(&h), 1);
  // Only the in-memory copy changes. The dump below prints this 0x505, not the version on the
  // partition.
  h.version = 0x00000505;
  EXPECT_EQ(header_main_version_check(&h), 0);
  EXPECT_EQ(header_version_valid(0xFFFFFFFF), 0);
  EXPECT_EQ(header_version_valid(0), 1);
  dump_nv_parti_header(&h);
  dump_nv_parti_header(nullptr);
  const std::string log = nvtest::ReadFile(log_);
  EXPECT_NE(log.find("dump_nv_parti_header:  name: QIRO_DYC_NVBK\n"), std::string::npos);
  EXPECT_NE(log.find("dump_nv_parti_header:  version: 0x505\n"), std::string::npos);
  EXPECT_NE(log.find("dump_nv_parti_header:  force_backup: 0x0f\n"), std::string::npos);
  EXPECT_NE(log.find("no nv_partition_header to dump."), std::string::npos);
}

// Returns 1 while each partition's header names its own entry, and records each CRC result in
// crc_pass.
TEST_F(Container, StartUpCheckSetsCrcPassAndCatchesSwappedNames) {
  EXPECT_EQ(partition_header_check(), 1);
  EXPECT_EQ(part_lookup_table[0].crc_pass, 1);
  EXPECT_EQ(part_lookup_table[1].crc_pass, 1);

  // The dynamic partition names the static one: mismatch, CRC still passes.
  WriteHeader(Fd(0), "QIRO_STA_NVBK");
  ASSERT_EQ(nv_partition_crc_gen(Fd(0), kBytes), 1);
  EXPECT_EQ(partition_header_check(), 0);
  EXPECT_EQ(part_lookup_table[0].crc_pass, 1);
  EXPECT_NE(nvtest::ReadFile(log_).find("Error parti name fd"), std::string::npos);

  // A failing CRC clears crc_pass but is no mismatch.
  WriteHeader(Fd(0), "QIRO_DYC_NVBK");
  EXPECT_EQ(partition_header_check(), 1);
  EXPECT_EQ(part_lookup_table[0].crc_pass, 0);
}

// The file and the table entry grow to 0x300000 bytes. The check reads from the current position,
// so after seeking to byte 1 it runs one byte off and fails.
TEST_F(Container, StaticCheckCoversExactlyThreeMebibytes) {
  const int fd = Fd(1);
  ASSERT_EQ(ftruncate(fd, STATIC_NV_PARTITION_SIZE), 0);
  part_lookup_table[1].size = STATIC_NV_PARTITION_SIZE / 512;
  ASSERT_EQ(nv_partition_crc_gen(fd, STATIC_NV_PARTITION_SIZE), 1);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(static_nv_partition_crc_check(fd), 1);
  ASSERT_EQ(lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(static_nv_partition_crc_check(fd), 0);
}

}  // namespace

namespace {

// 68 + 10 × 419 + 2 = 4260 bytes fit exactly, and one byte less fails. A count of 0x7FFFFFFF puts
// the end near 9×10^11, far past the container, and it is still computed in 64 bits.
TEST(HostileHeader, RecordsMustFitBeforeTheCrcBytes) {
  nvtest::FreshLog();
  nv_partition_header h{};
  h.number = 10;
  h.size = 419;
  h.start_offset = 68;
  const uint64_t bytes = 68 + 10 * 419 + 2;
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 1);
  EXPECT_EQ(nv_partition_header_fits(&h, bytes - 1, "t"), 0);
  h.number = -1;
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 0);
  h.number = 0x7FFFFFFF;
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 0);
  h.number = 10;
  // Record sizes outside 8..419, in a container with room to spare.
  for (int32_t size : {0, 7, 420, -8}) {
    h.size = size;
    EXPECT_EQ(nv_partition_header_fits(&h, bytes + 4096, "t"), 0) << size;
  }
  h.size = 8;
  // Eight-byte records end at 68 + 80 = 148, well inside the container.
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 1);
  h.size = 419;
  h.start_offset = 67;
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 0);
  // A start far past the container fails the final fit test, not the header test.
  h.start_offset = 0x7FFFFFFF;
  EXPECT_EQ(nv_partition_header_fits(&h, bytes, "t"), 0);
  EXPECT_EQ(nv_partition_header_fits(nullptr, bytes, "t"), 0);
}

}  // namespace
