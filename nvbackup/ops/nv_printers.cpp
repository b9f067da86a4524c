// Printing item record heads and item values into the NV log. Item fields
// lie unaligned in the payload and are read little-endian byte by byte.
#include "ops/nv_printers.h"

#include "store/nv_fd_io.h"
#include "store/nv_log.h"

namespace {

// Every value line printed by dump_nv_item and its helpers starts with this tag.
constexpr char kItem[] = "dump_nv_item";

// Field readers over one item payload.
class Fields {
 public:
  // Keeps a pointer into item.data, so a Fields must not outlive the item it was built from.
  // Callers keep every offset within the item's data.
  explicit Fields(const nv_item_type &item) : b_(item.data) {}
  unsigned u8(int at) const { return b_[at]; }
  // Reinterprets the byte as signed, so 0xFF prints as -1.
  int s8(int at) const { return static_cast<int8_t>(b_[at]); }
  unsigned u16(int at) const { return nvio::LoadLe16(b_ + at); }
  unsigned u32(int at) const { return nvio::LoadLe32(b_ + at); }
  int i32(int at) const { return static_cast<int32_t>(nvio::LoadLe32(b_ + at)); }
  // The low word comes from at and the high word from at + 4. Bytes 01 00 00 00 02 00 00 00 give
  // 0x0000000200000001.
  unsigned long long u64(int at) const {
    return static_cast<unsigned long long>(nvio::LoadLe32(b_ + at)) |
           static_cast<unsigned long long>(nvio::LoadLe32(b_ + at + 4)) << 32;
  }

 private:
  const uint8_t *b_;
};

// The "name: u8 u16" preference items.
const char *PreferenceFormat(uint32_t nv_id) {
  // Each format takes the tag, the u8 at 0 and the u16 at 1. Other ids get null, so dump_nv_item
  // goes on to its switch.
  switch (nv_id) {
    case 10: return "%s:  pref_mode: %u %u\n";
    case 441: return "%s:  band_pref: %u %u\n";
    case 442: return "%s:  roam_pref: %u %u\n";
    case 848: return "%s:  acq_order_pref: %u %u\n";
    case 849: return "%s:  net_sel_mode_pref: %u %u\n";
    case 850: return "%s:  service_domain_pref: %u %u\n";
    case 946: return "%s:  band_pref_16_31: %u %u\n";
    default: return nullptr;
  }
}

void PrintTxLinVsTemp(const Fields &f, int table) {
  const char *fmt = table == 0
      ? "%s:  wcdma_tx_lin_vs_temp_0[]: %d, %d, %d, %d, %d, %d, %d, %d\n"
      : "%s:  wcdma_tx_lin_vs_temp_1[]: %d, %d, %d, %d, %d, %d, %d, %d\n";
  NV_LOGD(fmt, kItem, f.s8(0), f.s8(1), f.s8(2), f.s8(3), f.s8(4), f.s8(5), f.s8(6), f.s8(7));
}

void PrintPktDialStrings(const Fields &f) {
  for (int i = 0; i < 4; ++i) {
    // Four entries packed 9 bytes each: five single bytes, then 16-bit fields at +5 and +7. Entry
    // 2 starts at 18 and has its u16 fields at 23 and 25.
    const int at = 9 * i;
    NV_LOGD("%s:  pkt_dial_strings[%d]: %u %u %u %u %u %u %u\n", kItem, i, f.u8(at), f.u8(at + 1),
            f.u8(at + 2), f.u8(at + 3), f.u8(at + 4), f.u16(at + 5), f.u16(at + 7));
  }
}

void PrintSmsCbServiceTable(const Fields &f) {
  NV_LOGD("%s:  sms_gw_cb_service_table size %u\n", kItem, 40u);
  NV_LOGD("%s:  sms_gw_cb_service_table: %u %d %u %u %d\n", kItem, f.u8(0), static_cast<int>(f.u8(1)),
          f.u16(2), f.u16(4), static_cast<int>(f.u8(6)));
  for (int k = 0; k < 5; ++k) {
    // Five label groups of six bytes from offset 7. Group k covers 7+6k to 12+6k, so group 4 ends
    // at 36, just before the trailing bytes 37 to 39.
    const int at = 7 + 6 * k;
    NV_LOGD("%s:  sms_gw_cb_service_table.lable[%d - %d]: H %x %x %x %x %x %x\n", kItem, 6 * k,
            6 * k + 5, f.u8(at), f.u8(at + 1), f.u8(at + 2), f.u8(at + 3), f.u8(at + 4), f.u8(at + 5));
  }
  NV_LOGD("%s:  sms_gw_cb_service_table: %u %u %u \n", kItem, f.u8(37), f.u8(38), f.u8(39));
}

void PrintPppConfig(const Fields &f) {
  const char *fmt = "%s:  ppp_config_data: %u %u %u %u %u\n";
  // All four lines share one format. Fields follow in packed order across bytes 0 to 26.
  NV_LOGD(fmt, kItem, f.u8(0), f.u16(1), f.u16(3), f.u8(5), f.u8(6));
  NV_LOGD(fmt, kItem, f.u8(7), f.u8(8), f.u16(9), f.u16(11), f.u16(13));
  NV_LOGD(fmt, kItem, f.u8(15), f.u8(16), f.u8(17), f.u8(18), f.u16(19));
  NV_LOGD(fmt, kItem, f.u16(21), f.u8(23), f.u8(24), f.u8(25), f.u8(26));
}

void PrintXoFieldCalibration(const Fields &f) {
  NV_LOGD("%s: sizeof item.xo_field_calibration %d\n", kItem, 43);
  // Seven 32-bit values at 0 to 24, with the timestamp at 28.
  NV_LOGD("%s:  xo_field_calibration: %d, %d, %d, %d, %d, %d, %d\n", kItem, f.i32(0), f.i32(4),
          f.i32(8), f.i32(12), f.i32(16), f.i32(20), f.i32(24));
  NV_LOGD("%s: timestamp: %d\n", kItem, f.i32(28));
  // The logged size of 43 matches the last field, a u16 at 41 that ends at byte 42.
  NV_LOGD("%s:  xo_field_calibration:  %u, %u, %u, %u\n", kItem, f.u16(36), f.u8(38), f.u16(39),
          f.u16(41));
}

void PrintXoFactoryCalibration(const Fields &f) {
  NV_LOGD("%s:  xo_factory_calibration: %d, %d, %d, %d, %d, %d, %d\n", kItem, f.i32(0), f.i32(4),
          f.i32(8), f.i32(12), f.i32(16), f.i32(20), f.i32(24));
  NV_LOGD("%s:  xo_factory_calibration: %u, %u\n", kItem, f.u16(28), f.u8(30));
}

void PrintBytes(const Fields &f, const char *const formats[], int lines, uint32_t nv_id) {
  for (int l = 0; l < lines; ++l) {
    // Line l prints bytes 4l to 4l+3, so four lines cover 16 bytes and two lines cover 8.
    const int at = 4 * l;
    NV_LOGD(formats[l], kItem, nv_id, f.u8(at), f.u8(at + 1), f.u8(at + 2), f.u8(at + 3));
  }
}

}  // namespace

