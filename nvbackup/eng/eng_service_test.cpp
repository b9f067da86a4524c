// The engineering API end to end: a fresh simulated handset, the library
// called in this process, and the real service started through "ctl.start".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <oncrpc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "eng/eng_operations.h"
#include "eng/eng_test_support.h"
#include "qiro/testing/handset.h"
#include "store/nv_data.h"
#include "store/nv_status.h"
#include "store/partition_header.h"
#include "store/partition_table.h"

namespace {

using engtest::Prop;

class EngService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.ok());
    engtest::ServeEngWith(false);
    engtest::IdleChannel();
    ASSERT_TRUE(phone_.StartModem());
  }
  void TearDown() override { EXPECT_TRUE(phone_.Fault({"clear"})); }

  // The service's log of its last run.
  std::string ServiceLog() const { return phone_.ReadFile("/data/nvitem_backup.log"); }

  void ExpectIdle() {
    EXPECT_EQ(Prop(ENG_CMD_PROPERTY), "0");
    EXPECT_EQ(Prop(ENG_ARG_PROPERTY), "0");
    EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), "idle");
  }

  // The dynamic partition, found as the service finds it.
  int OpenDynamicPartition() {
    EXPECT_GT(parse_partition(NV_EMMC_DEVICE), 0);
    return qiro_open_partition(QIRO_DYC_NVBK);
  }

  qiro::testing::Handset &phone_ = nvtest::ProcessHandset();
};

TEST_F(EngService, ForcedDynamicBackupAdvancesTheVersion) {
  ExpectIdle();  // as qiro-sim makes a new handset
  const int fd = OpenDynamicPartition();
  ASSERT_GE(fd, 0);
  nv_partition_header before{}, after{};
  ASSERT_EQ(nv_partition_read_header(fd, &before), 0);

  EXPECT_EQ(eng_backupDynamicNv(1), 0);
  EXPECT_NE(ServiceLog().find("main: start engmode cmd=5  argv=0 "), std::string::npos);
  ASSERT_EQ(nv_partition_read_header(fd, &after), 0);
  EXPECT_EQ(after.version & 0xFF, (before.version + 1) & 0xFF);
  ExpectIdle();
  uninit_partition_fd();
}

TEST_F(EngService, EachFunctionHasTheServiceRunItsCommand) {
  eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
  int count = 0, status[ENG_STATUS_VALUES];
  // The service logs the argument as its atoi value cut to 8 bits.
  // Functions by address: on ARM a Thumb function's address has bit 0 set,
  // and UBSan takes a reference bound to one for a misaligned object.
  const std::pair<std::function<int()>, const char *> rows[] = {
      {&eng_rf_nv_self_check, "cmd=1  argv=0 "},
      {&eng_CRCcheckDynamicNV, "cmd=1  argv=0 "},
      {&eng_CRCcheckStaticNV, "cmd=6  argv=0 "},
      {&eng_CmpDynamicNV, "cmd=2  argv=0 "},
      {&eng_CmpStaticNV, "cmd=7  argv=0 "},
      {&eng_NVDump, "cmd=11  argv=0 "},
      {&eng_restoreDynamicNv, "cmd=3  argv=0 "},
      {&eng_restoreStaticNv, "cmd=8  argv=0 "},
      {[] { return eng_backupDynamicNv(0); }, "cmd=4  argv=0 "},
      {[] { return eng_backupDynamicNv(7); }, "cmd=5  argv=0 "},
      {[] { return eng_backupStaticNv(0); }, "cmd=9  argv=0 "},
      {[] { return eng_backupStaticNv(1); }, "cmd=10  argv=0 "},
      {[&] { return eng_rf_nv_check(entries, &count); }, "cmd=2  argv=0 "},
      {&eng_rf_nv_restore, "cmd=3  argv=0 "},
      {&eng_check_backup, "cmd=4  argv=0 "},
      {&eng_force_backup, "cmd=5  argv=0 "},
      {&eng_static_nv_restore, "cmd=7  argv=0 "},
      {&eng_static_nv_check, "cmd=6  argv=0 "},
      {[] { return eng_set_rfnv_restore_switch(-99); }, "cmd=8  argv=157 "},
      {[] { return eng_set_staticnv_restore_switch(1); }, "cmd=9  argv=1 "},
      {[&] { eng_get_status(status); return 0; }, "cmd=10  argv=0 "},
  };
  for (const auto &[call, logged] : rows) {
    EXPECT_EQ(call(), 0) << logged;
    EXPECT_NE(ServiceLog().find(std::string("main: start engmode ") + logged), std::string::npos)
        << logged;
    ExpectIdle();
  }
}

TEST_F(EngService, FailedAnswerGivesOneAndResetsTheChannel) {
  const int fd = OpenDynamicPartition();
  ASSERT_GE(fd, 0);
  // One byte of the free space flipped: the partition fails its CRC test.
  // The byte is put back afterwards: the other cases share the handset.
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, 0x200000), 1);
  const std::string node = phone_.Path("/dev/block/mmcblk0p6");
  struct PutBack {
    std::string node;
    unsigned char byte;
    ~PutBack() {
      const int back = open(node.c_str(), O_WRONLY);
      EXPECT_EQ(pwrite(back, &byte, 1, 0x200000), 1);
      close(back);
    }
  } put_back{node, byte};
  byte ^= 0x5A;
  ASSERT_EQ(pwrite(fd, &byte, 1, 0x200000), 1);
  uninit_partition_fd();

  EXPECT_EQ(eng_CRCcheckDynamicNV(), 1);
  EXPECT_NE(ServiceLog().find("main: return failed for eng mode!"), std::string::npos);
  ExpectIdle();
}

