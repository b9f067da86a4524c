// The modem file system flush through its force_sync node.
#include "store/nv_efs_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "qiro/sysroot.h"
#include "store/nv_log.h"

namespace {

int RequestSync(const char *op) {
  // The node is opened under the sysroot path, but the error log names the bare node path.
  const char *node = qiro_sysroot_path(EFS_FORCE_SYNC_NODE);
  const int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    NV_LOGE("%s: Could not open '%s'\n", op, EFS_FORCE_SYNC_NODE);
    return -1;
  }
  // Only a full one-byte write of "1" counts as success. The descriptor is closed before the
  // check, so neither path leaks it.
  const bool written = write(fd, "1", 1) == 1;
  close(fd);
  if (!written) {
    NV_LOGE("%s: write apps efs sync failed!\n\n", op);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int apps_efs_sync(void) {
  if (RequestSync("apps_efs_sync") != 0) return -1;
  // The wait follows only a successful request; a failed request returns at once without sleeping.
  std::this_thread::sleep_for(std::chrono::milliseconds(EFS_SYNC_WAIT_MS));
  return 0;
}

int apps_efs_sync_no_wait(void) { return RequestSync("apps_efs_sync_no_wait"); }

}  // extern "C"
