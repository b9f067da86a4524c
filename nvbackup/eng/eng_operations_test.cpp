// The engineering operations: the command and argument each one sends, and
// the two file readers with their bounds.
#include "eng/eng_operations.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <vector>

#include "eng/eng_test_support.h"
#include "store/nv_log.h"
#include "store/nv_status.h"

namespace {

using engtest::ScriptedService;

class EngOperations : public engtest::StandInTest {
 protected:
  static void WriteFile(const char *handset_path, const std::vector<uint8_t> &bytes) {
    std::ofstream(HostPath(handset_path), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
  }
};

TEST_F(EngOperations, EachFunctionSendsTheCommandOfItsRow) {
  eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
  int count = 0, status[ENG_STATUS_VALUES];
  struct Row {
    const char *name;
    std::function<int()> call;
    const char *cmd, *arg;
    unsigned polls;
  };
  // Functions by address: on ARM a Thumb function's address has bit 0 set,
  // and UBSan takes a reference bound to one for a misaligned object.
  const Row rows[] = {
      {"eng_rf_nv_self_check", &eng_rf_nv_self_check, "1", "", 50},
      {"eng_CRCcheckDynamicNV", &eng_CRCcheckDynamicNV, "1", "", 50},
      {"eng_CRCcheckStaticNV", &eng_CRCcheckStaticNV, "6", "", 50},
      {"eng_CmpDynamicNV", &eng_CmpDynamicNV, "2", "", 50},
      {"eng_CmpStaticNV", &eng_CmpStaticNV, "7", "", 50},
      {"eng_NVDump", &eng_NVDump, "11", "", 600},
      {"eng_restoreDynamicNv", &eng_restoreDynamicNv, "3", "", 50},
      {"eng_restoreStaticNv", &eng_restoreStaticNv, "8", "", 50},
      {"eng_backupDynamicNv(0)", [] { return eng_backupDynamicNv(0); }, "4", "", 50},
      {"eng_backupDynamicNv(7)", [] { return eng_backupDynamicNv(7); }, "5", "", 50},
      {"eng_backupStaticNv(0)", [] { return eng_backupStaticNv(0); }, "9", "", 50},
      {"eng_backupStaticNv(1)", [] { return eng_backupStaticNv(1); }, "10", "", 50},
      {"eng_rf_nv_check", [&] { return eng_rf_nv_check(entries, &count); }, "2", "", 50},
      {"eng_rf_nv_restore", &eng_rf_nv_restore, "3", "", 50},
      {"eng_check_backup", &eng_check_backup, "4", "", 50},
      {"eng_force_backup", &eng_force_backup, "5", "", 50},
      {"eng_static_nv_restore", &eng_static_nv_restore, "7", "", 50},
      {"eng_static_nv_check", &eng_static_nv_check, "6", "", 50},
      {"eng_set_rfnv_restore_switch(-99)", [] { return eng_set_rfnv_restore_switch(-99); }, "8",
       "-99", 50},
      {"eng_set_staticnv_restore_switch(1)", [] { return eng_set_staticnv_restore_switch(1); },
       "9", "1", 50},
      // Nothing is cut: the service logs the value it is given.
      {"eng_set_staticnv_restore_switch(INT_MIN)",
       [] { return eng_set_staticnv_restore_switch(INT_MIN); }, "9", "-2147483648", 50},
      {"eng_get_status", [&] { eng_get_status(status); return 0; }, "10", "", 50},
  };
  for (const Row &row : rows) {
    // Answered at the last poll, to see how long each one waits.
    ScriptedService::Install("ok", row.polls - 1);
    EXPECT_EQ(row.call(), 0) << row.name;
    EXPECT_EQ(ScriptedService::cmd, row.cmd) << row.name;
    EXPECT_EQ(ScriptedService::arg, row.arg) << row.name;
  }
}

TEST_F(EngOperations, RfCheckReadsEntriesOnceAndRefusesAnOverlongFile) {
  const std::string log = HostPath(NV_LOG_FILE);
  init_log();
  WriteFile(ENG_RF_CHECK_FILE, {0x0A, 0, 0, 0, 1, 0, 0, 0,         // 10, 1
                                0xC8, 0x13, 0, 0, 0, 0, 0, 0,      // 5064, 0
                                0x54, 0x15, 0, 0, 5, 0, 0, 0});    // 5460, 5
  eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
  memset(entries, 0xAB, sizeof entries);
  int count = -1;
  ScriptedService::Install("failed");
  EXPECT_EQ(eng_rf_nv_check(entries, &count), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(entries[1].nv_id, 5064u);
  EXPECT_EQ(entries[2].status, 5u);
  EXPECT_EQ(entries[3].nv_id, 0u);  // the rest of the array is cleared
  EXPECT_FALSE(std::filesystem::exists(HostPath(ENG_RF_CHECK_FILE)));
  const std::string text = engtest::Slurp(log);
  EXPECT_NE(text.find("eng_rf_nv_check: check_result_arr_size = 3\n"), std::string::npos);
  EXPECT_NE(text.find("eng_rf_nv_check: check_result_arr[2]:id = 5460 \n"), std::string::npos);
  EXPECT_NE(text.find("eng_rf_nv_check: status = 5\n"), std::string::npos);

  // One entry more than the array holds: nothing read, and the file is
  // deleted so that the next check can be read.
  WriteFile(ENG_RF_CHECK_FILE, std::vector<uint8_t>(8 * ENG_RF_CHECK_MAX_ENTRIES + 8, 1));
  ScriptedService::Install("ok");
  EXPECT_EQ(eng_rf_nv_check(entries, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(entries[0].nv_id, 0u);
  EXPECT_FALSE(std::filesystem::exists(HostPath(ENG_RF_CHECK_FILE)));
  finalize_log();
}

TEST_F(EngOperations, StatusTakesFourValuesFromOneRecordOrStoresZeros) {
  std::vector<uint8_t> record(28, 0xEE);
  const uint8_t rf_switch[] = {1, 0, 0, 0}, rf_times[] = {0x34, 0x12, 0, 0x80};
  std::copy(rf_switch, rf_switch + 4, record.begin() + 4);
  std::copy(rf_times, rf_times + 4, record.begin() + 8);
  record[14] = 1, record[15] = 0;        // StaRestoreSwitch
  record[16] = 0xFE, record[17] = 0xFF;  // static_restore_times, widened without sign
  WriteFile(NV_STATUS_FILE, record);
  int status[ENG_STATUS_VALUES] = {-1, -1, -1, -1};
  ScriptedService::Install("ok");
  eng_get_status(status);
  EXPECT_EQ(status[0], 1);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(static_cast<uint32_t>(status[2]), 0x80001234u);
  EXPECT_EQ(status[3], 0xFFFE);
  EXPECT_FALSE(std::filesystem::exists(HostPath(NV_STATUS_FILE)));

  // Reports that nobody read pile up: the newest one, at the end, counts,
  // also after an append that a crash cut short. No file: zeros.
  std::vector<uint8_t> older(28, 0);
  older[4] = 9;
  for (const std::vector<uint8_t> &file : {std::vector<uint8_t>(), older}) {
    std::vector<uint8_t> piled = file;
    if (!piled.empty()) {
      piled.insert(piled.end(), older.begin(), older.begin() + 10);
      piled.insert(piled.end(), record.begin(), record.end());
      WriteFile(NV_STATUS_FILE, piled);
    }
    std::fill(status, status + 4, -1);
    ScriptedService::Install("ok");
    eng_get_status(status);
    EXPECT_EQ(status[0], piled.empty() ? 0 : 1);
    EXPECT_EQ(status[3], piled.empty() ? 0 : 0xFFFE);
    EXPECT_FALSE(std::filesystem::exists(HostPath(NV_STATUS_FILE)));
  }
}

}  // namespace