TEST_F(EngService, BusyChannelStartsNothing) {
  // The service's state as the cases before left it: a start would make it "running".
  const std::string state = Prop("init.svc." ENG_SERVICE_NAME);
  const std::string log = ServiceLog();
  for (const char *left : {"", "ok"}) {
    ASSERT_EQ(property_set(ENG_RESULT_PROPERTY, left), 0);
    EXPECT_EQ(eng_backupDynamicNv(1), -1) << left;
    EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), left);
    EXPECT_EQ(Prop(ENG_CMD_PROPERTY), "0");
    EXPECT_EQ(Prop("init.svc." ENG_SERVICE_NAME), state);  // never started
    EXPECT_EQ(ServiceLog(), log);
  }
}

TEST_F(EngService, NoAnswerTimesOutAndResets) {
  // nv_null failing keeps the service from ever reaching its command.
  ASSERT_TRUE(phone_.Fault({"null-zero", "calls", "1000"}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(eng_qiro_nv_backup_timeout("5", nullptr, 1), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  ExpectIdle();
  EXPECT_EQ(Prop("init.svc." ENG_SERVICE_NAME), "stopped");

  // 0 seconds: "timeout" without a single poll; wait_nvbackup_result shows
  // what the reset then replaces.
  engtest::ScriptedService::Install(nullptr);
  EXPECT_EQ(eng_qiro_nv_backup_timeout("5", nullptr, 0), -1);
  EXPECT_EQ(engtest::ScriptedService::pauses, 0u);
  ExpectIdle();
  EXPECT_EQ(wait_nvbackup_result(), -1);
  EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), "timeout");
  eng_channel_set_pause_for_testing(nullptr);
}

// The platform log of this process: unless it was started inside a handset,
// its log lines go to standard error, which this keeps in a file.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    fclose(file_);
  }
  std::string Text() {
    Restore();
    std::string text(static_cast<size_t>(ftell(file_)), '\0');
    rewind(file_);
    text.resize(fread(text.data(), 1, text.size(), file_));
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    fseek(file_, 0, SEEK_END);
  }
  FILE *file_;
  int saved_;
};

TEST_F(EngService, RfCheckLogsTheEntriesOfTheCheckFile) {
  ASSERT_TRUE(phone_.SetProp("persist.service.nvbk.debug", "1"));
  ASSERT_TRUE(phone_.WriteFile(ENG_RF_CHECK_FILE, std::string("\x0A\0\0\0\x01\0\0\0"
                                                              "\xC8\x13\0\0\0\0\0\0"
                                                              "\x54\x15\0\0\x05\0\0\0", 24)));
  eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
  int count = -1;
  StderrCapture log;
  EXPECT_EQ(eng_rf_nv_check(entries, &count), 0);
  const std::string logged = log.Text() + phone_.Logcat();
  EXPECT_EQ(count, 3);
  for (const char *line : {"check_result_arr[0]:id = 10 ", "check_result_arr[1]:id = 5064 ",
                           "check_result_arr[2]:id = 5460 ", "eng_rf_nv_check: status = 5"}) {
    EXPECT_NE(logged.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(phone_.ReadFile(ENG_RF_CHECK_FILE), "");
  EXPECT_FALSE(std::filesystem::exists(phone_.Path(ENG_RF_CHECK_FILE)));

  const std::string overlong(ENG_RF_CHECK_MAX_ENTRIES * 8 + 1, '\x01');
  ASSERT_TRUE(phone_.WriteFile(ENG_RF_CHECK_FILE, overlong));
  EXPECT_EQ(eng_rf_nv_check(entries, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(std::filesystem::exists(phone_.Path(ENG_RF_CHECK_FILE)));
}

TEST_F(EngService, StatusReadsTheRecordOfAStatusReport) {
  nv_data record{};
  record.RfRestoreSwitch = 1;
  record.rf_restore_times = 3;
  record.StaRestoreSwitch = 1;
  record.static_restore_times = 2;
  const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
  ASSERT_TRUE(phone_.WriteItem(2497, std::vector<uint8_t>(bytes, bytes + sizeof record)));
  oncrpc_init();
  oncrpc_task_start();
  EXPECT_EQ(get_nv_status_eng(), 0);
  oncrpc_task_stop();
  oncrpc_deinit();
  ASSERT_EQ(phone_.ReadFile(NV_STATUS_FILE).size(), 28u);

  int status[ENG_STATUS_VALUES] = {-1, -1, -1, -1};
  eng_get_status(status);
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[2], 3);
  EXPECT_EQ(status[3], 2);
  EXPECT_FALSE(std::filesystem::exists(phone_.Path(NV_STATUS_FILE)));
}

}  // namespace
