// Partition discovery on crafted eMMC images, sane and hostile.
#include "store/partition_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/test_sysroot.h"

namespace {

// One 16-byte partition entry of a boot record. Zeroed fields make `{}` an empty slot, which the
// hostile tests use to pad the MBR so the extended partition lands in slot four.
struct Entry {
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
};

// A logical partition for Build: its type byte and its length in sectors. Build puts its EBR in
// the sector right before it.
struct Logical {
  uint8_t type;
  uint32_t sectors;
};

// Writes a raw image at the host path of NV_EMMC_DEVICE, plus one node file per logical partition.
// The constructor unlinks first, so each test starts from an empty image.
class Disk {
 public:
  Disk() : path_(nvtest::HostPath(NV_EMMC_DEVICE)) {
    unlink(path_.c_str());
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  }
  ~Disk() { close(fd_); }

  // Entry i goes at byte 446 + 16 * i, so four entries fill the table before the signature at 510.
  // Passing valid = false leaves both signature bytes zero.
  void WriteRecord(uint32_t sector, std::vector<Entry> entries, bool valid = true) {
    uint8_t rec[512] = {};
    for (size_t i = 0; i < entries.size(); ++i) {
      uint8_t *e = rec + 446 + 16 * i;
      e[4] = entries[i].type;
      memcpy(e + 8, &entries[i].start, 4);
      memcpy(e + 12, &entries[i].count, 4);
    }
    if (valid) {
      rec[510] = 0x55;
      rec[511] = 0xAA;
    }
    ASSERT_EQ(pwrite(fd_, rec, sizeof rec, static_cast<off_t>(sector) * 512), 512);
  }
  int fd() const { return fd_; }
  // The byte length is computed in 64 bits, so 6 << 20 sectors (3 GiB) does not overflow.
  void SetSectors(uint64_t sectors) { ASSERT_EQ(ftruncate(fd_, static_cast<off_t>(sectors * 512)), 0); }

