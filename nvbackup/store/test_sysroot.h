// Test support: the simulated handset of the test process, and small file
// helpers. Include only from tests.
#ifndef NVBACKUP_STORE_TEST_SYSROOT_H
#define NVBACKUP_STORE_TEST_SYSROOT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qiro/testing/handset.h"
#include "store/nv_log.h"
#include "store/partition_table.h"

namespace nvtest {

// A fresh simulated handset, made on first use and entered into this process,
// whatever QIRO_SYSROOT held before: the platform reads QIRO_SYSROOT once per
// process, so every test of the process runs in this one handset, whether
// ctest runs one test per process or a person runs the whole program. It
// goes away, with its modem simulator, when the process ends.
inline qiro::testing::Handset &ProcessHandset() {
  static qiro::testing::Handset phone;
  static const bool entered = [] {
    if (!phone.ok()) return false;
    phone.EnterThisProcess();
    return true;
  }();
  if (!entered) ADD_FAILURE() << "this test process could not make its simulated handset";
  return phone;
}

inline const std::string &Sysroot() { return ProcessHandset().root(); }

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
