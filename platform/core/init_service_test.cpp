// init's service control: services start as their own detached processes,
// their state is visible in "init.svc.NAME", ctl.stop ends them.
#include "init_service.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "qiro/sysroot.h"

namespace {

using qiro::init::FindService;

// Lines are split on spaces, tabs and carriage returns, so the indented, tab-separated "spaced"
// line parses and its trailing \r is dropped; "relative" lacks a leading '/', "escaping" contains
// "/../", "short" has fewer than three tokens, and "oneshot" never follows "service", so none of
// them is found.
TEST(InitConfig, FindsServicesAndTheirArguments) {
  const char *config =
      "# services of the handset\n"
      "service first /system/bin/one\n"
      "    oneshot\n"
      "service eng_nvbackup /system/bin/nvbkd eng\n"
      "    disabled\n"
      "\tservice  spaced\t/system/bin/x  a   b\r\n"
      "service relative system/bin/nvbkd\n"
      "service escaping /system/../../bin/sh\n"
      "service short\n";
  auto svc = FindService(config, "eng_nvbackup");
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->argv, (std::vector<std::string>{"/system/bin/nvbkd", "eng"}));
  auto spaced = FindService(config, "spaced");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->argv, (std::vector<std::string>{"/system/bin/x", "a", "b"}));
  EXPECT_FALSE(FindService(config, "relative"));
  EXPECT_FALSE(FindService(config, "escaping"));
  EXPECT_FALSE(FindService(config, "short"));
  EXPECT_FALSE(FindService(config, "missing"));
  EXPECT_FALSE(FindService(config, "oneshot"));
}

std::string Root() { return qiro_sysroot(); }

// The empty default makes an unset property read "", which the refused-start test relies on.
std::string State(const std::string &name) {
  char value[PROPERTY_VALUE_MAX];
  property_get(("init.svc." + name).c_str(), value, "");
  return value;
}

// The loop polls every 20 ms and checks done before the deadline, so a condition that is already
// true returns at once, and false comes only after the limit has passed.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A service's shell makes its marker file before it writes the line: true
// once the whole line is there.
bool WaitForLine(const std::string &path) {
  return WaitFor(
      [&] {
        const std::string line = Slurp(path);
        return !line.empty() && line.back() == '\n';
      },
      std::chrono::seconds(10));
}

// Services resolve argv[0] under the sysroot, so scripts go into its /system/bin; owner_all sets
// the mode to rwx for the owner only, which is enough for the X_OK check of StartService.
void Script(const std::string &name, const std::string &body) {
  std::string path = Root() + "/system/bin/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class InitService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // exec makes the shell's pid the pid of the sleep, so the pid in the marker is the one the
    // supervisor records in sleeper.pid.
    Script("sleeper",
           "echo \"$$ $PPID $QIRO_SYSROOT\" > \"$QIRO_SYSROOT/data/sleeper.txt\"\n"
           "exec sleep 30\n");
    // A SIGTERM ignored by the shell stays ignored in its sleep child, so only the SIGKILL after
    // the two-second grace ends this service.
    Script("stubborn",
           "trap '' TERM\n"
           "echo ready > \"$QIRO_SYSROOT/data/stubborn.txt\"\n"
           "sleep 30\n");
    Script("quick", "echo \"said $1\"\nexit 3\n");
    // init.rc is read again on every start and stop, so writing it once serves the whole suite;
    // "broken" names a program that is never written.
    std::ofstream(Root() + "/init.rc") << "service sleeper /system/bin/sleeper\n"
                                          "    oneshot\n"
                                          "    disabled\n"
                                          "service stubborn /system/bin/stubborn\n"
                                          "service quick /system/bin/quick hello\n"
                                          "service broken /system/bin/missing\n";
  }
};

TEST_F(InitService, StartsAsItsOwnProcessAndStopsOnRequest) {
  std::string marker = Root() + "/data/sleeper.txt";
  ASSERT_EQ(property_set("ctl.start", "sleeper"), 0);
  // StartService writes "running" before it forks and returns only after the supervisor has
  // reported the pid, so the state shows at once.
  EXPECT_EQ(State("sleeper"), "running");
  ASSERT_TRUE(WaitForLine(marker));
  std::istringstream fields(Slurp(marker));
  pid_t pid = 0, parent = 0;
  std::string sysroot;
  fields >> pid >> parent >> sysroot;
  EXPECT_GT(pid, 1);
  EXPECT_NE(pid, getpid());
  EXPECT_NE(parent, getpid());  // nobody in this process has to reap it
  EXPECT_EQ(sysroot, Root());
  EXPECT_EQ(kill(pid, 0), 0);

  // A second start of a running service starts nothing: the service keeps
  // its one recorded process, and only that one is there to stop.
  const std::string pid_file = Root() + "/dev/__init__/sleeper.pid";
  EXPECT_EQ(std::stol(Slurp(pid_file)), pid);
  // The lock is still held and the state is not "stopped", so this start returns 0 without
  // launching anything.
  ASSERT_EQ(property_set("ctl.start", "sleeper"), 0);
  EXPECT_EQ(State("sleeper"), "running");
  EXPECT_EQ(std::stol(Slurp(pid_file)), pid);

  ASSERT_EQ(property_set("ctl.stop", "sleeper"), 0);
  // StopService returns once the supervisor drops its lock, which it holds until it has recorded
  // "stopped" and reaped the child, so the state is final and the pid is gone.
  EXPECT_EQ(State("sleeper"), "stopped");
  EXPECT_NE(kill(pid, 0), 0);
  // Stopping a stopped service is harmless.
  EXPECT_EQ(property_set("ctl.stop", "sleeper"), 0);
}

