// The service's time stamp for log lines that show a time.
#include <cstring>
#include <ctime>

#include "service/service_state.h"

// The project builds with 64-bit time on every target (_TIME_BITS=64): a
// 32-bit time_t would give no time stamp after January 2038.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits");

void refresh_time_stamp(ServiceState &state) {
  memset(state.time_stamp, 0, sizeof state.time_stamp);
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr)
    strftime(state.time_stamp, sizeof state.time_stamp, "%Y-%m-%d-%H:%M:%S", &local);
}
