// What `qiro-sim create` makes, checked from the outside: the eMMC's boot
// record chain and partition nodes, both backup partitions as the factory
// provisions them, the modem's items, the properties and init
// configuration; and `qiro-sim run` around a program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "factory_items.h"
#include "qiro/testing/handset.h"
#include "store/crc.h"
#include "store/nv_types.h"

namespace {

using qiro::testing::Handset;

// b[3] is widened before the shift so a top byte of 0x80 or more does not land in an int's sign
// bit; the lower three bytes stay below bit 24.
uint32_t Le32(const uint8_t *b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24; }

// One boot record of the (large, sparse) disk image.
struct BootRecord {
  // Standard MBR/EBR layout: four 16-byte entries from offset 446, each with the type at +4, the
  // first sector at +8 and the sector count at +12, little-endian, and the 0x55 0xAA signature at
  // 510.
  uint8_t bytes[512] = {};
  bool read = false;
  BootRecord(const std::string &disk, uint64_t sector) {
    std::ifstream in(disk, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * 512));
    // A disk shorter than the sector leaves `read` false, so Signed fails rather than judging
    // zeros.
    read = static_cast<bool>(in.read(reinterpret_cast<char *>(bytes), 512));
  }
  bool Signed() const { return read && bytes[510] == 0x55 && bytes[511] == 0xAA; }
  uint8_t Type(int slot) const { return bytes[446 + 16 * slot + 4]; }
  uint32_t Start(int slot) const { return Le32(bytes + 446 + 16 * slot + 8); }
  uint32_t Sectors(int slot) const { return Le32(bytes + 446 + 16 * slot + 12); }
};

// Feeds crc_16_step at most 0x8000 bytes at a time because it takes the length as uint16_t; the
// running value carries from chunk to chunk.
uint16_t Crc(const std::string &bytes) {
  uint16_t crc = 0;
  for (size_t at = 0; at < bytes.size(); at += 0x8000) {
    size_t n = std::min<size_t>(0x8000, bytes.size() - at);
    crc = crc_16_step(crc, reinterpret_cast<const uint8_t *>(bytes.data()) + at,
                      static_cast<uint16_t>(n));
  }
  return crc;
}

TEST(QiroSimCreate, DiskHoldsAnEbrChainWithTheBackupPartitionsAtP6AndP8) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  std::string disk = phone.Path("/dev/block/mmcblk0");
  uint64_t disk_sectors = std::filesystem::file_size(disk) / 512;
  auto node_size = [&](int number) {
    return std::filesystem::file_size(phone.Path("/dev/block/mmcblk0p" + std::to_string(number)));
  };
  BootRecord mbr(disk, 0);
  ASSERT_TRUE(mbr.Signed());
  // Slot 3 must be the extended partition (type 0x05); slots 0 to 2 are primaries that lie before
  // it and are nodes p1 to p3.
  ASSERT_EQ(mbr.Type(3), 0x05);
  uint64_t ext_start = mbr.Start(3), ext_end = ext_start + mbr.Sectors(3);
  EXPECT_LE(ext_end, disk_sectors);
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_NE(mbr.Type(slot), 0);
    EXPECT_LE(mbr.Start(slot) + uint64_t{mbr.Sectors(slot)}, ext_start);
    EXPECT_EQ(node_size(slot + 1), uint64_t{mbr.Sectors(slot)} * 512);
  }
  std::vector<uint8_t> types;
  uint64_t link = 0;
  // Logical partitions are numbered from 5; each EBR sits at ext_start plus the previous link, and
  // 64 bounds the walk.
  for (int number = 5; number < 64; ++number) {
    uint64_t at = ext_start + link;
    BootRecord ebr(disk, at);
    ASSERT_TRUE(ebr.Signed()) << "EBR of p" << number;
    ASSERT_NE(ebr.Type(0), 0);
    types.push_back(ebr.Type(0));
    // Inside the extended partition; the node is exactly as large.
    EXPECT_GT(at + ebr.Start(0), at);
    EXPECT_LE(at + ebr.Start(0) + ebr.Sectors(0), ext_end);
    EXPECT_EQ(node_size(number), uint64_t{ebr.Sectors(0)} * 512);
    if (ebr.Type(0) == 0xE0 || ebr.Type(0) == 0xE1) {
      // 6144 sectors of 512 bytes is 3 MiB per backup partition; type 0xE0 must be p6 and 0xE1 p8.
      EXPECT_EQ(ebr.Sectors(0), 6144u);
      EXPECT_EQ(number, ebr.Type(0) == 0xE0 ? 6 : 8);
    }
    // An empty second entry ends the chain; otherwise it must be another extended link, counted
    // from ext_start, and must move forward so the walk cannot revisit an EBR.
    if (ebr.Type(1) == 0) break;
    ASSERT_EQ(ebr.Type(1), 0x05);
    ASSERT_GT(ebr.Start(1), link) << "the chain only moves forward";
    link = ebr.Start(1);
  }
  // Five logical partitions, p5 to p9, with the two backup types at p6 and p8 between 0x83 ones.
  EXPECT_EQ(types, (std::vector<uint8_t>{0x83, 0xE0, 0x83, 0xE1, 0x83}));
}

