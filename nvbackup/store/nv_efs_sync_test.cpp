// The modem file system flush through its force_sync node.
#include "store/nv_efs_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/test_sysroot.h"

namespace {

// Runs in two phases. With the node absent, the no-wait call must fail and log the open error.
// With the node present as a plain file, the elapsed wait and the written byte are checked.
TEST(EfsSync, WritesOneAndWaitsOnlyWhenAskedTo) {
  const std::string log = nvtest::FreshLog();
  const std::string node = nvtest::HostPath(EFS_FORCE_SYNC_NODE);
  unlink(node.c_str());
  EXPECT_EQ(apps_efs_sync_no_wait(), -1);
  EXPECT_NE(nvtest::ReadFile(log).find("apps_efs_sync_no_wait: Could not open '" EFS_FORCE_SYNC_NODE
                                       "'\n"),
            std::string::npos);

  // Creates each parent of the node in turn. A directory that already exists only makes mkdir
  // fail, and its result is ignored.
  for (const char *dir : {"/sys", "/sys/devices", "/sys/devices/platform",
                          "/sys/devices/platform/rs300000a7.65536"})
    mkdir(nvtest::HostPath(dir).c_str(), 0755);
  const int fd = open(node.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(apps_efs_sync(), 0);
  // The wait is only a lower bound: apps_efs_sync must have slept at least EFS_SYNC_WAIT_MS, 500
  // ms, before returning.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(EFS_SYNC_WAIT_MS));
  EXPECT_EQ(nvtest::ReadFile(node), "1");
  EXPECT_EQ(apps_efs_sync_no_wait(), 0);
  finalize_log();
}

}  // namespace