extern "C" {

void dump_nv_item_header(const static_nv_item_header *h) {
  static const char kName[] = "dump_nv_item_header";
  if (h == nullptr) {
    NV_LOGE("%s: no static_nv_item_header to dump.\n", kName);
    return;
  }
  // The head may lie unaligned inside a record buffer.
  const uint32_t attr = nvio::LoadLe32(reinterpret_cast<const uint8_t *>(h));
  const uint32_t nv_id = nvio::LoadLe32(reinterpret_cast<const uint8_t *>(h) + 4);
  NV_LOGD("%s: ======== dump static_nv_partition_header =======\n", kName);
  NV_LOGD("%s:  nv_id: %u\n", kName, nv_id);
  NV_LOGD("%s:  attr: 0x%08x\n", kName, attr);
  // A backup flag of 0 prints as "yes".
  NV_LOGD("%s:  cat: 0x%02x, backup: %s, size: %u\n", kName, NV_ATTR_CAT(attr),
          NV_ATTR_BACKUP(attr) == 0 ? "yes" : "no", static_cast<unsigned>(NV_ATTR_SIZE(attr)));
}

void dump_nv_item(uint32_t nv_id, nv_item_type item) {
  const Fields f(item);
  NV_LOGD("%s: ======== dump NV_%d =======\n", kItem, static_cast<int>(nv_id));
  // Preference ids are handled first and return before the switch.
  if (const char *fmt = PreferenceFormat(nv_id)) {
    NV_LOGD(fmt, kItem, f.u8(0), f.u16(1));
    return;
  }
  switch (nv_id) {
    case 533: PrintTxLinVsTemp(f, 0); return;
    case 534: PrintTxLinVsTemp(f, 1); return;
    case 930: PrintPktDialStrings(f); return;
    case 1014: PrintSmsCbServiceTable(f); return;
    case 1206: PrintPppConfig(f); return;
    // A u8 followed by a 32-bit value at the unaligned offset 1.
    case 2954: NV_LOGD("%s:  band_pref_32_63: %u %u\n", kItem, f.u8(0), f.u32(1)); return;
    case 3534: NV_LOGD("%s:  rmnet_autoconnect: %u %d\n", kItem, f.u8(0), static_cast<int>(f.u8(1))); return;
    case 4953: PrintXoFieldCalibration(f); return;
    case 4954: PrintXoFactoryCalibration(f); return;
    case 5280: NV_LOGD("%s:  disable_cm_call_type: %llu\n", kItem, f.u64(0)); return;
    case 20622:
      NV_LOGD("%s:  WCDMA_IMT_PA_SMPS_APT_RANGE_LIST: %u %u %u %u\n", kItem, f.u8(0), f.u8(1), f.u8(2),
              f.u8(3));
      return;
    default: break;
  }
  // Ids 20000 to 21587 that none of the cases above handled print 16 bytes in the RFNV layout.
  // Every other id prints 8 bytes.
  if (nv_id >= 20000 && nv_id <= 21587) {
    static const char *const kRfnv[] = {
        "%s:  RFNV_%u 0-3: %u %u %u %u\n", "%s:  RFNV_%u 4-7: %u %u %u %u\n",
        "%s:  RFNV_%u 8-11: %u %u %u %u\n", "%s:  RFNV_%u 12-15: %u %u %u %u\n"};
    PrintBytes(f, kRfnv, 4, nv_id);
    return;
  }
  static const char *const kNv[] = {"%s:  NV_%u 0-3: %u %u %u %u\n", "%s:  NV_%u 4-7: %u %u %u %u\n"};
  PrintBytes(f, kNv, 2, nv_id);
}

}  // extern "C"
