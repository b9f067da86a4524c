// Reads a property into one of the service's fixed 32-byte buffers.
#ifndef NVBACKUP_SERVICE_BOUNDED_PROPERTY_H
#define NVBACKUP_SERVICE_BOUNDED_PROPERTY_H

#include <cstddef>

constexpr size_t kServicePropertyBuffer = 32;

// Copies the value of `key` (or `default_value` when unset or empty) into
// `out` of kServicePropertyBuffer bytes. A longer value is cut to 31
// characters and the cut is logged under the name of the reading `step`.
void read_service_property(const char *step, const char *key, char (&out)[kServicePropertyBuffer],
                           const char *default_value);

#endif
