// The boot run's handshake with the modem, its waits and the product version
// item, driven in this process in its own handset with waits of a few
// milliseconds.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "service/boot_flow.h"
#include "service/nvbkd_test_support.h"
#include "service/service_waits.h"
#include "service/smem_handshake.h"
#include "store/file_size_limit.h"
#include "store/nv_test_handset.h"

namespace {

using nvbkd_test::Words;
using std::chrono::milliseconds;

// Distinct values, so each recorded wait shows whether the service chose its short or its long
// wait.
constexpr milliseconds kShort{1};
constexpr milliseconds kLong{3};

// Counts overlapping matches, because each search restarts one character further on: "aa" occurs
// twice in "aaa".
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Standard output of this process while it lives, kept in a pipe (so that a
// file size limit does not cut it).
class StdoutPipe {
 public:
  // Flushes first so that output buffered before the pipe existed is not captured.
  StdoutPipe() {
    fflush(stdout);
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(STDOUT_FILENO);
    dup2(fds_[1], STDOUT_FILENO);
  }
  // Puts standard output back even when a test never asks for the text.
  ~StdoutPipe() { Text(); }
  // The first call puts the saved descriptor back and closes the write end, so the read loop meets
  // end of file. Later calls return the kept text.
  std::string Text() {
    if (saved_ < 0) return text_;
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fds_[1]);
    saved_ = -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// The waits the service spends, through the seam; the handset path
// `appears` is created as the `after`th wait ends.
struct Watch {
  // Shared by every test in the process; FreshRun clears waits and after for each run.
  static inline std::vector<milliseconds> waits;
  static inline std::string appears;
  static inline size_t after = 0;
  static void Pause(milliseconds wait) {
    waits.push_back(wait);
    // With after at 0 nothing appears, since waits holds at least one entry at this point.
    if (waits.size() == after) {
      EXPECT_TRUE(nvtest::ProcessHandset().WriteFile(appears, ""));
    }
  }
};

class Handshake : public nvtest::ModemTest {
 protected:
  void SetUp() override {
    nvtest::ModemTest::SetUp();
    // Every service wait goes to Watch::Pause, so a test sees the schedule as a list of kShort and
    // kLong values.
    service_waits() = {kShort, kLong, &Watch::Pause};
    FreshRun();
  }
  void TearDown() override {
    // Default waits again, for whatever runs after this test.
    service_waits() = ServiceWaits{};
    FreshDevices();
    nvtest::ModemTest::TearDown();
  }
  // Empty devices, no waits seen, a fresh log.
  void FreshRun() {
    FreshDevices();
    Watch::waits.clear();
    Watch::after = 0;
    finalize_log();
    init_log();
  }
  void FreshDevices() {
    // Unlinking first replaces a symlink that a test left, such as the one to /dev/full, instead
    // of writing through it.
    for (const char *dev : {kSmemDevice, kSmemFallbackDevice}) {
      unlink(phone().Path(dev).c_str());
      ASSERT_TRUE(phone().WriteFile(dev, ""));
    }
  }
  std::vector<int32_t> DeviceWords(const char *dev) { return Words(phone().ReadFile(dev)); }
};

TEST_F(Handshake, RetrySchedules) {
  // Each row makes the first three tries fail, then checks the waits spent and how many times each
  // log line appears.
  const auto S = kShort, L = kLong;
  struct Row {
    const char *what;
    std::function<void()> prepare;  // makes the first three tries fail
    std::function<void()> run;
    std::vector<milliseconds> waits;
    std::vector<std::pair<std::string, size_t>> lines;  // log line, times
  };
  const Row rows[] = {
      {"normal device",
       [&] {
         unlink(phone().Path(kSmemDevice).c_str());
         Watch::appears = kSmemDevice;
         // The device reappears as the third wait ends, so the fourth try opens it and the
         // schedule stops at three waits.
         Watch::after = 3;
       },
       [] { close(smem_open_normal()); },
       {S, L, L},
       {{"main: opening share memory dev /dev/qiro_smem error! Retry: ", 2},
        {"Retry: 2\n", 1},
        {"Retry: 3\n", 1},
        {"main: opening share memory dev success!\n", 1}}},
      {"fallback device",
       [&] {
         unlink(phone().Path(kSmemFallbackDevice).c_str());
         Watch::appears = kSmemFallbackDevice;
         Watch::after = 3;
       },
       [] { EXPECT_EQ(smem_fallback_release(), 0); },
       {S, S, S},
       {{"main: Error happens, tell modem  go ahead\n", 1},
        {"main: opening /dev/smem_vendor1 error!\n", 3},
        {"main: opening /dev/smem_vendor1 success!\n", 1},
        {"main: write handshake state 51\n", 1}}},
      {"RPC service", [&] { ASSERT_TRUE(phone().Fault({"null-zero", "calls", "3"})); },
       [] { wait_for_nv_rpc(); },
       {S, L, L},
       {{"main: NV RPC calls are not working! retrying... ", 2},
        {"retrying... 2\n", 1},
        {"retrying... 3\n", 1}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from empty devices and a fresh log, so the counts below belong to that row
    // alone.
    FreshRun();
    row.prepare();
    row.run();
    EXPECT_EQ(Watch::waits, row.waits);
    const std::string log = Log();
    for (const auto &[line, times] : row.lines) EXPECT_EQ(Count(log, line), times) << line << log;
  }
}

// A state write that fails: the modem is released through the other device,
// and the run's status is that release's result.
TEST_F(Handshake, FailedStateWritesFallBackToTheOtherDevice) {
  // With a hardware id set, both rows have a version to write.
  ASSERT_TRUE(phone().SetProp("ro.build.id.hardware", "HW"));
  struct Row {
    const char *what;
    bool restoring_fails;                // else the go-ahead fails
    std::optional<std::vector<int32_t>> normal_words;
  };
  const Row rows[] = {
      {"restoring", true, std::nullopt},
      {"go-ahead", false, std::vector<int32_t>{819}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    FreshRun();
    ASSERT_EQ(parse_partition(NV_EMMC_DEVICE), 2);
    // Erased so that the check below shows this run wrote the item.
    ASSERT_TRUE(phone().EraseItem(2499));
    if (row.restoring_fails) {
      unlink(phone().Path(kSmemDevice).c_str());
      // Writes to /dev/full fail, so the restoring word cannot be written to the normal device.
      ASSERT_EQ(symlink("/dev/full", phone().Path(kSmemDevice).c_str()), 0);
    }
    ServiceState state;
    int status;
    std::string out;
    {
      StdoutPipe stdout_pipe;
      {
        // Only the first word fits: the go-ahead on the same device fails.
        std::optional<FileSizeLimit> limit;
        // Only one 4-byte word fits. The normal device ends up holding 819, the restoring word,
        // whose bytes are 33 03 00 00 as the state-word test shows.
        if (!row.restoring_fails) limit.emplace(4);
        status = run_boot_flow(state);
      }
      // state.modem_released stays false after the run in both rows. The test then releases the
      // modem through the fallback device, and that result replaces the run's status.
      EXPECT_FALSE(state.modem_released);
      status = smem_fallback_release();
      out = stdout_pipe.Text();
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "ERROR: bin_write_smem_vendor: write returned -1\n");
    if (row.normal_words) {
      EXPECT_EQ(DeviceWords(kSmemDevice), *row.normal_words);
    }
    // The fallback device holds the single state word 51, the same state the fallback row of
    // RetrySchedules logs.
    EXPECT_EQ(DeviceWords(kSmemFallbackDevice), (std::vector<int32_t>{51}));
    // The product version is written either way.
    EXPECT_TRUE(phone().ReadItem(2499).has_value());
    if (row.restoring_fails) {
      EXPECT_TRUE(Logged("main: write smem_vendor1 APP_RESTROING_CMD error!\n"));
      EXPECT_FALSE(Logged("start nv restore"));
    }
    // Closes the descriptors that parse_partition opened, so the next row discovers the partitions
    // again.
    uninit_partition_fd();
  }
}

TEST_F(Handshake, StateWordWriteReportsWhatWriteReturned) {
  const std::string path = phone().Path("/data/smem_word");
  struct Row {
    int flags;
    off_t at;
    int expected;
    const char *printed;
  };
  // The third row starts at offset 4094 under a 4096-byte limit, so only 2 of the word's 4 bytes
  // are written and the short count is printed. O_RDONLY makes the write itself fail with -1.
  const Row rows[] = {
      {O_RDWR, 0, 0, ""},
      {O_RDONLY, 0, -1, "ERROR: bin_write_smem_vendor: write returned -1\n"},
      {O_RDWR, 4094, -1, "ERROR: bin_write_smem_vendor: write returned 2\n"},  // short
  };
  for (const Row &row : rows) {
    ASSERT_TRUE(phone().WriteFile("/data/smem_word", ""));
    const int fd = open(path.c_str(), row.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, row.at, SEEK_SET), row.at);
    StdoutPipe out;
    int result;
    {
      FileSizeLimit limit(4096);
      result = bin_write_smem_vendor(fd, APP_RESTROING_CMD);
    }
    close(fd);
    EXPECT_EQ(result, row.expected) << row.flags << " " << row.at;
    EXPECT_EQ(out.Text(), row.printed);
    if (result == 0) {
      EXPECT_EQ(phone().ReadFile("/data/smem_word"), std::string("\x33\x03\0\0", 4));
    }
  }
}

TEST_F(Handshake, ProductVersionFromDateAndHardwareId) {
  const std::string long_hw(40, 'H');
  struct Row {
    const char *date;
    std::string hw;
    std::optional<std::string> item;  // nullopt: not written
    const char *line;
  };
  // The rows trace the date rule and the 31-character cut: a 40-character hardware id with an
  // empty date gives 31 H characters as the whole version.
  const Row rows[] = {
      {"20130412", "HW1", "HW1130412", "write_version: buf_vb = HW1130412!\n"},
      {"", "HW1", "HW1", "write_version: buf_vb = HW1!\n"},
      {"1", "HW1", "HW11", "write_version: buf_vb = HW11!\n"},
      {"12", "HW1", "HW112", "write_version: buf_vb = HW112!\n"},
      {"123", "HW1", "HW1123", "write_version: buf_vb = HW1123!\n"},
      {"20130412", "", std::nullopt, "write_version: read HardVersion from ro.build.id.hardware failed!\n"},
      {"", long_hw, long_hw.substr(0, 31),
       "write_version: value of ro.build.id.hardware is longer than 31 characters"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.date) + "/" + row.hw);
    FreshRun();
    ASSERT_TRUE(phone().EraseItem(2499));
    ASSERT_TRUE(phone().SetProp("ro.build.date.Ymd", row.date));
    ASSERT_TRUE(phone().SetProp("ro.build.id.hardware", row.hw));
    write_version();
    const auto item = phone().ReadItem(2499);
    ASSERT_EQ(item.has_value(), row.item.has_value());
    if (item) {
      EXPECT_EQ(std::string(item->begin(), std::find(item->begin(), item->end(), 0)), *row.item);
    }
    // Every row names a line, so an empty expected line cannot pass by matching anything.
    ASSERT_NE(*row.line, '\0');
    EXPECT_TRUE(Logged(row.line)) << Log();
    // A version is made exactly when there is one to write.
    EXPECT_EQ(Logged("write_version: buf_vb = "), row.item.has_value()) << Log();
    // No row reaches a failing write.
    EXPECT_FALSE(Logged("write pruduct version to NV")) << Log();
  }
}

}  // namespace