TEST_F(InitService, ServiceThatEndsByItselfIsRecordedStopped) {
  ASSERT_EQ(property_set("ctl.start", "quick"), 0);
  ASSERT_TRUE(WaitFor([] { return State("quick") == "stopped"; }, std::chrono::seconds(10)));
  EXPECT_NE(Slurp(Root() + "/dev/__init__/quick.out").find("said hello"), std::string::npos);
  // It can be started again once it has ended.
  ASSERT_EQ(property_set("ctl.start", "quick"), 0);
  ASSERT_TRUE(WaitFor([] { return State("quick") == "stopped"; }, std::chrono::seconds(10)));
}

TEST_F(InitService, ACallerWithoutStandardDescriptorsStartsItProperly) {
  // A daemon with 0-2 closed: the service still runs once, guarded by its
  // lock, and its pid is recorded.
  std::string marker = Root() + "/data/sleeper.txt";
  std::filesystem::remove(marker);
  pid_t caller = fork();
  if (caller == 0) {
    // With 0-2 closed, the lock and the pipe ends would be opened there; AboveStdio moves them up
    // so that the supervisor's /dev/null redirection cannot clobber them.
    close(0);
    close(1);
    close(2);
    _exit(property_set("ctl.start", "sleeper") == 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(caller, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(WaitForLine(marker));
  pid_t pid = 0;
  std::istringstream(Slurp(marker)) >> pid;
  // The pid record holds bare digits with no newline, so it equals the decimal text exactly.
  EXPECT_EQ(std::to_string(pid), Slurp(Root() + "/dev/__init__/sleeper.pid"));
  std::filesystem::remove(marker);
  ASSERT_EQ(property_set("ctl.start", "sleeper"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(marker)) << "started twice";
  EXPECT_EQ(property_set("ctl.stop", "sleeper"), 0);
  EXPECT_EQ(State("sleeper"), "stopped");
}

TEST_F(InitService, StopKillsAServiceThatIgnoresTerm) {
  ASSERT_EQ(property_set("ctl.start", "stubborn"), 0);
  ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(Root() + "/data/stubborn.txt"); },
                      std::chrono::seconds(10)));
  EXPECT_EQ(property_set("ctl.stop", "stubborn"), 0);
  EXPECT_EQ(State("stubborn"), "stopped");
}

TEST_F(InitService, APidRecordPastThirtyTwoBitsStopsNoOtherProcess) {
  // 2^32 + the pid of a bystander: read into a 32-bit long digit by digit it
  // would wrap onto the bystander.
  const pid_t bystander = fork();
  ASSERT_GE(bystander, 0);
  if (bystander == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  const std::string record = Root() + "/dev/__init__/sleeper.pid";
  std::filesystem::create_directories(Root() + "/dev/__init__");
  // ReadPid returns 0 as soon as the running value reaches 2^22, long before any wrap, so the stop
  // signals nothing and returns 0.
  std::ofstream(record) << (1ULL << 32) + static_cast<unsigned long long>(bystander);
  EXPECT_EQ(property_set("ctl.stop", "sleeper"), 0);
  EXPECT_EQ(kill(bystander, 0), 0);
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
  std::filesystem::remove(record);
}

TEST_F(InitService, UnknownOrUnrunnableServicesAreRefused) {
  EXPECT_EQ(property_set("ctl.start", "nosuch"), -1);
  EXPECT_EQ(property_set("ctl.stop", "nosuch"), -1);
  // The X_OK check fails before the state is written, so init.svc.broken stays unset.
  EXPECT_EQ(property_set("ctl.start", "broken"), -1);
  EXPECT_EQ(State("broken"), "");
  // '.' and '/' are not allowed in a service name, and the empty name is refused too, so neither
  // reaches the configuration.
  EXPECT_EQ(property_set("ctl.start", "../sleeper"), -1);
  EXPECT_EQ(property_set("ctl.start", ""), -1);
}

}  // namespace
