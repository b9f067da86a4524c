// The service's time stamp for log lines that show a time.
#include <cstring>
#include <ctime>

#include "service/service_state.h"

void refresh_time_stamp(ServiceState &state) {
  memset(state.time_stamp, 0, sizeof state.time_stamp);
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr)
    strftime(state.time_stamp, sizeof state.time_stamp, "%Y-%m-%d-%H:%M:%S", &local);
}
