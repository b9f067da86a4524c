// SQLite storage of the simulated modem.
#include "modem_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace qirosim {
namespace {

// The IF NOT EXISTS clauses let every opening of an existing database run this schema unchanged.
// Item faults are keyed by id and direction, so one item can carry a read fault and a write fault
// at once.
constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS item_faults(id INTEGER NOT NULL, op TEXT NOT NULL,"
    " status INTEGER NOT NULL, PRIMARY KEY(id, op));";

// Keys of the settings table; a key without a row reads as 0, meaning the fault is off.
constexpr const char *kNullZeroCalls = "null_zero_calls";
constexpr const char *kNullZeroUntil = "null_zero_until_ms";
constexpr const char *kRefuseWrites = "refuse_writes";
constexpr const char *kDieOnCall = "die_on_call";

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at the start, so a read followed by a write (as in
  // ConsumeCounter) cannot interleave with another process's write. If BEGIN fails, ok() is false
  // and the destructor does nothing.
  explicit Transaction(sqlite3 *db) : db_(db) {
    open_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // An uncommitted transaction is rolled back on scope exit, so a method that returns early
  // discards its partial changes, e.g. SetNullZero after only the first setting was written.
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  bool ok() const { return open_; }
  // open_ is cleared only when COMMIT succeeds; after a failed COMMIT the destructor still rolls
  // back.
  bool Commit() {
    bool done = open_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (done) open_ = false;
    return done;
  }

 private:
  sqlite3 *db_;
  bool open_ = false;
};

}  // namespace

// A use of a cached prepared statement, reset for the next use on every path.
class ModemDb::Statement {
 public:
  // The cached statement may be null when preparing failed; callers test the Statement as a bool
  // first.
  Statement(ModemDb &db, const char *sql) : stmt_(db.Prepared(sql)) {}
  // Resetting and clearing bindings on every exit path leaves the shared cached statement ready
  // for its next user, whether the step finished, failed or stopped mid-rows.
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  sqlite3_stmt *get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt *stmt_;
};

// mkdir's result is ignored, so an existing modem directory is fine; any failure to open leaves
// db_ null with error_ set, which ok() reports.
ModemDb::ModemDb(const std::string &sysroot) {
  std::string dir = sysroot + "/modem";
  (void)mkdir(dir.c_str(), 0755);
  std::string path = dir + "/nv.db";
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    error_ = path + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "cannot open");
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Another process (the simulator or a qiro-sim command) may hold the lock; calls wait up to 10 s
  // for it before failing as busy.
  sqlite3_busy_timeout(db_, 10000);
  // Like the modem's file system, a stored item reaches the operating system
  // at once (it survives the simulator dying) but storage itself is synced
  // only now and then: forcing it is what the EFS flush is for.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  // A schema failure closes the connection, so ok() is false and error_ holds SQLite's message.
  if (!Exec(kSchema)) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

ModemDb::~ModemDb() {
  // Cached statements are finalized first, since SQLite does not close a connection that still has
  // unfinalized statements.
  for (auto &[sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// sqlite3_exec runs every semicolon-separated statement in sql; on failure SQLite's message is
// copied into error_ before being freed.
bool ModemDb::Exec(const char *sql) {
  char *message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message != nullptr ? message : "sqlite error";
  sqlite3_free(message);
  return false;
}

// The cache is keyed by the address of the SQL text, not its contents, so each call site's literal
// gets its own entry. A failed prepare is not cached and is tried again on the next call.
sqlite3_stmt *ModemDb::Prepared(const char *sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    error_ = sqlite3_errmsg(db_);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

StoredItem ModemDb::ReadItem(uint32_t nv_id) {
  StoredItem item;
  Statement s(*this, "SELECT data FROM items WHERE id = ?");
  if (!s) return item;
  sqlite3_bind_int64(s.get(), 1, nv_id);
  int rc = sqlite3_step(s.get());
  // A missing row is still ok (the item is simply unwritten); only a step error makes ok false.
  item.ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  if (rc != SQLITE_ROW) return item;
  const auto *data = static_cast<const uint8_t *>(sqlite3_column_blob(s.get(), 0));
  int len = sqlite3_column_bytes(s.get(), 0);
  item.written = true;
  // A row with a zero-length blob gives written true and empty data.
  if (data != nullptr && len > 0) item.data.assign(data, data + len);
  return item;
}

bool ModemDb::WriteItem(uint32_t nv_id, const uint8_t *data, size_t len) {
  Statement s(*this, "INSERT OR REPLACE INTO items(id, data) VALUES(?, ?)");
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, nv_id);
  // A zero-length blob still marks the item as written.
  static const uint8_t kNone = 0;
  // A null pointer would bind SQL NULL, which the NOT NULL column refuses; a one-byte dummy with
  // length 0 stores an empty blob instead. SQLITE_TRANSIENT makes SQLite copy the bytes.
  sqlite3_bind_blob(s.get(), 2, len > 0 ? data : &kNone, static_cast<int>(len), SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool ModemDb::EraseItem(uint32_t nv_id) {
  Statement s(*this, "DELETE FROM items WHERE id = ?");
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, nv_id);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}

// A missing key and a failed query both give 0.
int64_t ModemDb::Setting(const char *key) {
  Statement s(*this, "SELECT value FROM settings WHERE key = ?");
  if (!s) return 0;
  sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
  return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
}

bool ModemDb::SetSetting(const char *key, int64_t value) {
  Statement s(*this, "INSERT OR REPLACE INTO settings(key, value) VALUES(?, ?)");
  if (!s) return false;
  sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
  sqlite3_bind_int64(s.get(), 2, value);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}

// Both values change in one transaction, so the simulator never reads one without the other.
bool ModemDb::SetNullZero(int64_t calls, int64_t until_ms) {
  Transaction t(db_);
  return t.ok() && SetSetting(kNullZeroCalls, calls) && SetSetting(kNullZeroUntil, until_ms) &&
         t.Commit();
}

// Status 0 deletes the fault instead of storing it; the DELETE has only two parameters, so the
// status is bound only for the INSERT.
bool ModemDb::SetItemFault(uint32_t nv_id, const std::string &op, int status) {
  Statement s(*this, status != 0
                         ? "INSERT OR REPLACE INTO item_faults(id, op, status) VALUES(?, ?, ?)"
                         : "DELETE FROM item_faults WHERE id = ? AND op = ?");
  if (!s) return false;
  sqlite3_bind_int64(s.get(), 1, nv_id);
  sqlite3_bind_text(s.get(), 2, op.c_str(), -1, SQLITE_TRANSIENT);
  if (status != 0) sqlite3_bind_int(s.get(), 3, status);
  return sqlite3_step(s.get()) == SQLITE_DONE;
}

bool ModemDb::SetRefuseWrites(int status) { return SetSetting(kRefuseWrites, status); }

bool ModemDb::SetDieOnCall(int64_t n) { return SetSetting(kDieOnCall, n); }

// All rows of settings are deleted, since that table holds only the fault keys.
bool ModemDb::ClearFaults() { return Exec("DELETE FROM settings; DELETE FROM item_faults;"); }

// The four settings are listed first, 0 when unset, then each item fault ordered by id and op.
std::string ModemDb::DescribeFaults() {
  std::string out;
  for (const char *key : {kNullZeroCalls, kNullZeroUntil, kRefuseWrites, kDieOnCall}) {
    out += std::string(key) + " " + std::to_string(Setting(key)) + "\n";
  }
  Statement s(*this, "SELECT id, op, status FROM item_faults ORDER BY id, op");
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    out += "item " + std::to_string(sqlite3_column_int64(s.get(), 0)) + " " +
           reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 1)) + " " +
           std::to_string(sqlite3_column_int(s.get(), 2)) + "\n";
  }
  return out;
}

void ModemDb::RefreshFaults() {
  int64_t version = -1;
  {
    Statement s(*this, "PRAGMA data_version");
    if (s && sqlite3_step(s.get()) == SQLITE_ROW) version = sqlite3_column_int64(s.get(), 0);
  }
  // A failed query leaves version at -1, which forces a reload on every call.
  if (version >= 0 && version == data_version_) return;
  data_version_ = version;
  Faults f;
  f.null_zero_calls = Setting(kNullZeroCalls);
  f.null_zero_until_ms = Setting(kNullZeroUntil);
  f.refuse_writes = Setting(kRefuseWrites);
  f.die_on_call = Setting(kDieOnCall);
  Statement s(*this, "SELECT id, op, status FROM item_faults");
  while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
    uint32_t id = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0));
    bool write =
        std::string(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 1))) == "write";
    // Any op other than "write" is stored as a read fault.
    f.items[{id, write}] = sqlite3_column_int(s.get(), 2);
  }
  faults_ = std::move(f);
}

