// nvbkd's three modes end to end in fresh simulated handsets: the boot flow
// with its decision table and handshake, diag requests, eng commands.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "service/nvbkd_test_support.h"

namespace {

using nvbkd_test::Contains;
using nvbkd_test::EditHeader;
using nvbkd_test::HeaderOf;
using nvbkd_test::Words;
using qiro::testing::Handset;

// The service's log file, read after each run; the not_logged checks below rely on it holding only
// the latest run.
constexpr char kLog[] = "/data/nvitem_backup.log";
// The nodes parse_partition registers for QIRO_DYC_NVBK (p6) and QIRO_STA_NVBK (p8) in the
// simulated handset; HeaderOf and EditHeader work on the whole image read from them.
constexpr char kDyn[] = "/dev/block/mmcblk0p6";
constexpr char kSta[] = "/dev/block/mmcblk0p8";

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// HeaderOf zero-fills when the image is shorter than a header, so an empty or missing node reads
// as version 0.
uint32_t VersionOf(Handset &phone, const char *node) { return HeaderOf(phone.ReadFile(node)).version; }

// Item 2497 read as a native 32-bit int; -12345 marks an absent or short item, so that comparing
// it against any written flag fails instead of reading past the data.
int32_t FlagItem(Handset &phone) {
  auto item = phone.ReadItem(2497);
  if (!item || item->size() < 4) return -12345;
  int32_t v;
  memcpy(&v, item->data(), 4);
  return v;
}

class NvbkdBoot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(phone_.ok()); }
  // Runs one boot and returns its log.
  std::string Boot(int expected_status = 0) {
    // The status check is an EXPECT, so a wrong status is recorded but the log is still returned
    // and checked.
    auto run = phone_.Run({"nvbkd", "boot"});
    EXPECT_EQ(run.status, expected_status) << run.output;
    return phone_.ReadFile(kLog);
  }
  Handset phone_;
};

// A restore under a mask is a one-time request, also when "/persist" cannot
// take the journal of the update that clears the mask: the next boot does not
// restore the items again, and clears the mask once "/persist" is back.
TEST_F(NvbkdBoot, AOneTimeRestoreIsNotRepeatedWithoutPersist) {
  namespace fs = std::filesystem;
  const std::string persist = phone_.Path("/persist");
  // Mounts a tmpfs over the handset's "/persist"; a false result makes the case be skipped rather
  // than fail.
  auto tmpfs = [&](unsigned long flags, const char *options) {
    return mount("tmpfs", persist.c_str(), "tmpfs", flags, options) == 0;
  };
  const std::pair<const char *, std::function<bool()>> cases[] = {
      {"missing", [&] { fs::rename(persist, persist + ".away"); return true; }},
      {"full",
       [&] {
         // Four 4096-byte blocks into a 4 KiB tmpfs: the loop stops at the first failed write,
         // leaving the filesystem as full as its rounding allows.
         if (!tmpfs(0, "size=4k")) return false;
         std::ofstream fill(persist + "/fill", std::ios::binary);
         const std::string block(4096, 'x');
         for (int i = 0; i < 4 && fill; ++i) fill.write(block.data(), static_cast<std::streamsize>(block.size()));
         return true;
       }},
      {"read-only", [&] { return tmpfs(MS_RDONLY, "size=64k"); }},
  };
  const auto original = phone_.ReadItem(4);
  ASSERT_TRUE(original);
  const std::vector<uint8_t> changed{0x0a, 0x0b, 0x0c, 0x0d};
  ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", "2"));
  for (const auto &[name, break_persist] : cases) {
    SCOPED_TRACE(name);
    // Set again in every case because the last boot of the previous case clears the mask to 0.
    EditHeader(phone_, kDyn, [](nv_partition_header &h) { h.force_restore = 255; });
    if (!break_persist()) {
      std::printf("skipped \"/persist\" %s: no tmpfs can be mounted here\n", name);
      continue;
    }
    ASSERT_TRUE(phone_.WriteItem(4, changed));
    // With "/persist" broken the items are restored, but the mask cannot be cleared and stays 255.
    Boot();
    EXPECT_EQ(phone_.ReadItem(4), original);
    EXPECT_EQ(HeaderOf(phone_.ReadFile(kDyn)).force_restore, 255);
    ASSERT_TRUE(phone_.WriteItem(4, changed));
    // Same broken "/persist": the mask is still 255, yet the changed item is kept.
    EXPECT_TRUE(Contains(Boot(), "was done at an earlier boot; it is not repeated"));
    EXPECT_EQ(phone_.ReadItem(4), changed);

    // The "missing" case renamed the directory away; the other two mounted a tmpfs over it.
    if (fs::exists(persist + ".away")) {
      fs::rename(persist + ".away", persist);
    } else {
      ASSERT_EQ(umount2(persist.c_str(), MNT_DETACH), 0);
    }
    // With "/persist" back, this boot clears the mask but leaves item 4 as changed.
    Boot();
    EXPECT_EQ(phone_.ReadItem(4), changed);
    EXPECT_EQ(HeaderOf(phone_.ReadFile(kDyn)).force_restore, 0);
  }
}

