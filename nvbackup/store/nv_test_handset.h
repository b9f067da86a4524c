// Test support: NV store tests that talk to the modem of the process's
// handset (test_sysroot.h): its simulator running, the NV client started
// once per process, no faults left behind. Include only from tests.
#ifndef NVBACKUP_STORE_NV_TEST_HANDSET_H
#define NVBACKUP_STORE_NV_TEST_HANDSET_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <oncrpc.h>

#include "qiro/testing/handset.h"
#include "store/nv_log.h"
#include "store/partition_table.h"
#include "store/test_sysroot.h"

namespace nvtest {

class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Shared();
    ASSERT_TRUE(phone().ok());
    ASSERT_TRUE(phone().StartModem());
    ResetTable();
    init_log();
  }
  void TearDown() override {
    EXPECT_TRUE(phone().Fault({"clear"}));
    ResetTable();
    finalize_log();
  }

  using Handset = qiro::testing::Handset;
  Handset &phone() { return ProcessHandset(); }
  std::string Log() { return phone().ReadFile("/data/nvitem_backup.log"); }
  bool Logged(const std::string &text) { return Log().find(text) != std::string::npos; }
  std::vector<uint8_t> Item(uint32_t nv_id) {
    auto bytes = phone().ReadItem(nv_id);
    return bytes ? *bytes : std::vector<uint8_t>();
  }

 private:
  // The NV client, started once in the process's handset and stopped when
  // the process ends.
  static void Shared() {
    struct Started {
      Started() {
        ProcessHandset();
        oncrpc_init();
        oncrpc_task_start();
      }
      ~Started() {
        oncrpc_task_stop();
        oncrpc_deinit();
      }
    };
    static Started started;
  }
  static void ResetTable() {
    part_lookup_table[0] = {0xE0, "QIRO_DYC_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
    part_lookup_table[1] = {0xE1, "QIRO_STA_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
  }
};

}  // namespace nvtest

#endif
