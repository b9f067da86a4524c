// The log file: lines reach it only while it is open, each with its prefix
// and cut to 255 characters.
#include "store/nv_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "store/test_sysroot.h"

namespace {

TEST(NvLog, AppendsOnlyWhileOpenAndCutsLongLines) {
  const std::string path = nvtest::HostPath(NV_LOG_FILE);
  finalize_log();
  unlink(path.c_str());
  EXPECT_EQ(log_append_helper("%s", "before init_log"), -1);

  ASSERT_EQ(init_log(), 0);
  const std::string prefix = "[NV_BACKUP] ";
  struct Row {
    std::string text;
    size_t kept;  // characters of the text in the file
  };
  const Row rows[] = {{"short\n", 6}, {std::string(255, 'a'), 255}, {std::string(256, 'b'), 255},
                      {std::string(1000, 'c'), 255}};
  std::string expected;
  for (const Row &row : rows) {
    EXPECT_EQ(log_append_helper("%s", row.text.c_str()), static_cast<int>(prefix.size() + row.kept))
        << row.text.size();
    expected += prefix + row.text.substr(0, row.kept);
  }
  char *no_text = nullptr;
  EXPECT_EQ(log_append(&no_text), -1);
  EXPECT_EQ(log_append(nullptr), -1);
  EXPECT_EQ(finalize_log(), 0);

  EXPECT_EQ(log_append_helper("%s", "after finalize_log"), -1);
  EXPECT_EQ(finalize_log(), 0);  // none open
  EXPECT_EQ(nvtest::ReadFile(path), expected);
}

}  // namespace