// Returns the value before the decrement, or 0 when the counter is already 0 or below, or when any
// step fails (the transaction then rolls back). A counter of 3 is stored as 2 and 3 is returned.
int64_t ModemDb::ConsumeCounter(const char *key) {
  Transaction t(db_);
  if (!t.ok()) return 0;
  int64_t before = Setting(key);
  if (before <= 0 || !SetSetting(key, before - 1) || !t.Commit()) return 0;
  return before;
}

// The call counter is tried before the time window. The database value is authoritative, since
// another process may have changed it since the refresh. A deadline of 0 never holds, because
// now_ms is positive.
bool ModemDb::NullAnswersZero(int64_t now_ms) {
  RefreshFaults();
  if (faults_.null_zero_calls > 0) {
    int64_t before = ConsumeCounter(kNullZeroCalls);
    // The in-memory copy must follow the decrement, because this connection's own commit does not
    // change data_version and the next refresh would not reload it.
    faults_.null_zero_calls = before > 0 ? before - 1 : 0;
    if (before > 0) return true;
  }
  return now_ms < faults_.null_zero_until_ms;
}

// die_on_call counts down on each item call and fires on the call that finds it at 1: set to 2,
// the first call stores 1 and proceeds, and the second stores 0 and dies. So a restarted simulator
// does not die again.
ItemCallFault ModemDb::ItemCall(uint32_t nv_id, bool write) {
  ItemCallFault fault;
  RefreshFaults();
  if (faults_.die_on_call > 0) {
    int64_t before = ConsumeCounter(kDieOnCall);
    faults_.die_on_call = before > 0 ? before - 1 : 0;
    if (before == 1) {
      fault.die = true;
      return fault;
    }
  }
  // An item fault for this exact id and direction takes precedence; refuse_writes applies only to
  // writes that have no item fault.
  auto it = faults_.items.find({nv_id, write});
  if (it != faults_.items.end()) fault.status = it->second;
  if (fault.status == 0 && write) fault.status = static_cast<int>(faults_.refuse_writes);
  return fault;
}

}  // namespace qirosim