  // The usual layout: the extended partition at MBR position `ext_position`,
  // one EBR per logical partition directly in front of it, each linking the next.
  void Build(int ext_position, const std::vector<Logical> &logicals) {
    const uint32_t ext_start = 2048;
    // Length of the extended partition: one EBR sector per logical plus its data, and one more.
    // For logicals of 100 and 6144 sectors this is 1 + 101 + 6145 = 6247.
    uint32_t total = 1;
    for (const auto &l : logicals) total += 1 + l.sectors;
    std::vector<Entry> mbr(4);
    mbr[0] = {0x83, 64, 1024};
    // ext_position counts MBR slots from 1. A value of 1 would overwrite the primary entry set
    // just above.
    mbr[ext_position - 1] = {5, ext_start, total};
    WriteRecord(0, mbr);
    uint32_t offset = 0;
    for (size_t i = 0; i < logicals.size(); ++i) {
      // Link starts are relative to the extended partition, while the logical's start 1 is
      // relative to its own EBR. A first logical of 100 sectors at 2049..2148 puts the next EBR at
      // offset 101, sector 2149.
      const uint32_t next = offset + 1 + logicals[i].sectors;
      std::vector<Entry> ebr = {{logicals[i].type, 1, logicals[i].sectors}};
      if (i + 1 < logicals.size()) ebr.push_back({5, next, 1 + logicals[i + 1].sectors});
      WriteRecord(ext_start + offset, ebr);
      offset = next;
    }
    SetSectors(ext_start + total);
    // Node files are numbered from ext_position + 1, matching the devpaths the tests expect: p6
    // and p8 with position 4, p3 with position 2. Each node file is as long as its logical
    // partition.
    int number = ext_position;
    for (const auto &l : logicals) {
      ++number;
      const std::string node = nvtest::HostPath(std::string(NV_EMMC_DEVICE) + "p" + std::to_string(number));
      const int fd = open(node.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(ftruncate(fd, static_cast<off_t>(l.sectors) * 512), 0);
      close(fd);
    }
  }

 private:
  std::string path_;
  int fd_;
};

class PartitionDiscovery : public ::testing::Test {
 protected:
  // The table is reset on both sides and each test gets a fresh log, so no descriptor or log line
  // carries over between tests.
  void SetUp() override {
    nvtest::ResetPartitionTable();
    log_ = nvtest::FreshLog();
  }
  void TearDown() override {
    nvtest::ResetPartitionTable();
    finalize_log();
  }
  std::string Log() { return nvtest::ReadFile(log_); }
  std::string log_;
  Disk disk_;
};

TEST_F(PartitionDiscovery, RegistersBothPartitionsByTheKernelsNumbering) {
  // With the extended partition in slot 4 the logicals become p5..p8. The 0xE0 partition is the
  // second logical, hence p6; the 0xE1 partition is the fourth, hence p8.
  disk_.Build(4, {{0x83, 100}, {0xE0, 6144}, {0x83, 100}, {0xE1, 6144}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 2);
  EXPECT_STREQ(part_lookup_table[0].devpath, "/dev/block/mmcblk0p6");
  EXPECT_STREQ(part_lookup_table[1].devpath, "/dev/block/mmcblk0p8");
  EXPECT_GE(part_lookup_table[0].fd, 0);
  EXPECT_GE(part_lookup_table[1].fd, 0);
  EXPECT_EQ(qiro_open_partition("QIRO_STA_NVBK"), part_lookup_table[1].fd);
  EXPECT_EQ(qiro_open_partition("QIRO_NONE"), -1);
  EXPECT_EQ(qiro_open_partition(nullptr), -1);
  EXPECT_EQ(qiro_get_partition_size(nullptr, part_lookup_table[1].fd), 6144u);
  EXPECT_EQ(qiro_get_partition_size(nullptr, 0), 0u);
  EXPECT_NE(Log().find("[NV_BACKUP] parse_partition: Registering p6: 0xe0 QIRO_DYC_NVBK /dev/block/mmcblk0p6 6144\n"),
            std::string::npos);
  dump_partition_tbl();
  EXPECT_NE(Log().find("dump_partition_tbl: Partition 2:\n"), std::string::npos);
  EXPECT_EQ(uninit_partition_fd(), 0);
  EXPECT_EQ(part_lookup_table[0].fd, -1);
}

TEST_F(PartitionDiscovery, RefusesDisksWithoutAnExtendedPartitionOrSignature) {
  disk_.WriteRecord(0, {{0x83, 64, 1024}});
  disk_.SetSectors(4096);
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), -1);
  EXPECT_NE(Log().find("parse_partition: No EBR found\n"), std::string::npos);
  EXPECT_EQ(part_lookup_table[0].fd, -1);
  // Nothing registered, so the entry keeps the expected size that the reset gave it.
  EXPECT_EQ(part_lookup_table[0].size, 6144u);

  disk_.WriteRecord(0, {{5, 64, 1024}}, /*valid=*/false);
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), -1);
  EXPECT_NE(Log().find("is_valid_boot_rec: Invalid boot rec\n"), std::string::npos);
  // Half a signature is no signature.
  for (const std::pair<uint8_t, uint8_t> &half : {std::pair<uint8_t, uint8_t>{0x55, 0x00}, {0x00, 0xAA}}) {
    // Writes a full signature, then overwrites both bytes so that only one half stays right.
    disk_.WriteRecord(0, {{5, 64, 1024}});
    ASSERT_EQ(pwrite(disk_.fd(), &half.first, 1, 510), 1);
    ASSERT_EQ(pwrite(disk_.fd(), &half.second, 1, 511), 1);
    EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), -1);
  }
  EXPECT_EQ(parse_partition("/dev/block/none"), -1);
  EXPECT_NE(Log().find("parse_partition: Unable to open /dev/block/none\n"), std::string::npos);
}