// No forceres property is set, so the switch keeps its default.
TEST_F(NvbkdBoot, SwitchUnsetRestoresBothInFullAndWritesTheVersion) {
  // The modem lost item 4; the backup brings it back.
  ASSERT_TRUE(phone_.WriteItem(4, Bytes({1, 2, 3, 4})));
  const std::string log = Boot();
  EXPECT_TRUE(Contains(log, "start nv restore, QIRO_DYC_NVBK, 2, 0")) << log;
  EXPECT_TRUE(Contains(log, "start nv restore, QIRO_STA_NVBK, 2, 0"));
  // The dynamic set is restored before the static one.
  EXPECT_LT(log.find("start nv restore, QIRO_DYC_NVBK"), log.find("start nv restore, QIRO_STA_NVBK"));
  EXPECT_FALSE(Contains(log, "after bootup"));
  // Item 4 holds the bytes stored in the backup image again.
  EXPECT_EQ(*phone_.ReadItem(4), Bytes({0x78, 0x56, 0x34, 0x12}));
  // Words 819 then 51 go to qiro_smem, 51 being the handshake state that the log shows as "write
  // handshake state 51"; the fallback device stays untouched.
  EXPECT_EQ(Words(phone_.ReadFile("/dev/qiro_smem")), (std::vector<int32_t>{819, 51}));
  EXPECT_EQ(phone_.ReadFile("/dev/smem_vendor1"), "");

  // Item 2499: the hardware id followed by the date without its century.
  const std::string expected = phone_.GetProp("ro.build.id.hardware") + phone_.GetProp("ro.build.date.Ymd").substr(2);
  auto version = phone_.ReadItem(2499);
  ASSERT_TRUE(version.has_value());
  // Reading the item as a C string relies on a NUL inside its data.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(version->data())), expected);
  EXPECT_TRUE(Contains(log, "write_version: buf_vb = " + expected + "!"));

  // A second boot finds the version in place.
  EXPECT_TRUE(Contains(Boot(), "write_version: don't need to write product version!"));
}

// One boot per row, in order on one handset: each row edits the headers as
// the previous rows left them, sets the switch and checks the log.
struct DecisionRow {
  // Shown by SCOPED_TRACE when a check of this row fails.
  const char *what;
  const char *forceres;  // persist.service.nv.forceres
  // A null edit leaves that header as the earlier rows left it.
  std::function<void(nv_partition_header &)> dyn, sta;
  // Substrings that must, or must not, occur in this row's log.
  std::vector<std::string> logged, not_logged;
};

