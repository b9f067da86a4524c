// Test helpers: runs the built nvbk-inspect as a field engineer would, with
// no sysroot in its environment, and edits of pulled container copies.
#ifndef NVBK_INSPECT_INSPECT_RUN_H
#define NVBK_INSPECT_INSPECT_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "store/crc.h"

namespace nvbk_inspect_test {

struct Inspected {
  int status = -1;
  std::string output;
};

inline Inspected Inspect(const std::string &args) {
  const std::string command =
      std::string("env -u QIRO_SYSROOT ") + QIRO_BIN_DIR + "/nvbk-inspect " + args + " 2>&1";
  Inspected r;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int wait_status = pclose(pipe);
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
}

inline bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Stores the container CRC over all but the last two bytes, as a valid
// container carries it.
inline void Reseal(std::string &image) {
  const uint16_t crc = crc_16_step_block(0, reinterpret_cast<const uint8_t *>(image.data()), image.size() - 2);
  image[image.size() - 2] = static_cast<char>(crc >> 8);
  image[image.size() - 1] = static_cast<char>(crc & 0xFF);
}

}  // namespace nvbk_inspect_test

#endif
