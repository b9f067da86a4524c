// Item record heads, record range transfers and the raw transfer routines.
#include "store/nv_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/nv_raw_io.h"
#include "store/test_sysroot.h"

namespace {

constexpr uint32_t kSectors = 16;
// 8192 bytes, so the records area for this descriptor ends at 8190, two bytes short of the end.
constexpr uint32_t kBytes = kSectors * 512;

TEST(RecordHead, AttrFieldsDecode) {
  EXPECT_EQ(NV_ATTR_CAT(0x00008011u), 0x11);
  // The size field sits in bits 8 to 15 (0x80 is 128), the category in the low byte and the backup
  // flag in the top byte.
  EXPECT_EQ(NV_ATTR_SIZE(0x00008011u), 128);
  EXPECT_EQ(NV_ATTR_BACKUP(0x00008011u), 0);
  EXPECT_EQ(NV_ATTR_BACKUP(0xFF008011u), 0xFF);
  EXPECT_EQ(NV_ATTR(0x11, 128, 0), 0x00008011u);
}

class Records : public ::testing::Test {
 protected:
  // Each test gets a fresh 8192-byte backing file, registered as table entry 0, and a header of 5
  // records of 100 bytes from offset 68, so the records span bytes 68 to 567.
  void SetUp() override {
    nvtest::ResetPartitionTable();
    nvtest::FreshLog();
    path_ = nvtest::HostPath("/dev/block/mmcblk0p9");
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(ftruncate(fd_, kBytes), 0);
    part_lookup_table[0].fd = fd_;
    // Registering the size is what gives RecordsLimit its 8190-byte bound for this descriptor; an
    // unregistered one would only get the 32-bit limit.
    part_lookup_table[0].size = kSectors;
    memset(&h_, 0, sizeof h_);
    h_.number = 5;
    h_.size = 100;
    h_.start_offset = 68;
  }
  void TearDown() override {
    // The entry is unregistered before the close, so a later test that gets the same descriptor
    // number does not find this entry.
    part_lookup_table[0].fd = -1;
    close(fd_);
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  std::string path_;
  int fd_ = -1;
  nv_partition_header h_;
};

TEST_F(Records, RangesLandAtTheirOffsetsAndReadBack) {
  std::vector<uint8_t> all(5 * 100);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(nv_partition_write_nv(fd_, all.data(), &h_, 0, 5), 0);

  std::vector<uint8_t> disk(all.size());
  // pread bypasses the routines, so the check also confirms that record 0 landed at start_offset
  // 68.
  ASSERT_EQ(pread(fd_, disk.data(), disk.size(), 68), static_cast<ssize_t>(disk.size()));
  EXPECT_EQ(disk, all);

  std::vector<uint8_t> two(2 * 100);
  // Records 2 and 3 are bytes 200 to 399 of `all`, read from partition offset 68 + 200 = 268.
  ASSERT_EQ(nv_partition_read_nv(fd_, two.data(), &h_, 2, 4), 0);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), all.begin() + 200));
  // Records 3 and 4 come from bytes 300 to 499 of `all`, in the same layout.
  EXPECT_EQ(static_nv_partition_read_nv(fd_, two.data(), &h_, 3, 5), 0);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), all.begin() + 300));

  // An empty range moves nothing and succeeds.
  EXPECT_EQ(nv_partition_read_nv(fd_, two.data(), &h_, 4, 4), 0);
  EXPECT_EQ(nv_partition_write_nv(fd_, two.data(), &h_, 4, 4), 0);
}

