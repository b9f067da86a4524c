// Item names and catalogue sizes for the inspector's reports.
#include "item_info.h"

#include "store/nv_catalogue.h"
#include "store/nv_item_ids.h"

namespace nvbk_inspect {

// Returns string literals or null; the caller must not free the result.
const char *ItemName(uint32_t nv_id) {
  switch (nv_id) {
    case NV_PREF_MODE_I: return "pref_mode";
    case 441: return "band_pref";
    case 442: return "roam_pref";
    case 533: return "wcdma_tx_lin_vs_temp_0";
    case 534: return "wcdma_tx_lin_vs_temp_1";
    case NV_UE_IMEI_I: return "ue_imei";
    case 848: return "acq_order_pref";
    case 849: return "net_sel_mode_pref";
    case 850: return "service_domain_pref";
    case 930: return "pkt_dial_strings";
    case 946: return "band_pref_16_31";
    case 1014: return "sms_gw_cb_service_table";
    case 1206: return "ppp_config_data";
    case NVBKP_FLAG_NV_ID: return "nv_backup_flag (last diag result, restore switches and counters)";
    case PRODUCT_VERSION_NV_ID: return "product_version";
    case NV_IMEI_GATE_I: return "imei_gate";
    case 2954: return "band_pref_32_63";
    case 3534: return "rmnet_autoconnect";
    case NV_XO_FIELD_CALIBRATION_I: return "xo_field_calibration";
    case 4954: return "xo_factory_calibration";
    case 5280: return "disable_cm_call_type";
    case RF_STATIC_NV_ID: return "rf_static";
    case DEVICE_STATIC_NV_ID: return "device_static";
    case 20622: return "wcdma_imt_pa_smps_apt_range_list";
    default: return nullptr;
  }
}

// Only an NV_DUMP_SKIP answer falls through to the table, with the id checked against the table
// size; any other answer returns the size nv_dump_item_size gave.
uint32_t CatalogueSize(uint32_t nv_id) {
  uint32_t size = 0;
  if (nv_dump_item_size(nv_id, &size, nullptr) != NV_DUMP_SKIP) return size;
  // Skipped by the dump (too large to read whole) but still catalogued.
  return nv_id < NVIM_ITEM_INFO_TABLE_SIZE ? nvim_item_info_table[nv_id].size : 0;
}

}  // namespace nvbk_inspect