TEST_F(NvbkdBoot, DecisionTableRows) {
  const std::vector<DecisionRow> rows = {
      {"0: both switches off, nothing requested: no restore, no backup", "0", nullptr, nullptr,
       {"check restore flag, sta_res_f: 0, dyn_res_f: 0"}, {"start nv restore"}},
      {"2 with force_restore 255: the dynamic set restored by mask, no backup", "2",
       [](nv_partition_header &h) { h.force_restore = 255; }, nullptr,
       {"start nv restore, QIRO_DYC_NVBK, 3, 0"}, {"start nv restore, QIRO_STA_NVBK", "after bootup"}},
      {"1 with force_backup 15 on the dynamic set: not restored, backed up after the go-ahead", "1",
       [](nv_partition_header &h) {
         // Cleared explicitly so the dynamic set is not restored whatever the row before left in
         // the mask.
         h.force_restore = 0;
         h.force_backup = 15;
       },
       nullptr, {"start nv restore, QIRO_STA_NVBK, 2, 0", "main: backup dynamic nv after bootup."},
       {"start nv restore, QIRO_DYC_NVBK"}},
      {"3 with force_backup 15: restored in full, no backup", "3",
       [](nv_partition_header &h) { h.force_backup = 15; }, nullptr, {"start nv restore, QIRO_DYC_NVBK, 2, 0"},
       {"after bootup"}},
      {"a static set written by another programme version is never restored at boot", "1", nullptr,
       [](nv_partition_header &h) {
         // prog_ver 0 is enough to keep the static set from being restored even with a full mask,
         // so nothing is logged for it.
         h.prog_ver = 0;
         h.force_restore = 255;
       },
       {}, {"start nv restore, QIRO_STA_NVBK"}},
      {"0 with the static restore flag 7: the static set restored by its mask", "0", nullptr,
       [](nv_partition_header &h) {
         // prog_ver back to 1, which this row shows is accepted, so the mask 7 takes effect.
         h.prog_ver = 1;
         h.force_restore = 7;
       },
       {"check restore flag, sta_res_f: 7, dyn_res_f: 0", "start nv restore, QIRO_STA_NVBK, 3, 0"},
       {"start nv restore, QIRO_DYC_NVBK", "after bootup"}},
  };
  // Static items under mask 7: 5454 (category 0x01) and 1014 (0x14, this
  // hardware family) come back at the last row; 4259 (family 2) does not.
  const std::vector<uint32_t> masked = {5454, 1014};
  std::map<uint32_t, std::vector<uint8_t>> backed_up;
  // Values taken before any boot; an absent item counts as empty.
  for (uint32_t id : {5454u, 1014u, 4259u}) backed_up[id] = phone_.ReadItem(id).value_or(std::vector<uint8_t>{});
  for (const DecisionRow &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.dyn) EditHeader(phone_, kDyn, row.dyn);
    if (row.sta) EditHeader(phone_, kSta, row.sta);
    // Before the last row only, the three static items are overwritten with same-sized 0xEE bytes,
    // so the last restore shows which come back.
    if (&row == &rows.back()) {
      for (auto &[id, bytes] : backed_up) ASSERT_TRUE(phone_.WriteItem(id, std::vector<uint8_t>(bytes.size(), 0xEE)));
    }
    ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", row.forceres));
    // Read before the boot, to check the bump a dynamic backup makes.
    const uint32_t dyn_version = VersionOf(phone_, kDyn);
    const std::string log = Boot();
    for (const std::string &line : row.logged) EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    for (const std::string &line : row.not_logged) EXPECT_FALSE(Contains(log, line)) << line << "\n" << log;
    if (Contains(log, "backup dynamic nv after bootup")) {
      // The modem gets its go-ahead before the backup starts.
      EXPECT_LT(log.find("write handshake state 51"), log.find("backup dynamic nv after bootup"));
      // Only the low byte counts up and wraps within itself: a version of 0x010203FF becomes
      // 0x01020300.
      EXPECT_EQ(VersionOf(phone_, kDyn), (dyn_version & 0xFFFFFF00u) | ((dyn_version + 1) & 0xFF));
      // A finished backup clears its request.
      EXPECT_EQ(HeaderOf(phone_.ReadFile(kDyn)).force_backup, 0);
    }
  }
  for (uint32_t id : masked) EXPECT_EQ(phone_.ReadItem(id), backed_up[id]) << "NV " << id;
  // 4259 falls outside mask 7 and keeps its 0xEE bytes.
  EXPECT_EQ(phone_.ReadItem(4259), std::vector<uint8_t>(backed_up[4259].size(), 0xEE));
  EXPECT_EQ(HeaderOf(phone_.ReadFile(kSta)).force_restore, 0);
}

// The modem's channel dies in the dynamic restore: the static one is not
// started on a dead channel, and the modem is still released.
TEST_F(NvbkdBoot, AModemDeadInTheDynamicRestoreGetsNoStaticRestore) {
  ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", "3"));
  ASSERT_TRUE(phone_.Fault({"die-on-call", "3"}));
  // The exit status is not checked here; only the log and the handshake words.
  phone_.Run({"nvbkd", "boot"});
  const std::string log = phone_.ReadFile(kLog);
  EXPECT_TRUE(Contains(log, "start nv restore, QIRO_DYC_NVBK, 2, 0")) << log;
  EXPECT_FALSE(Contains(log, "start nv restore, QIRO_STA_NVBK")) << log;
  // The same two words as a healthy boot: the modem is released on the normal device.
  EXPECT_EQ(Words(phone_.ReadFile("/dev/qiro_smem")), (std::vector<int32_t>{819, 51}));
}

