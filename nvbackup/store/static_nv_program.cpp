// Writing the static items' factory payloads to the modem.
#include "store/static_nv_program.h"

#include <cstring>

#include <nv.h>

#include "store/nv_log.h"
#include "store/static_nv_tables.h"

extern "C" {

int staticnv_restore_program(int mode) {
  static const char kName[] = "staticnv_restore_program";
  // The mode test sits inside the loop, so an unknown mode walks both items, writes nothing and
  // returns 0; a failed write ends the loop and leaves the later items in list order unwritten.
  for (const static_nv_item &entry : static_nv_items_list) {
    const int nv_id = static_cast<int>(entry.nv_id);
    if (mode != 0 && mode != 1) continue;
    if (mode == 1 && check_if_rf_nv(nv_id)) continue;
    NV_LOGD("%s: restore static nv NV_%d!\n", kName, nv_id);
    nv_item_type item;
    // Zeroing first leaves every byte after the 128- or 124-byte payload at 0 in what is sent.
    memset(&item, 0, sizeof item);
    static_nv_table_copy(nv_id, item.data);
    if (nv_cmd_remote(NV_WRITE_F, entry.nv_id, &item) != NV_DONE_S) {
      NV_LOGE("%s: Write (nv_id = %d) to EFS failed\n\n", kName, nv_id);
      return 51;
    }
  }
  return 0;
}

int static_nv_statemachine(uint32_t state) { return state == 0 ? 0 : 2; }

int static_nv_restore_eng(void) { return -1; }

int static_nv_check_eng(void) { return -1; }

}  // extern "C"
