// nvbk on a simulated handset: the verdicts of the real service, the paths of
// the files it leaves, the exit statuses and the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>

#include "ops/nv_compare.h"
#include "ops/nv_dump.h"
#include "qiro/testing/handset.h"

namespace {

using qiro::testing::Handset;

// A forced backup of the dynamic set comes first, so the following compare has a fresh backup of
// the same set to check the modem against.
TEST(Nvbk, BackupCompareAndDumpGiveTheServiceVerdicts) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto backup = phone.Run({"nvbk", "backup", "--dynamic", "--force"});
  EXPECT_EQ(backup.status, 0) << backup.output;
  EXPECT_EQ(backup.output, "ok\n");

  auto compare = phone.Run({"nvbk", "compare", "--dynamic"});
  EXPECT_EQ(compare.status, 0) << compare.output;
  // The report line names the path inside the simulated root, as phone.Path maps it.
  EXPECT_NE(compare.output.find("ok\nreport: " + phone.Path(NVCMP_FILE_PATH) + "\n"),
            std::string::npos)
      << compare.output;
  // The report holds the "Diff  Nv : 0" line, which is what the test expects right after the
  // forced backup.
  EXPECT_NE(phone.ReadFile(NVCMP_FILE_PATH).find("Diff  Nv : 0"), std::string::npos);

  auto dump = phone.Run({"nvbk", "dump"});
  EXPECT_EQ(dump.status, 0) << dump.output;
  // The waiting line goes to stderr; it appears here because Run's output holds that too.
  EXPECT_NE(dump.output.find("waiting for the dump (up to 120 s)"), std::string::npos);
  EXPECT_NE(dump.output.find("ok\ndump: " + phone.Path(NV_DUMP_FILE_PATH) + "\n"),
            std::string::npos)
      << dump.output;
  // The dump file begins with its 12-character marker.
  EXPECT_EQ(phone.ReadFile(NV_DUMP_FILE_PATH).compare(0, 12, "QIRO_NV_DUMP"), 0);

  // A compare that fails before writing its report does not name the
  // report of an earlier run.
  const timeval hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  // Back-dating the report by an hour puts its mtime before the next run's start, so only a report
  // that run writes itself would be named.
  ASSERT_EQ(utimes(phone.Path(NVCMP_FILE_PATH).c_str(), hour_ago), 0);
  std::string image = phone.ReadFile("/dev/block/mmcblk0p6");
  // A one-bit change at offset 5000 of this partition image is expected to make the next compare
  // fail.
  image[5000] ^= 1;
  ASSERT_TRUE(phone.WriteFile("/dev/block/mmcblk0p6", image));
  compare = phone.Run({"nvbk", "compare", "--dynamic"});
  EXPECT_EQ(compare.status, 1) << compare.output;
  // The output is exactly "failed", with no report line, because the only report on disk is older
  // than the run.
  EXPECT_EQ(compare.output, "failed\n");
}

TEST(Nvbk, StatusRunsTheStaticBackupOnlyWhenAskedAndGivesItsVerdict) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  // The static image is kept to show that the refused run leaves it alone and that the agreed run
  // rewrites it.
  const std::string image = phone.ReadFile("/dev/block/mmcblk0p8");
  auto refused = phone.Run({"nvbk", "status"});
  EXPECT_EQ(refused.status, 64) << refused.output;
  EXPECT_NE(refused.output.find("--run-static-backup"), std::string::npos) << refused.output;
  // The refusal ran nothing, so the partition is byte for byte the same.
  EXPECT_EQ(phone.ReadFile("/dev/block/mmcblk0p8"), image);

  // The static backup writes no status report: one left from 1970 is not
  // this run's, and is not taken.
  const std::string stale(16, '\x07');
  ASSERT_TRUE(phone.WriteFile("/persist/eng_nv_status_data.txt", stale));
  const timeval epoch[2] = {{0, 0}, {0, 0}};
  // An mtime of 0 is before any run's start, so WrittenSince rejects the file.
  ASSERT_EQ(utimes(phone.Path("/persist/eng_nv_status_data.txt").c_str(), epoch), 0);
  auto status = phone.Run({"nvbk", "status", "--run-static-backup"});
  EXPECT_EQ(status.status, 0) << status.output;
  // The verdict is printed, and then only the note that no report came from this run; the stale
  // values are not printed.
  EXPECT_EQ(status.output, "ok\nno report from this run\n");
  EXPECT_NE(phone.ReadFile("/dev/block/mmcblk0p8"), image);
  // The stale report is neither read nor deleted.
  EXPECT_EQ(phone.ReadFile("/persist/eng_nv_status_data.txt"), stale);
}

// A link planted at a result file's path is neither read nor deleted.
TEST(Nvbk, AResultFileIsNotReadThroughALink) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  // The secret lies beside the simulated root, not inside it, and only the link inside the root
  // points to it.
  const std::string secret = phone.root() + ".secret";
  { std::ofstream(secret, std::ios::binary) << std::string(64, '\x11'); }
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  const std::string link = phone.Path("/persist/eng_nv_check_data.txt");
  ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
  auto run = phone.Run({"nvbk", "rf-check"});
  // 286331153 is 0x11111111, which is how four of the secret's 0x11 bytes would read as an item
  // id.
  EXPECT_EQ(run.output.find("NV 286331153"), std::string::npos) << run.output;
  struct stat st {};
  // The link is still there and still a link, so it was not deleted and not replaced.
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  unlink(secret.c_str());
}

TEST(Nvbk, BusyChannelAndBadCommandLinesHaveTheirOwnStatus) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  // The property is set before the runs and checked unchanged at the end of the test.
  ASSERT_TRUE(phone.SetProp("persist.sys.qiro.nvbk.engres", "ok"));
  for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
           {"nvbk", "crc", "--static"}, {"nvbk", "status", "--run-static-backup"}}) {
    auto busy = phone.Run(argv);
    EXPECT_EQ(busy.status, 2) << busy.output;
    EXPECT_EQ(busy.output, "busy or no answer\n");
  }

  // Cases in order: no command, unknown command, missing set, both sets, an option the command
  // does not take, status without agreement, and another command's option. Each must exit 64 and
  // point to --help.
  for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
           {"nvbk"}, {"nvbk", "frob"}, {"nvbk", "backup"}, {"nvbk", "backup", "--dynamic", "--static"},
           {"nvbk", "dump", "--force"}, {"nvbk", "status"}, {"nvbk", "crc", "--static", "--run-static-backup"}}) {
    auto run = phone.Run(argv);
    // The argument count is printed to tell the failing case apart.
    EXPECT_EQ(run.status, 64) << argv.size() << run.output;
    EXPECT_NE(run.output.find("--help"), std::string::npos) << run.output;
  }
  for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
           {"nvbk", "--help"}, {"nvbk", "compare", "--help"}, {"nvbk", "status", "-h"}}) {
    auto run = phone.Run(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    // Position 0 means the output begins with the usage line.
    EXPECT_EQ(run.output.find("usage: nvbk"), 0u) << run.output;
  }
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "ok");  // nothing ran
}

}  // namespace
