// nvbkd as a real process in a fresh simulated handset: its start-up,
// shutdown and exit statuses, and the routing of its messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include "service/nvbkd_test_support.h"

namespace {

using nvbkd_test::Contains;
using qiro::testing::Handset;

constexpr char kLog[] = "/data/nvitem_backup.log";

TEST(NvbkdStartup, ArgumentsThatCannotBeTaken) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto run = phone.Run({"nvbkd"});
  // main's -1 reaches the shell as 255, the low eight bits of the exit code.
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "[NV_BACKUP] main: Error: the arugments is less than 2!\n"));
  // Teardown and the closing line run even when the arguments are rejected.
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: end qir_nv_backup service on "));

  // 21 characters, past the limit of 15.
  run = phone.Run({"nvbkd", "a-start-mode-too-long"});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "start mode longer than 15 characters"));

  // A request over the 31-character limit is rejected before diag mode is reached.
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/a_request_far_too_long_for_it"});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "request longer than 31 characters"));
}

TEST(NvbkdStartup, OtherModesFindAndCheckBothPartitionsThenEndWithOne) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  // The mode comparison is exact and case-sensitive, so "Boot" and "booting" take the do-nothing
  // path and return the header check's result, 1 here.
  for (const char *mode : {"check", "Boot", "booting"}) {
    auto run = phone.Run({"nvbkd", mode});
    EXPECT_EQ(run.status, 1) << mode << "\n" << run.output;
    const std::string log = phone.ReadFile(kLog);
    EXPECT_TRUE(Contains(log, "parse_partition: Registering p6: 0xe0 QIRO_DYC_NVBK /dev/block/mmcblk0p6 6144\n")) << log;
    EXPECT_TRUE(Contains(log, "parse_partition: Registering p8: 0xe1 QIRO_STA_NVBK /dev/block/mmcblk0p8 6144\n"));
    EXPECT_TRUE(Contains(log, "dump_partition_tbl: ==== dump part_lookup_table =====\n"));
    const size_t first = log.find("nv_partition_crc_check: check CRC succeed, 0xe2f0\n");
    ASSERT_NE(first, std::string::npos);
    // Searched again past the first match: one CRC line per partition.
    EXPECT_NE(log.find("nv_partition_crc_check: check CRC succeed, 0xe2f0\n", first + 1), std::string::npos);
    EXPECT_FALSE(Contains(log, "Error"));
  }
  // An other mode never touches the handshake devices.
  EXPECT_EQ(phone.ReadFile("/dev/qiro_smem"), "");
  EXPECT_EQ(phone.ReadFile("/dev/smem_vendor1"), "");
}

TEST(NvbkdStartup, FailuresBeforeTheMode) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  // A header that names the other partition: logged, status 0.
  nvbkd_test::EditHeader(phone, "/dev/block/mmcblk0p6", [](nv_partition_header &h) {
    // The header of p6 now carries QIRO_STA_NVBK's label; EditHeader keeps its CRC valid, so only
    // the header check fails.
    memset(h.name, 0, sizeof h.name);
    memcpy(h.name, QIRO_STA_NVBK, strlen(QIRO_STA_NVBK));
  });
  auto run = phone.Run({"nvbkd", "eng"});
  // A failed header check returns 0, not an error code.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: check partition header error!\n"));
  // The eng handler never ran: no verdict in the result property.
  EXPECT_EQ(phone.GetProp("persist.sys.qiro.nvbk.engres"), "idle");

  // The modem's RPC service not answering: -1 in every mode but boot.
  ASSERT_TRUE(phone.Fault({"null-zero", "calls", "1"}));
  run = phone.Run({"nvbkd", "diag", "/qiro_cmd/checksum"});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: NV RPC calls are not working!\n"));
  // Error lines reach logcat without the debug switch.
  EXPECT_TRUE(Contains(phone.Logcat(), "E/NV_BACKUP"));

  // No eMMC: parse_partition's -1 is the status.
  ASSERT_TRUE(phone.Fault({"clear"}));
  ASSERT_EQ(unlink(phone.Path("/dev/block/mmcblk0").c_str()), 0);
  // "check" mode, with the RPC fault cleared, gets as far as parsing the partition table.
  run = phone.Run({"nvbkd", "check"});
  EXPECT_EQ(run.status, 255) << run.output;
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "main: parse_partition error(-1)!\n"));
}

TEST(NvbkdStartup, RoutineLinesReachThePlatformLogOnlyWithTheDebugSwitch) {
  Handset phone;
  ASSERT_TRUE(phone.ok());
  auto run = phone.Run({"nvbkd", "check"});
  ASSERT_EQ(run.status, 1) << run.output;
  // Without the switch the routine lines go only to the log file.
  EXPECT_FALSE(Contains(phone.Logcat(), "start qir_nv_backup service")) << phone.Logcat();
  EXPECT_TRUE(Contains(phone.ReadFile(kLog), "[NV_BACKUP] main: start qir_nv_backup service...\n"));

  ASSERT_TRUE(phone.SetProp("persist.service.nvbk.debug", "1"));
  run = phone.Run({"nvbkd", "check"});
  ASSERT_EQ(run.status, 1) << run.output;
  const std::string logcat = phone.Logcat();
  EXPECT_TRUE(Contains(logcat, "E/NV_BACKUP")) << logcat;
  EXPECT_TRUE(Contains(logcat, "main: start qir_nv_backup service...")) << logcat;
  EXPECT_TRUE(Contains(logcat, "parse_partition: Registering p6"));
  // logcat lines lack the "[NV_BACKUP]" prefix that the file's lines carry.
  EXPECT_FALSE(Contains(logcat, "[NV_BACKUP]"));
}

}  // namespace
