// eng mode: one command of the engineering library, taken from properties;
// the verdict goes back as "ok" or "failed" in the result property.
#include <cutils/properties.h>
#include <nv.h>

#include <cstdlib>

#include "ops/nv_backup.h"
#include "ops/nv_compare.h"
#include "ops/nv_dump.h"
#include "service/bounded_property.h"
#include "service/request_modes.h"
#include "store/nv_log.h"
#include "store/nv_restore_flags.h"
#include "store/nv_types.h"
#include "store/partition_header.h"

namespace {

constexpr char kMain[] = "main";

// atoi's value truncated to 8 bits: 267 gives 11, -1 gives 255. Parsed in
// 64 bits, so that a long number gives the same command on a 32-bit handset
// (where strtol would saturate at 2^31 - 1) as anywhere else.
uint8_t LowByteOf(const char *text) {
  return static_cast<uint8_t>(strtoll(text, nullptr, 10) & 0xFF);
}

}  // namespace

int run_eng_command(uint8_t cmd) {
  int r = 0;
  switch (cmd) {
    case 1: return nv_partition_crc_check_helper(QIRO_DYC_NVBK) ? 0 : 1;
    case 2:
      r = nv_backup_cmp(QIRO_DYC_NVBK, 3, 1);
      NV_LOGD("%s:  dynamic nv comparation return %d\n", kMain, r);
      return r;
    case 3: return set_nv_restore_flag(QIRO_DYC_NVBK, 255);
    case 4: return nv_backup_emmc(3, QIRO_DYC_NVBK, 0, 1);
    case 5: return nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1);
    case 6: return nv_partition_crc_check_helper(QIRO_STA_NVBK) ? 0 : 1;
    case 7:
      r = nv_backup_cmp(QIRO_STA_NVBK, 3, 1);
      NV_LOGD("%s:  static nv comparation return %d\n", kMain, r);
      return r;
    case 8: return set_nv_restore_flag(QIRO_STA_NVBK, 7);
    case 9: return nv_backup_emmc(3, QIRO_STA_NVBK, 0, 1);
    case 10: return nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1);
    case 11:
      r = nv_dump(3, kDumpFile, 0, 21588);
      NV_LOGD("%s:  nv dump return %d\n", kMain, r);
      return r;
    default:
      NV_LOGD("%s: nothing to do in eng mode!\n\n", kMain);
      return 0;
  }
}

int run_eng_mode(ServiceState &state) {
  char cmd[kServicePropertyBuffer];
  char arg[kServicePropertyBuffer];
  read_service_property(kMain, ENG_CMD_PROPERTY, cmd, "");
  read_service_property(kMain, ENG_ARG_PROPERTY, arg, "");
  state.eng_cmd = LowByteOf(cmd);
  state.eng_argv = LowByteOf(arg);
  refresh_time_stamp(state);
  NV_LOGD("%s: start engmode cmd=%d  argv=%d at time:%s\n\n", kMain, state.eng_cmd, state.eng_argv,
          state.time_stamp);
  NV_LOGD("%s: storage item size =%d\n\n", kMain, static_cast<int>(sizeof(nv_item_type)));
  const int result = run_eng_command(state.eng_cmd);
  int status = 0;
  if (result == 0) {
    property_set(ENG_RESULT_PROPERTY, ENG_RESULT_OK);
    NV_LOGD("%s: return ok for eng mode!\n\n", kMain);
  } else {
    property_set(ENG_RESULT_PROPERTY, ENG_RESULT_FAILED);
    NV_LOGD("%s: return failed for eng mode!\n\n", kMain);
    status = result;
  }
  refresh_time_stamp(state);
  NV_LOGD("%s:  engmode cmd=%d  ret=%d  at time:%s\n\n", kMain, state.eng_cmd, status, state.time_stamp);
  return status;
}
