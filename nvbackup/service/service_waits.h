// The waits of the boot run (device opens, the modem's RPC service). nvbkd
// always runs with the defaults; tests that drive the handshake in-process
// may shorten them, or watch them through `pause`.
#ifndef NVBACKUP_SERVICE_SERVICE_WAITS_H
#define NVBACKUP_SERVICE_SERVICE_WAITS_H

#include <chrono>

struct ServiceWaits {
  std::chrono::milliseconds short_wait{500};
  std::chrono::milliseconds long_wait{30000};
  // Spends one wait; null: sleeps.
  void (*pause)(std::chrono::milliseconds) = nullptr;
};

ServiceWaits &service_waits();
void service_sleep(std::chrono::milliseconds duration);

#endif