TEST_F(Records, HostileRangesAreRefusedBeforeAnyTransfer) {
  std::vector<uint8_t> buf(1024, 0xEE);
  EXPECT_EQ(nv_partition_read_nv(fd_, buf.data(), nullptr, 0, 1), -1);
  EXPECT_EQ(nv_partition_read_nv(fd_, buf.data(), &h_, -1, 1), -1);
  EXPECT_EQ(nv_partition_read_nv(fd_, buf.data(), &h_, 3, 2), -1);

  // A stride and count whose product overflows 32 bits.
  nv_partition_header huge = h_;
  huge.size = 0x40000000;
  // 4 records of 0x40000000 bytes come to 0x100000000 bytes, more than INT32_MAX.
  EXPECT_EQ(nv_partition_read_nv(fd_, buf.data(), &huge, 0, 4), -1);
  nv_partition_header negative = h_;
  // A negative stride is refused by the sign check before any offset is computed.
  negative.size = -100;
  EXPECT_EQ(nv_partition_write_nv(fd_, buf.data(), &negative, 0, 1), -1);
  nv_partition_header far = h_;
  // 0x7FFFFF00 + 100 is far past the 8190-byte limit.
  far.start_offset = 0x7FFFFF00;
  EXPECT_EQ(nv_partition_write_nv(fd_, buf.data(), &far, 0, 1), -1);

  // Records never reach the container's CRC bytes.
  nv_partition_header tail = h_;
  // 8092 + 100 = 8192, which would reach the two CRC bytes, so the write is refused.
  tail.start_offset = kBytes - 100;
  EXPECT_EQ(nv_partition_write_nv(fd_, buf.data(), &tail, 0, 1), -1);
  // 8090 + 100 = 8190, which ends exactly at the limit and is accepted.
  tail.start_offset = kBytes - 102;
  EXPECT_EQ(nv_partition_write_nv(fd_, buf.data(), &tail, 0, 1), 0);

  struct stat st;
  ASSERT_EQ(fstat(fd_, &st), 0);
  // The file keeps its size because the refused calls wrote nothing and the accepted write ended
  // inside it.
  EXPECT_EQ(st.st_size, kBytes) << "nothing was written past the partition";
}

TEST_F(Records, RawTransfersAreExact) {
  uint8_t out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The last 8 bytes of the partition, where an 8-byte transfer just fits.
  ASSERT_EQ(lseek(fd_, kBytes - 8, SEEK_SET), kBytes - 8);
  EXPECT_EQ(write_nv_to_raw(fd_, out, 8), 0);
  uint8_t in[16] = {0};
  ASSERT_EQ(lseek(fd_, kBytes - 8, SEEK_SET), kBytes - 8);
  EXPECT_EQ(read_raw_to_nv(fd_, in, 8), 0);
  EXPECT_EQ(memcmp(in, out, 8), 0);
  ASSERT_EQ(lseek(fd_, kBytes - 8, SEEK_SET), kBytes - 8);
  // From 8184 only 8 bytes remain, so a 16-byte read comes back short.
  EXPECT_EQ(read_raw_to_nv(fd_, in, 16), -1) << "a short read is a failure";
  EXPECT_EQ(read_raw_to_nv(-1, in, 8), -1);
  EXPECT_EQ(read_raw_to_nv(fd_, in, 0), -1);
  EXPECT_EQ(write_nv_to_raw(fd_, out, -4), -1);
}

TEST(WriteDataToFile, AppendsUnderTheSysrootWithoutFollowingLinks) {
  const std::string path = nvtest::HostPath("/persist/append_test.bin");
  unlink(path.c_str());
  // With the mask cleared, the mode checked below is the 0644 that open asks for, not one reduced
  // by the process umask.
  const mode_t old_mask = umask(0);
  ASSERT_EQ(write_data_to_file("/persist/append_test.bin", "first-", 6), 0);
  // The second call appends instead of truncating, hence "first-second".
  ASSERT_EQ(write_data_to_file("/persist/append_test.bin", "second", 6), 0);
  umask(old_mask);
  EXPECT_EQ(nvtest::ReadFile(path), "first-second");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // O_CREAT makes no parent directories, so open fails.
  EXPECT_EQ(write_data_to_file("/no/such/dir/f", "x", 1), -1);
  // A link planted at the path leaves its target as it is.
  const std::string target = nvtest::HostPath("/data/link_target");
  ASSERT_EQ(write_data_to_file("/data/link_target", "kept", 4), 0);
  ASSERT_EQ(symlink(target.c_str(), nvtest::HostPath("/persist/link").c_str()), 0);
  // O_NOFOLLOW makes open fail on the symbolic link itself, so nothing reaches the target.
  EXPECT_EQ(write_data_to_file("/persist/link", "x", 1), -1);
  EXPECT_EQ(nvtest::ReadFile(target), "kept");
}

}  // namespace
