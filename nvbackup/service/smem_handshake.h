// The boot run's handshake with the modem: 32-bit state words written to the
// shared-memory devices. 819 tells the modem the applications side is
// restoring its items, 51 lets it go ahead.
#ifndef NVBACKUP_SERVICE_SMEM_HANDSHAKE_H
#define NVBACKUP_SERVICE_SMEM_HANDSHAKE_H

#include <cstdint>

#include "service/service_state.h"

constexpr int32_t APP_RESTROING_CMD = 819;
constexpr int32_t APP_GOAHEAD_CMD = 51;
constexpr char kSmemDevice[] = "/dev/qiro_smem";
constexpr char kSmemFallbackDevice[] = "/dev/smem_vendor1";

extern "C" int bin_write_smem_vendor(int fd, int32_t state);

// Normal path. Opens "/dev/qiro_smem", retrying without limit; returns the descriptor.
int smem_open_normal();
// Writes the restoring state; true when written.
bool smem_write_restoring(int fd, ServiceState &state);
// Writes the go-ahead; on success closes `fd` and marks the modem released.
void smem_write_goahead(int fd, ServiceState &state);
// Fallback release on "/dev/smem_vendor1"; returns the write's result (0 or -1).
int smem_fallback_release();

#endif