TEST_F(PartitionDiscovery, FindsBackupsBeyondTwoGiBOnAThreeGiBDevice) {
  // 2.25 GiB of system partition in front of the backups, on a sparse 3 GiB
  // eMMC: device size and sector offsets past 32-bit signed byte counts.
  const uint32_t system_sectors = 9u << 19;
  disk_.Build(4, {{0x83, system_sectors}, {0xE0, 6144}, {0x83, 100}, {0xE1, 6144}});
  disk_.SetSectors(6u << 20);
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 2) << Log();
  EXPECT_STREQ(part_lookup_table[0].devpath, "/dev/block/mmcblk0p6");
  EXPECT_STREQ(part_lookup_table[1].devpath, "/dev/block/mmcblk0p8");
  EXPECT_EQ(qiro_get_partition_size("QIRO_STA_NVBK", 0), 6144u);
}

TEST_F(PartitionDiscovery, RealSizeWinsOverTheExpectedOne) {
  disk_.Build(2, {{0xE0, 4096}, {0xE1, 6144}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 2);
  EXPECT_NE(Log().find("partition size does not match! expect 6144, real 4096\n"), std::string::npos);
  EXPECT_EQ(qiro_get_partition_size("QIRO_DYC_NVBK", 0), 4096u);
  EXPECT_STREQ(part_lookup_table[0].devpath, "/dev/block/mmcblk0p3");
}

TEST_F(PartitionDiscovery, HostileChainsEndAndKeepWhatWasRegistered) {
  const uint32_t ext = 2048;
  // An EBR that links to itself after registering the dynamic partition.
  disk_.WriteRecord(0, {{}, {}, {}, {5, ext, 20000}});
  disk_.WriteRecord(ext, {{0xE0, 1, 6144}, {5, 0, 1}});
  disk_.SetSectors(ext + 20000);
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 1);
  EXPECT_NE(Log().find("links back into the chain"), std::string::npos);

  // Two records linking to each other.
  nvtest::ResetPartitionTable();
  // Record at 2048 links to offset 11 (sector 2059), which links back to offset 0. The 0xE1 entry
  // there is the second logical, so it becomes p6.
  disk_.WriteRecord(ext, {{0x83, 1, 10}, {5, 11, 12}});
  disk_.WriteRecord(ext + 11, {{0xE1, 1, 6144}, {5, 0, 11}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 1);
  EXPECT_STREQ(part_lookup_table[1].devpath, "/dev/block/mmcblk0p6");

  // A link past the end of the device.
  nvtest::ResetPartitionTable();
  disk_.WriteRecord(ext, {{0xE0, 1, 6144}, {5, 0x7FFFFFFF, 1}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 1);
  EXPECT_NE(Log().find("lies beyond the device"), std::string::npos);

  // A partition that runs past the end is not registered.
  nvtest::ResetPartitionTable();
  // A zero entry in the link slot ends the chain. The 0xFFFFFFF0-sector partition is refused, so
  // nothing is registered.
  disk_.WriteRecord(ext, {{0xE0, 1, 0xFFFFFFF0}, {0, 0, 0}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 0);
  EXPECT_EQ(part_lookup_table[0].fd, -1);
  EXPECT_NE(Log().find("runs past the device"), std::string::npos);

  // Two ordinary entries and no link: the last record.
  nvtest::ResetPartitionTable();
  // With no type-5 entry this record is the last. Its second entry is still numbered p6.
  disk_.WriteRecord(ext, {{0x83, 1, 10}, {0xE0, 11, 6144}});
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 1);
  EXPECT_STREQ(part_lookup_table[0].devpath, "/dev/block/mmcblk0p6");
}

TEST_F(PartitionDiscovery, AChainLongerThanAnyDiskStops) {
  const uint32_t ext = 2048;
  const uint32_t records = 400;
  // 400 records of two sectors each, every one linking to the next. The chain passes the
  // 256-record limit while every link still lies inside the image, and only 0x83 partitions
  // appear, so the count is 0.
  disk_.WriteRecord(0, {{}, {}, {}, {5, ext, records * 2}});
  for (uint32_t i = 0; i < records; ++i)
    disk_.WriteRecord(ext + 2 * i, {{0x83, 1, 1}, {5, 2 * (i + 1), 2}});
  disk_.SetSectors(ext + records * 2 + 2);
  EXPECT_EQ(parse_partition(NV_EMMC_DEVICE), 0);
  EXPECT_NE(Log().find("more than 256 boot records"), std::string::npos);
}

}  // namespace
