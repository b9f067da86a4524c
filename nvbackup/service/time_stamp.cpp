// The service's time stamp for log lines that show a time.
#include <cstring>
#include <ctime>

#include "qiro/wall_time.h"
#include "service/service_state.h"

void refresh_time_stamp(ServiceState &state) {
  memset(state.time_stamp, 0, sizeof state.time_stamp);
  struct tm local;
  const int64_t now = qiro::wall_seconds_now();
  if (now >= 0 && qiro::local_time(now, &local))
    strftime(state.time_stamp, sizeof state.time_stamp, "%Y-%m-%d-%H:%M:%S", &local);
}
