#include "service/service_waits.h"

#include <thread>

ServiceWaits &service_waits() {
  static ServiceWaits waits;
  return waits;
}

void service_sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
