// nv-lib-op: runs one partition-writing operation of libnvbkeng that nvbkd
// never runs, inside a handset, so that the crash-point tests can cut it as
// they cut nvbkd. Test-only.
//
//   nv-lib-op single_nv_bak NV_ID OFFSET | staticnv_restore_times | rfnv_restore_times |
//             nv_check_rf_self | write_bkp_crc RF_COUNT DEV_COUNT
//
// Prints the operation's result and exits 0 when it ran.
#include <oncrpc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/nv_data.h"
#include "store/nv_flat_layout.h"
#include "store/nv_restore_counters.h"
#include "store/nv_single_item.h"
#include "store/nv_types.h"
#include "store/partition_table.h"
#include "store/rf_check.h"

namespace {

int RunOp(int argc, char **argv) {
  const char *op = argv[1];
  const int fd = qiro_open_partition(QIRO_DYC_NVBK);
  if (strcmp(op, "single_nv_bak") == 0 && argc == 4) {
    if (lseek(fd, strtol(argv[3], nullptr, 0), SEEK_SET) < 0) return -1;
    return single_nv_bak(fd, static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)));
  }
  nv_data d;
  memset(&d, 0, sizeof d);
  if (strcmp(op, "staticnv_restore_times") == 0) {
    d.static_restore_state = STATIC_RESTORE_STATE_DONE;
    return staticnv_restore_times(&d, 0);
  }
  if (strcmp(op, "rfnv_restore_times") == 0) return rfnv_restore_times(&d);
  if (strcmp(op, "nv_check_rf_self") == 0) {
    uint32_t rf = 0, dev = 0;
    return nv_check_rf_self(&rf, &dev);
  }
  if (strcmp(op, "write_bkp_crc") == 0 && argc == 4) {
    return write_bkp_crc(fd, static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)),
                         static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)));
  }
  fprintf(stderr, "nv-lib-op: unknown operation or arguments\n");
  exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: nv-lib-op OPERATION [ARGS...]\n");
    return 2;
  }
  oncrpc_init();
  oncrpc_task_start();
  if (parse_partition(NV_EMMC_DEVICE) < 0) return 3;
  const int result = RunOp(argc, argv);
  printf("%s: %d\n", argv[1], result);
  uninit_partition_fd();
  oncrpc_task_stop();
  oncrpc_deinit();
  return 0;
}
