// Whole transfers on a descriptor for the NV store: a read or write of a
// partition or file moves every byte asked for or reports how far it got.
// Internal to the store.
#ifndef NVBACKUP_STORE_NV_FD_IO_H
#define NVBACKUP_STORE_NV_FD_IO_H

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace nvio {

// Reads up to `len` bytes at the current position, continuing after partial
// reads; returns the bytes read (fewer at end of file), or -1 when the first
// read fails.
inline ssize_t ReadFull(int fd, void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t got = read(fd, static_cast<uint8_t *>(buf) + done, len - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Writes `len` bytes at the current position, continuing after partial
// writes; returns the bytes written, or -1 when the first write fails.
inline ssize_t WriteFull(int fd, const void *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t put = write(fd, static_cast<const uint8_t *>(buf) + done, len - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (put == 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

// The byte count for a "%x" message: what was done, 0 after a failure.
inline unsigned Done(ssize_t n) { return n < 0 ? 0u : static_cast<unsigned>(n); }

// Little-endian fields of on-disk records, whatever their alignment.
inline uint32_t LoadLe32(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline uint16_t LoadLe16(const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline void StoreLe32(void *p, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreLe16(void *p, uint16_t v) {
  uint8_t *b = static_cast<uint8_t *>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace nvio

#endif
