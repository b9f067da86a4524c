// nvbk on a simulated handset: the verdicts of the real service, the paths of
// the files it leaves, the exit statuses and the command line.
#include <gtest/gtest.h>

#include "ops/nv_compare.h"
#include "ops/nv_dump.h"
#include "qiro/testing/handset.h"

namespace {

using qiro::testing::Handset;

TEST(Nvbk, BackupCompareAndDumpGiveTheServiceVerdicts) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto backup = phone.Run({"nvbk", "backup", "--dynamic", "--force"});
  EXPECT_EQ(backup.status, 0) << backup.output;
  EXPECT_EQ(backup.output, "ok\n");

  auto compare = phone.Run({"nvbk", "compare", "--dynamic"});
  EXPECT_EQ(compare.status, 0) << compare.output;
  EXPECT_NE(compare.output.find("ok\nreport: " + phone.Path(NVCMP_FILE_PATH) + "\n"),
            std::string::npos)
      << compare.output;
  EXPECT_NE(phone.ReadFile(NVCMP_FILE_PATH).find("Diff  Nv : 0"), std::string::npos);

  auto dump = phone.Run({"nvbk", "dump"});
  EXPECT_EQ(dump.status, 0) << dump.output;
  EXPECT_NE(dump.output.find("waiting for the dump (up to 120 s)"), std::string::npos);
  EXPECT_NE(dump.output.find("ok\ndump: " + phone.Path(NV_DUMP_FILE_PATH) + "\n"),
            std::string::npos)
      << dump.output;
  EXPECT_EQ(phone.ReadFile(NV_DUMP_FILE_PATH).compare(0, 12, "QIRO_NV_DUMP"), 0);
}

TEST(Nvbk, BusyChannelAndBadCommandLinesHaveTheirOwnStatus) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  ASSERT_TRUE(phone.SetProp("persist.sys.qiro.nvbk.engres", "ok"));
  auto busy = phone.Run({"nvbk", "crc", "--static"});
  EXPECT_EQ(busy.status, 2) << busy.output;
  EXPECT_EQ(busy.output, "busy or no answer\n");

  for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
           {"nvbk"}, {"nvbk", "frob"}, {"nvbk", "backup"}, {"nvbk", "backup", "--dynamic", "--static"},
           {"nvbk", "dump", "--force"}}) {
    auto run = phone.Run(argv);
    EXPECT_EQ(run.status, 64) << argv.size() << run.output;
    EXPECT_NE(run.output.find("--help"), std::string::npos) << run.output;
  }
  for (const std::vector<std::string> &argv : std::vector<std::vector<std::string>>{
           {"nvbk", "--help"}, {"nvbk", "compare", "--help"}, {"nvbk", "status", "-h"}}) {
    auto run = phone.Run(argv);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("usage: nvbk"), 0u) << run.output;
  }
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "ok");  // nothing ran
}

}  // namespace
