// The restore switches of the nv_data record.
#include "store/nv_data.h"

#include "store/nv_log.h"

extern "C" {

int set_rfnv_restore_switch_eng(nv_data *d, int rf_switch) {
  static const char kName[] = "set_rfnv_restore_switch_eng";
  if (d == nullptr) return -1;
  NV_LOGD("%s: start eng_set_rfnv_restore_switch!\n\n", kName);
  // Any positive value turns the switch on as 1; zero and negative values turn it off as 0.
  d->RfRestoreSwitch = rf_switch > 0 ? 1 : 0;
  NV_LOGD("%s: rf_switch = %d, nv_data->RfRestoreSwitch = %d!\n\n", kName, rf_switch,
          static_cast<int>(d->RfRestoreSwitch));
  NV_LOGD("%s: end eng_set_rfnv_restore_switch!\n\n", kName);
  return 0;
}

int set_staticnv_restore_switch_eng(nv_data *d, int sta_switch) {
  static const char kName[] = "set_staticnv_restore_switch_eng";
  if (d == nullptr) return -1;
  NV_LOGD("%s: start eng_set_staticnv_restore_switch!\n\n", kName);
  // Only the 16-bit field at offset 14 changes; the rest of the record is left as it was.
  d->StaRestoreSwitch = sta_switch > 0 ? 1 : 0;
  NV_LOGD("%s: rf_switch = %d, nv_data->StaRestoreSwitch = %d!\n\n", kName, sta_switch,
          static_cast<int>(d->StaRestoreSwitch));
  NV_LOGD("%s: end eng_set_staticnv_restore_switch!\n\n", kName);
  return 0;
}

// Any nonzero switch value counts as on, not just 1. A null record reads as off instead of as an
// error.
int isRfRestoreOn(const nv_data *d) { return d != nullptr && d->RfRestoreSwitch != 0 ? 1 : 0; }

}  // extern "C"
