// The engineering channel against a stand-in service: what is written before
// the service starts, the answers, the busy test, the polls of the wait and
// the reset that ends every call; and the result-file reader.
#include "eng/eng_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "eng/eng_result_file.h"
#include "eng/eng_test_support.h"

namespace {

using engtest::Prop;
using engtest::ScriptedService;

class EngChannel : public engtest::StandInTest {
 protected:
  static void ExpectIdle() {
    EXPECT_EQ(Prop(ENG_CMD_PROPERTY), "0");
    EXPECT_EQ(Prop(ENG_ARG_PROPERTY), "0");
    EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), "idle");
    EXPECT_EQ(Prop("init.svc." ENG_SERVICE_NAME), "stopped");
  }
};

TEST_F(EngChannel, AnswerIsReturnedAndTheChannelResetWhateverItWas) {
  for (auto [answer, expected] : {std::pair{"ok", 0}, {"failed", 1}}) {
    ScriptedService::Install(answer);
    engtest::MarkServiceUnstarted();
    EXPECT_EQ(eng_qiro_nv_backup("5", "x7"), expected) << answer;
    // The command and argument were in place while the service ran.
    EXPECT_EQ(ScriptedService::cmd, "5");
    EXPECT_EQ(ScriptedService::arg, "x7");
    EXPECT_EQ(ScriptedService::pause_us, 200000u);
    EXPECT_EQ(ScriptedService::service_state, "running");
    ExpectIdle();
  }
  // A null argument travels as an empty one.
  ScriptedService::Install("ok");
  EXPECT_EQ(eng_qiro_nv_backup("2", nullptr), 0);
  EXPECT_EQ(ScriptedService::arg, "");
}

TEST_F(EngChannel, BusyChannelStartsNothingAndTouchesNothing) {
  for (const char *left : {"", "ok", "failed", "timeout"}) {
    property_set(ENG_RESULT_PROPERTY, left);
    property_set(ENG_CMD_PROPERTY, "3");
    ScriptedService::Install("ok");
    engtest::MarkServiceUnstarted();
    EXPECT_NE(check_nvbackup_result(), 0) << left;
    EXPECT_EQ(eng_qiro_nv_backup("5", nullptr), -1) << left;
    EXPECT_EQ(eng_qiro_nv_backup_timeout("11", nullptr, 3), -1) << left;
    EXPECT_EQ(ScriptedService::pauses, 0u);
    EXPECT_TRUE(engtest::ServiceUnstarted());
    EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), left);
    EXPECT_EQ(Prop(ENG_CMD_PROPERTY), "3");
  }
  EXPECT_EQ(eng_qiro_nv_backup(nullptr, nullptr), -1);
}

TEST_F(EngChannel, WaitPollsFiftyTimesThenLeavesTimeout) {
  ScriptedService::Install(nullptr);
  EXPECT_EQ(wait_nvbackup_result(), -1);
  EXPECT_EQ(ScriptedService::pauses, 49u);  // 50 polls, the first at once
  EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), "timeout");
  // An answer that arrives just before the last poll still counts.
  property_set(ENG_RESULT_PROPERTY, "idle");
  ScriptedService::Install("failed", 49);
  EXPECT_EQ(wait_nvbackup_result(), 1);
}

TEST_F(EngChannel, TimeoutVariantPollsFivePerSecondAndResets) {
  for (auto [seconds, pauses] : {std::pair{1u, 4u}, {120u, 599u}, {0u, 0u}}) {
    ScriptedService::Install(nullptr);
    engtest::MarkServiceUnstarted();
    EXPECT_EQ(eng_qiro_nv_backup_timeout("11", nullptr, seconds), -1);
    EXPECT_EQ(ScriptedService::pauses, pauses) << seconds;
    ExpectIdle();  // the service was started and stopped, even for 0 s
  }
}

TEST_F(EngChannel, RealWaitGivesUpAfterAboutOneSecond) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(eng_qiro_nv_backup_timeout("1", nullptr, 1), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  ExpectIdle();
}

TEST_F(EngChannel, CommandThatCannotBeSentIsNotStarted) {
  ScriptedService::Install("ok");
  const std::string too_long(PROPERTY_VALUE_MAX, '5');
  for (auto [cmd, arg] : {std::pair{too_long.c_str(), "1"}, {"5", too_long.c_str()}}) {
    engtest::MarkServiceUnstarted();
    EXPECT_EQ(eng_qiro_nv_backup(cmd, arg), -1);
    EXPECT_TRUE(engtest::ServiceUnstarted());
    EXPECT_EQ(Prop(ENG_CMD_PROPERTY), "0");
    EXPECT_EQ(Prop(ENG_RESULT_PROPERTY), "idle");
  }
}

using EngResultFile = engtest::StandInTest;

TEST_F(EngResultFile, ReadsWholeFileOnceAndDropsWhatDoesNotFit) {
  const std::string path = HostPath("/persist/result.bin");
  std::ofstream(path, std::ios::binary) << "0123456789";
  char buf[16];
  memset(buf, 'z', sizeof buf);
  int len = -7;
  ASSERT_EQ(read_eng_data("/persist/result.bin", buf, &len), 0);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(std::string(buf, 11), std::string("0123456789z"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_eng_data("/persist/result.bin", buf, &len), -1);  // gone
  EXPECT_EQ(len, 10);

  // Longer than the buffer: refused, nothing written, and deleted so that
  // the next result can be read.
  std::ofstream(path, std::ios::binary) << "0123456789";
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(eng_read_result_file("/persist/result.bin", buf, 9, &len), -1);
  EXPECT_EQ(buf[0], 'z');
  EXPECT_FALSE(std::filesystem::exists(path));

  // A FIFO or a directory is no result file, and does not block the reader.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(read_eng_data("/persist/result.bin", buf, &len), -1);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(read_eng_data("/persist", buf, &len), -1);
  EXPECT_EQ(len, 10);
  std::filesystem::remove(path);
}

}  // namespace
