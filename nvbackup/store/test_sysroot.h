// Test support: a fresh sysroot directory for the test process, and small
// file helpers. Include only from tests.
#ifndef NVBACKUP_STORE_TEST_SYSROOT_H
#define NVBACKUP_STORE_TEST_SYSROOT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/nv_log.h"
#include "store/partition_table.h"

namespace nvtest {

// Made once per process, before anything resolves a path through it. The
// platform reads QIRO_SYSROOT once per process, so a sysroot that another
// test of the process has entered already is used as it is.
inline const std::string &Sysroot() {
  static const std::string dir = [] {
    const char *entered = getenv("QIRO_SYSROOT");
    if (entered != nullptr && entered[0] != '\0') return std::string(entered);
    char tmpl[] = "/tmp/qiro-nvtest-XXXXXX";
    std::string d = mkdtemp(tmpl);
    for (const char *sub : {"/dev", "/dev/block", "/data", "/persist"}) mkdir((d + sub).c_str(), 0755);
    setenv("QIRO_SYSROOT", d.c_str(), 1);
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(getenv("QIRO_SYSROOT"), ignored);
    });
    return d;
  }();
  return dir;
}

inline std::string HostPath(const std::string &handset_path) { return Sysroot() + handset_path; }

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  const std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Puts the partition table back as a fresh process has it.
inline void ResetPartitionTable() {
  uninit_partition_fd();
  part_lookup_table[0] = {0xE0, "QIRO_DYC_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
  part_lookup_table[1] = {0xE1, "QIRO_STA_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
}

// A fresh log file for the test; returns its host path.
inline std::string FreshLog() {
  Sysroot();
  init_log();
  return HostPath(NV_LOG_FILE);
}

}  // namespace nvtest

#endif