TEST(QiroSimCreate, BackupPartitionsAreProvisionedFromTheFactoryItems) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  std::string error;
  auto items = qirosim::ParseFactoryItems(qirosim::kFactoryItemsText, &error);
  ASSERT_TRUE(items) << error;
  for (bool is_static : {false, true}) {
    SCOPED_TRACE(is_static ? "static" : "dynamic");
    std::string part = phone.ReadFile(is_static ? "/dev/block/mmcblk0p8" : "/dev/block/mmcblk0p6");
    ASSERT_EQ(part.size(), 6144u * 512);
    // The CRC runs over the whole partition, header and padding included, and must come out as
    // PARTITION_CRC_OK.
    EXPECT_EQ(Crc(part), PARTITION_CRC_OK);

    nv_partition_header h;
    std::memcpy(&h, part.data(), sizeof h);
    EXPECT_STREQ(h.name, is_static ? QIRO_STA_NVBK : QIRO_DYC_NVBK);
    EXPECT_EQ((h.version >> 8) & 0xFF, 4u);
    EXPECT_EQ(h.prog_ver, 1);
    EXPECT_EQ(h.start_offset, 68);
    EXPECT_EQ(h.size, 419);
    EXPECT_EQ(h.force_restore, 0);
    EXPECT_EQ(h.force_backup, 0);

    // The container holds this partition's items in list order, so the i-th expected item is
    // compared with the i-th slot.
    std::vector<const qirosim::FactoryItem *> expected;
    for (const auto &item : *items) {
      if (item.is_static == is_static) expected.push_back(&item);
    }
    ASSERT_EQ(h.number, static_cast<int32_t>(expected.size()));
    std::set<int> tags;
    for (size_t i = 0; i < expected.size(); ++i) {
      // Slots are 419 bytes from offset 68: item 2 starts at 68 + 838 = 906, and its payload 8
      // bytes later.
      size_t at = 68 + i * 419;
      static_nv_item_header head;
      std::memcpy(&head, part.data() + at, sizeof head);
      const auto &item = *expected[i];
      EXPECT_EQ(head.nv_id, item.nv_id);
      EXPECT_EQ(NV_ATTR_CAT(head.attr), item.cat);
      EXPECT_EQ(NV_ATTR_SIZE(head.attr), item.payload.size());
      EXPECT_EQ(NV_ATTR_BACKUP(head.attr), 0);
      EXPECT_EQ(part.substr(at + 8, item.payload.size()),
                std::string(item.payload.begin(), item.payload.end()));
      // The upper nibble of each category is collected; all four values 0 to 3 must appear in each
      // partition.
      tags.insert(item.cat >> 4);
      // The modem holds the same bytes.
      EXPECT_EQ(phone.ReadItem(item.nv_id), item.payload) << "item " << item.nv_id;
    }
    EXPECT_TRUE(tags.count(0) && tags.count(1) && tags.count(2) && tags.count(3));
  }
}

