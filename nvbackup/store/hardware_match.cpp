// The hardware match of backup records against the device's hardware family.
#include "store/hardware_match.h"

#include <cutils/properties.h>

#include <cstdlib>
#include <cstring>

#include "store/nv_log.h"

namespace {

bool g_loaded = false;

// The family from a property value such as "board_12_b": the decimal number
// that starts the second "_"-separated field; 11 to 13 are family 1, 14 is
// family 2, anything else (or no second field) leaves the family unknown.
uint32_t FamilyFromValue(const char *value) {
  const char *field = std::strchr(value, '_');
  if (field == nullptr) return HARDWARE_CODE_UNKNOWN;
  ++field;
  char *end = nullptr;
  long number = std::strtol(field, &end, 10);
  if (end == field) return HARDWARE_CODE_UNKNOWN;
  if (number >= 11 && number <= 13) return 1;
  if (number == 14) return 2;
  return HARDWARE_CODE_UNKNOWN;
}

// Reads the family on the first tagged query. False when the property is
// empty: that query fails, later ones compare against the unknown family.
bool LoadHardwareCode() {
  g_loaded = true;
  char value[PROPERTY_VALUE_MAX] = {0};
  property_get(HARDWARE_PROPERTY, value, "");
  if (value[0] == '\0') {
    NV_LOGE("%s: [hardware_matches]read HardVersion from %s failed!\n\n", "hardware_matches",
            HARDWARE_PROPERTY);
    return false;
  }
  uint32_t family = FamilyFromValue(value);
  if (family != HARDWARE_CODE_UNKNOWN) {
    hardware_code = family;
    NV_LOGD("%s: [hardware_matches] load hardware code %u\n", "hardware_matches", hardware_code);
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t hardware_code = HARDWARE_CODE_UNKNOWN;

int hardware_matches(uint8_t cat) {
  uint32_t tag = (cat >> 4) & 0xFu;
  if (tag == 0) return 1;
  if (!g_loaded && !LoadHardwareCode()) return 0;
  return tag == hardware_code ? 1 : 0;
}

void hardware_match_reset(void) {
  g_loaded = false;
  hardware_code = HARDWARE_CODE_UNKNOWN;
}

}  // extern "C"
