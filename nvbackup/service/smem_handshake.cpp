// The shared-memory handshake of the boot run.
#include "service/smem_handshake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "qiro/sysroot.h"
#include "service/service_waits.h"
#include "store/nv_log.h"

namespace {
// Tag printed as the first field of every log line in this file.
constexpr char kMain[] = "main";
}

// Writes the four bytes of `state` in host byte order. A failed or short write prints the returned
// count to stdout and yields -1; a full write yields 0.
extern "C" int bin_write_smem_vendor(int fd, int32_t state) {
  const ssize_t written = write(fd, &state, sizeof state);
  if (written == static_cast<ssize_t>(sizeof state)) return 0;
  printf("ERROR: %s: write returned %i\n", "bin_write_smem_vendor", static_cast<int>(written));
  fflush(stdout);
  return -1;
}

int smem_open_normal() {
  // The loop exits only through a successful open, so the function never returns a negative
  // descriptor.
  int retry = 0;
  for (;;) {
    const int fd = open(qiro_sysroot_path(kSmemDevice), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      NV_LOGD("%s: opening share memory dev success!\n", kMain);
      return fd;
    }
    ++retry;
    // Only the first failure waits the short wait, and without a log line. The second and every
    // later failure logs the retry count and waits the long wait. With the defaults that is 500
    // ms, then 30000 ms between tries.
    if (retry <= 1) {
      service_sleep(service_waits().short_wait);
    } else {
      NV_LOGE("%s: opening share memory dev %s error! Retry: %d\n", kMain, kSmemDevice, retry);
      service_sleep(service_waits().long_wait);
    }
  }
}

// On failure the descriptor stays open and the time stamp is left as it was; the caller decides
// what follows.
bool smem_write_restoring(int fd, ServiceState &state) {
  if (bin_write_smem_vendor(fd, APP_RESTROING_CMD) != 0) {
    NV_LOGE("%s: write smem_vendor1 APP_RESTROING_CMD error!\n", kMain);
    return false;
  }
  // Refreshed after the write, so the logged time is the time of the write.
  refresh_time_stamp(state);
  NV_LOGD("%s: write handshake state %d at time: %s\n", kMain, APP_RESTROING_CMD, state.time_stamp);
  return true;
}

void smem_write_goahead(int fd, ServiceState &state) {
  if (bin_write_smem_vendor(fd, APP_GOAHEAD_CMD) != 0) {
    // The descriptor stays open until the process ends.
    NV_LOGE("%s: write smem_vendor1 APP_GOAHEAD_CMD error!\n", kMain);
    return;
  }
  refresh_time_stamp(state);
  NV_LOGD("%s: write handshake state %d at time:%s\n", kMain, APP_GOAHEAD_CMD, state.time_stamp);
  // Closing and marking the modem released happen only after a successful write.
  close(fd);
  state.modem_released = true;
}

// Uses a different device than the normal path and takes no ServiceState, so it never sets
// modem_released.
int smem_fallback_release() {
  NV_LOGD("%s: Error happens, tell modem  go ahead\n", kMain);
  int fd;
  // Retries every short wait without limit, logging each failure.
  while ((fd = open(qiro_sysroot_path(kSmemFallbackDevice), O_RDWR | O_CLOEXEC)) < 0) {
    NV_LOGE("%s: opening /dev/smem_vendor1 error!\n", kMain);
    service_sleep(service_waits().short_wait);
  }
  NV_LOGD("%s: opening /dev/smem_vendor1 success!\n", kMain);
  const int rc = bin_write_smem_vendor(fd, APP_GOAHEAD_CMD);
  if (rc != 0)
    NV_LOGE("%s: write smem_vendor1 APP_GOAHEAD_CMD error!\n", kMain);
  else
    NV_LOGD("%s: write handshake state %d\n", kMain, APP_GOAHEAD_CMD);
  // Closed whether or not the write succeeded.
  close(fd);
  return rc;
}