TEST_F(NvbkdBoot, ExitStatusIsTheLastBackupsResult) {
  // A static set of another main version cannot be backed up: 48.
  EditHeader(phone_, kSta, [](nv_partition_header &h) { h.version ^= 0x0100; });
  struct Row {
    uint8_t sta_backup, dyn_backup;
    int status;
  } rows[] = {{1, 0, 48}, {1, 1, 0}, {0, 0, 0}};
  for (const Row &row : rows) {
    // Both flags are set in every row, whatever the previous boot left.
    EditHeader(phone_, kSta, [&](nv_partition_header &h) { h.force_backup = row.sta_backup; });
    EditHeader(phone_, kDyn, [&](nv_partition_header &h) { h.force_backup = row.dyn_backup; });
    const std::string log = Boot(row.status);
    EXPECT_EQ(Contains(log, "backup static nv after bootup"), row.sta_backup != 0) << log;
    EXPECT_EQ(Contains(log, "backup dynamic nv after bootup"), row.dyn_backup != 0);
  }
}

TEST_F(NvbkdBoot, UnreadableEmmcStillReleasesTheModem) {
  // Without the eMMC node parse_partition fails before the mode runs; main then releases the modem
  // through the fallback, whose result, 0 here, becomes the exit status.
  ASSERT_EQ(unlink(phone_.Path("/dev/block/mmcblk0").c_str()), 0);
  const std::string log = Boot(0);
  EXPECT_EQ(phone_.ReadFile("/dev/qiro_smem"), "");
  // Only the fallback device gets the handshake word; qiro_smem stays empty.
  EXPECT_EQ(Words(phone_.ReadFile("/dev/smem_vendor1")), (std::vector<int32_t>{51}));
  EXPECT_TRUE(Contains(log, "main: Error happens, tell modem  go ahead"));
}

TEST_F(NvbkdBoot, ACorruptedPartitionIsNeitherRestoredNorBackedUp) {
  EditHeader(phone_, kDyn, [](nv_partition_header &h) { h.force_backup = 1; });
  std::string image = phone_.ReadFile(kDyn);
  // Flipped after EditHeader regenerated the CRC, so the partition fails its CRC check.
  image[100000] ^= 0x5A;
  ASSERT_TRUE(phone_.WriteFile(kDyn, image));
  const std::string log = Boot();
  EXPECT_FALSE(Contains(log, "start nv restore, QIRO_DYC_NVBK")) << log;
  EXPECT_FALSE(Contains(log, "backup dynamic nv after bootup"));
  // The image is left byte for byte as it was, the backup request included.
  EXPECT_EQ(phone_.ReadFile(kDyn), image);
  EXPECT_EQ(Words(phone_.ReadFile("/dev/qiro_smem")), (std::vector<int32_t>{819, 51}));
}

TEST(NvbkdDiag, RequestsAndTheFlagItem) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto run = phone.Run({"nvbkd", "diag"});
  // The service itself accepts "diag" alone; it is the diag mode that rejects it with status 1,
  // and the flag item is not written.
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: Error: the arugments is less than 3 for diag mode!"));
  EXPECT_FALSE(phone.ReadItem(2497).has_value());

  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/checksum"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(FlagItem(phone), 0);

  const uint32_t before = VersionOf(phone, kDyn);
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/backup_all"});
  EXPECT_EQ(run.status, 0) << run.output;
  // backup_all bumps the low version byte as a boot backup does.
  EXPECT_EQ(VersionOf(phone, kDyn) & 0xFF, (before + 1) & 0xFF);

  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/restore"});
  EXPECT_EQ(run.status, 0) << run.output;
  // A restore request only sets the full mask in the header for a later boot.
  EXPECT_EQ(HeaderOf(phone.ReadFile(kDyn)).force_restore, 255);

  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/reboot"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: Error: diagmode req= /qiro_cmd/reboot no processed."));
  EXPECT_EQ(FlagItem(phone), 1);

  std::string image = phone.ReadFile(kDyn);
  // Not followed by a CRC update, so the dynamic partition fails its check.
  image[200000] ^= 1;
  ASSERT_TRUE(phone.WriteFile(kDyn, image));
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/checksum"});
  EXPECT_EQ(run.status, 1) << run.output;
  // The flag already held 1 from the reboot request; this shows only that it is not changed to
  // another value.
  EXPECT_EQ(FlagItem(phone), 1);
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/backup_all"});
  EXPECT_EQ(run.status, 70) << run.output;
  // The failed backup's 70 is both the exit status and the flag.
  EXPECT_EQ(FlagItem(phone), 70);

  // An item the modem cannot read is left as it is: it also holds the
  // switches and counters.
  std::vector<uint8_t> held(32);
  for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_TRUE(phone.WriteItem(2497, held));
  // Reads of item 2497 fail with 7 until the fault is cleared.
  ASSERT_TRUE(phone.Fault({"item", "2497", "read", "7"}));
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/reboot"});
  EXPECT_EQ(run.status, 1) << run.output;
  ASSERT_TRUE(phone.Fault({"clear"}));
  EXPECT_EQ(phone.ReadItem(2497), held);
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: write b_r_c flag failed!"));
}

