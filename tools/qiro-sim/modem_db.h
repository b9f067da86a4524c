// The modem's NV items and the simulator's injected faults, kept in SQLite at
// <sysroot>/modem/nv.db so that both survive restarts of the simulator. The
// simulator and the qiro-sim commands (nv, fault, create) open the same
// database; every change is one transaction.
#ifndef QIRO_SIM_MODEM_DB_H
#define QIRO_SIM_MODEM_DB_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qirosim {

// An item as the database holds it.
struct StoredItem {
  bool ok = false;       // false: the database could not be read
  bool written = false;  // false: never written (inactive)
  std::vector<uint8_t> data;
};

// What an item call meets before it reaches the item.
struct ItemCallFault {
  bool die = false;  // the simulator dies in the middle of this call
  int status = 0;    // nonzero: the call fails with this status
};

class ModemDb {
 public:
  // Opens (creating when missing) <sysroot>/modem/nv.db; ok() tells.
  explicit ModemDb(const std::string &sysroot);
  ~ModemDb();
  ModemDb(const ModemDb &) = delete;
  ModemDb &operator=(const ModemDb &) = delete;

  bool ok() const { return db_ != nullptr; }
  const std::string &error() const { return error_; }

  StoredItem ReadItem(uint32_t nv_id);
  bool WriteItem(uint32_t nv_id, const uint8_t *data, size_t len);
  // Makes the item never written again.
  bool EraseItem(uint32_t nv_id);

  // Faults. nv_null answers 0 for the next `calls` calls and until
  // `until_ms` (ms since the epoch).
  bool SetNullZero(int64_t calls, int64_t until_ms);
  // `op` is "read" or "write"; status 0 removes the fault.
  bool SetItemFault(uint32_t nv_id, const std::string &op, int status);
  // Every write fails with `status`; 0 accepts writes again.
  bool SetRefuseWrites(int status);
  // The simulator dies in the middle of the `n`th next item call; 0 cancels.
  bool SetDieOnCall(int64_t n);
  bool ClearFaults();
  std::string DescribeFaults();

  // Called by the simulator for each call: consume the counters and tell
  // what the call meets. The faults are kept in memory and read again only
  // when another process has changed the database, so that a call without
  // faults costs no transaction.
  bool NullAnswersZero(int64_t now_ms);
  ItemCallFault ItemCall(uint32_t nv_id, bool write);

 private:
  class Statement;
  struct Faults {
    int64_t null_zero_calls = 0, null_zero_until_ms = 0, refuse_writes = 0, die_on_call = 0;
    std::map<std::pair<uint32_t, bool>, int> items;  // (id, write) -> status
  };

  bool Exec(const char *sql);
  // A prepared statement of this connection, kept for reuse.
  sqlite3_stmt *Prepared(const char *sql);
  int64_t Setting(const char *key);
  bool SetSetting(const char *key, int64_t value);
  void RefreshFaults();
  // Takes one from the counter `key` inside a transaction; its value before.
  int64_t ConsumeCounter(const char *key);

  sqlite3 *db_ = nullptr;
  std::string error_;
  std::map<const char *, sqlite3_stmt *> statements_;
  Faults faults_;
  int64_t data_version_ = -1;
};

}  // namespace qirosim

#endif
