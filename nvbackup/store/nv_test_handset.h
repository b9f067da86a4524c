// Test support: the simulated handset that NV store tests talking to the
// modem run against. The platform reads QIRO_SYSROOT once per process, so
// the cases of one process share one handset (under CTest every case runs
// in a process of its own, so each gets a fresh one). A process that already
// uses the plain test sysroot cannot enter a handset: its modem cases skip.
// Include only from tests.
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

namespace nvtest {

class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Handset *phone = Shared();
    if (phone == nullptr) GTEST_SKIP() << "this process already uses another sysroot; run the case alone";
    ASSERT_TRUE(phone->ok());
    ASSERT_TRUE(phone->StartModem());
    ResetTable();
    init_log();
  }
  void TearDown() override {
    if (Shared() == nullptr) return;
    EXPECT_TRUE(phone().Fault({"clear"}));
    ResetTable();
    finalize_log();
  }

  using Handset = qiro::testing::Handset;
  Handset &phone() { return *Shared(); }
  std::string Log() { return phone().ReadFile("/data/nvitem_backup.log"); }
  bool Logged(const std::string &text) { return Log().find(text) != std::string::npos; }
  std::vector<uint8_t> Item(uint32_t nv_id) {
    auto bytes = phone().ReadItem(nv_id);
    return bytes ? *bytes : std::vector<uint8_t>();
  }

 private:
  // The handset and the started NV client, until the process ends.
  struct Entered {
    Entered() {
      if (std::getenv("QIRO_SYSROOT") != nullptr) return;
      phone = std::make_unique<Handset>();
      phone->EnterThisProcess();
      oncrpc_init();
      oncrpc_task_start();
    }
    ~Entered() {
      if (phone == nullptr) return;
      oncrpc_task_stop();
      oncrpc_deinit();
    }
    std::unique_ptr<Handset> phone;
  };
  static Handset *Shared() {
    static Entered entered;
    return entered.phone.get();
  }
  static void ResetTable() {
    part_lookup_table[0] = {0xE0, "QIRO_DYC_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
    part_lookup_table[1] = {0xE1, "QIRO_STA_NVBK", "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
  }
};

}  // namespace nvtest

#endif