TEST(NvbkdEng, CommandsAndVerdicts) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto eng = [&](const std::string &cmd) {
    EXPECT_TRUE(phone.SetProp("persist.sys.qiro.nvbkp.engcmd", cmd));
    // Each command goes through the engcmd property; the service is started with mode "eng" only.
    return phone.Run({"nvbkd", "eng"}, 300);
  };
  // Commands that succeed or do nothing on a healthy handset; all report "ok".
  for (const char *cmd : {"1", "6", "0", "12", "255", ""}) {
    auto run = eng(cmd);
    EXPECT_EQ(run.status, 0) << cmd << run.output;
    EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "ok") << cmd;
  }
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: nothing to do in eng mode!"));

  const uint32_t dyn = VersionOf(phone, kDyn), sta = VersionOf(phone, kSta);
  EXPECT_EQ(eng("4").status, 0);  // a valid backup is kept
  EXPECT_EQ(VersionOf(phone, kDyn), dyn);
  EXPECT_EQ(eng("5").status, 0);
  // Command 5 writes the backup even though it checks out, bumping the low version byte.
  EXPECT_EQ(VersionOf(phone, kDyn) & 0xFF, (dyn + 1) & 0xFF);
  EXPECT_EQ(eng("9").status, 0);
  EXPECT_EQ(VersionOf(phone, kSta), sta);
  EXPECT_EQ(eng("10").status, 0);
  EXPECT_EQ(VersionOf(phone, kSta) & 0xFF, (sta + 1) & 0xFF);

  EXPECT_EQ(eng("2").status, 0);
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main:  dynamic nv comparation return 0"));
  EXPECT_EQ(eng("7").status, 0);
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main:  static nv comparation return 0"));

  EXPECT_EQ(eng("3").status, 0);
  EXPECT_EQ(HeaderOf(phone.ReadFile(kDyn)).force_restore, 255);
  EXPECT_EQ(eng("8").status, 0);
  // The static restore request sets mask 7, not the 255 of the dynamic one.
  EXPECT_EQ(HeaderOf(phone.ReadFile(kSta)).force_restore, 7);

  // 267 is command 11 in eight bits: the dump.
  EXPECT_EQ(eng("267").status, 0);
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main:  nv dump return 0"));
  // The dump file starts with its 12-character marker.
  EXPECT_EQ(phone.ReadFile("/data/qiro_dump_nv.bin").substr(0, 12), "QIRO_NV_DUMP");

  // A failing operation: "failed" and its code as the exit status.
  std::string image = phone.ReadFile(kDyn);
  // Left without a CRC update, so operations on the dynamic set fail.
  image[5000] ^= 1;
  ASSERT_TRUE(phone.WriteFile(kDyn, image));
  auto run = eng("1");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "failed");
  // Past 32 bits the low byte still decides, on a 32-bit handset too:
  // 2^32 + 1 is command 1, not a saturated 255 that does nothing.
  run = eng("4294967297");
  EXPECT_EQ(run.status, 1) << run.output;
  run = eng("5");
  // Backing up onto the corrupt partition fails with 70, the same code as diag's backup_all.
  EXPECT_EQ(run.status, 70) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main:  engmode cmd=5  ret=70"));
}

}  // namespace
