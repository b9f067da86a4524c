/*
 * Keeps one process-wide set of wait hooks, and sleeps through the pause hook when set, otherwise
 * in real time.
 */
#include "service/service_waits.h"

#include <thread>

ServiceWaits &service_waits() {
  static ServiceWaits waits;
  return waits;
}

void service_sleep(std::chrono::milliseconds duration) {
  if (service_waits().pause != nullptr) {
    service_waits().pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}
