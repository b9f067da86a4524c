/*
 * Copies a property value into a fixed 32-byte buffer, cutting a longer value and logging the cut.
 */
#include "service/bounded_property.h"

#include <cutils/properties.h>

#include <cstring>

#include "store/nv_log.h"

void read_service_property(const char *step, const char *key, char (&out)[kServicePropertyBuffer],
                           const char *default_value) {
  char value[PROPERTY_VALUE_MAX] = {0};
  property_get(key, value, default_value);
  memset(out, 0, sizeof out);
  size_t length = strlen(value);
  // A 40-character value keeps its first 31; out[31] stays zero from the memset.
  if (length >= sizeof out) {
    NV_LOGE("%s: value of %s is longer than %zu characters, using its first %zu\n", step, key,
            sizeof out - 1, sizeof out - 1);
    length = sizeof out - 1;
  }
  memcpy(out, value, length);
}