TEST(QiroSimCreate, NewDeviceStateAndRunAroundAProgram) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "idle");
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbkp.engcmd"), "0");
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engarg"), "0");
  EXPECT_EQ(phone.GetProp("ro.build.id.hardware"), "QRD_12_V1");
  EXPECT_EQ(phone.GetProp("ro.build.date.Ymd").size(), 8u);
  EXPECT_NE(phone.ReadFile("/init.rc").find("service eng_nvbackup /system/bin/nvbkd eng"),
            std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink(phone.Path("/system/bin/nvbkd")),
            Handset::BinDir() + "/nvbkd");
  for (const char *dev : {"/dev/qiro_smem", "/dev/smem_vendor1"}) {
    EXPECT_EQ(std::filesystem::file_size(phone.Path(dev)), 0u) << dev;
  }
  EXPECT_TRUE(std::filesystem::is_directory(phone.Path("/data")));
  EXPECT_TRUE(std::filesystem::is_directory(phone.Path("/persist")));

  // run: the program sees the handset and the modem; its status comes back;
  // the simulator it started is gone afterwards.
  auto run = phone.Run(
      {"sh", "-c", "echo \"$QIRO_SYSROOT\"; qiro-sim nv \"$QIRO_SYSROOT\" read 4; exit 7"});
  EXPECT_EQ(run.status, 7) << run.output;
  // qiro-sim is found through the PATH the run sets, and its output for item 4 must follow the
  // root line directly.
  EXPECT_NE(run.output.find(phone.root() + "\n78563412\n"), std::string::npos) << run.output;
  // A shell that kills itself with SIGTERM (15) comes back as 143; a missing program fails execvp
  // in the child, which exits 127.
  EXPECT_EQ(phone.Run({"sh", "-c", "kill -TERM $$"}).status, 128 + 15);
  EXPECT_EQ(phone.Run({"no-such-program-here"}).status, 127);

  // smem shows the handshake words in the order they were written.
  ASSERT_TRUE(phone.WriteFile("/dev/qiro_smem", std::string("\x33\x03\0\0\x33\0\0\0", 8)));
  ASSERT_TRUE(phone.WriteFile("/dev/smem_vendor1", std::string("\x33\0\0\0\x01", 5)));
  EXPECT_EQ(phone.Sim("smem").output,
            "/dev/qiro_smem: 819 51\n/dev/smem_vendor1: 51 (+1 stray bytes)\n");

  // A second create over a used directory is refused.
  EXPECT_NE(phone.Sim("create").status, 0);
  EXPECT_NE(phone.Sim("bogus").status, 0);
}

TEST(QiroSimCreate, InitStartsTheEngineeringServiceFromTheSysroot) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  ASSERT_TRUE(phone.StartModem());
  ASSERT_TRUE(phone.SetProp("ctl.start", "eng_nvbackup"));
  // Polls every 100 ms for up to a minute until init reports the oneshot service stopped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (phone.GetProp("init.svc.eng_nvbackup") != "stopped" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(phone.GetProp("init.svc.eng_nvbackup"), "stopped");
  // nvbkd ran inside the handset: its log file is the handset's.
  EXPECT_FALSE(phone.ReadFile("/data/nvitem_backup.log").empty())
      << phone.ReadFile("/dev/__init__/eng_nvbackup.out");
}

TEST(FactoryItems, MalformedListsAreRejectedWithTheLine) {
  std::string error;
  // Comment and blank lines are skipped, so this one-item list parses.
  EXPECT_TRUE(qirosim::ParseFactoryItems("# only a comment\n\ndynamic 1 0x01 2 0102\n", &error));
  const char *bad[] = {
      "dynamic 1 0x01 2\n",             // no payload
      "dynamic 1 0x01 2 0102 extra\n",  // one field too many
      "spare 1 0x01 2 0102\n",          // unknown partition
      "dynamic 1 0x100 2 0102\n",       // category beyond a byte
      "dynamic 1 0x01 412 -\n",         // larger than an item buffer
      "dynamic 1 0x01 0 -\n",           // empty item
      "dynamic 1 0x01 2 010203\n",      // payload longer than the size
      "dynamic 1 0x01 2 0g\n",          // not hex
      "dynamic 4294967296 0x01 2 -\n",  // id beyond 32 bits
  };
  for (const char *text : bad) {
    std::string list = std::string("static 5 1 1 01\n") + text;
    EXPECT_FALSE(qirosim::ParseFactoryItems(list, &error)) << text;
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  }
}

}  // namespace
