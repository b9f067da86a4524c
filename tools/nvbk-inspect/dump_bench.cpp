// nv_dump_bench: where the time of a full-range NV dump goes. Makes a
// simulated handset whose modem holds every catalogue item, then measures in
// the same run one bare modem round trip, one routine log line, and the dump
// of ids 0 to 21587, and prints the dump's time against the items it read and
// the round trips it made. Run on request: build/bin/nv_dump_bench [runs].
#include <nv.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ops/nv_dump.h"
#include "store/nv_catalogue.h"
#include "store/nv_log.h"
#include "store/nv_types.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDumpEnd = NV_DUMP_RFNV_LAST_ID + 1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ProgramDir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

int RunAndWait(const std::vector<std::string> &argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The simulated handset of this run: made, entered, its modem started; all
// removed at the end.
class BenchHandset {
 public:
  const std::string &root() const { return root_; }

  bool Start() {
    char tmpl[] = "/tmp/nv-dump-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    root_ = tmpl;
    const std::string sim = ProgramDir() + "/qiro-sim";
    if (RunAndWait({sim, "create", root_}) != 0) return false;
    setenv("QIRO_SYSROOT", root_.c_str(), 1);
    modem_ = fork();
    if (modem_ == 0) {
      execl(sim.c_str(), sim.c_str(), "modem", root_.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (nv_null() != 0) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  ~BenchHandset() {
    if (modem_ > 0) {
      kill(modem_, SIGTERM);
      waitpid(modem_, nullptr, 0);
    }
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

 private:
  std::string root_;
  pid_t modem_ = -1;
};

// Gives the modem a value for every item the dump reads, as a provisioned
// modem has, straight into the simulator's item store in one transaction
// (one item call each would take minutes of database commits). Returns the
// modem calls the dump will make, or 0 when the store cannot be written.
uint32_t SeedEveryItem(const std::string &root) {
  sqlite3 *db = nullptr;
  if (sqlite3_open((root + "/modem/nv.db").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt *put = nullptr;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO items(id, data) VALUES(?, ?)", -1, &put,
                               nullptr) == SQLITE_OK;
  uint32_t calls = 0;
  uint8_t value[NV_ITEM_TYPE_SIZE];
  for (uint32_t id = 0; ok && id < kDumpEnd; ++id) {
    uint32_t item_size = 0, instances = 0;
    if (nv_dump_item_size(id, &item_size, &instances) != NV_DUMP_ITEM) continue;
    calls += instances;
    if (item_size == 0) continue;
    for (uint32_t k = 0; k < item_size; ++k) value[k] = static_cast<uint8_t>(id * 31 + k * 7);
    sqlite3_bind_int64(put, 1, id);
    sqlite3_bind_blob(put, 2, value, static_cast<int>(item_size), SQLITE_STATIC);
    ok = sqlite3_step(put) == SQLITE_DONE && sqlite3_reset(put) == SQLITE_OK;
  }
  sqlite3_finalize(put);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok ? calls : 0;
}

double BareRoundTrip(int calls) {
  nv_item_type value;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    memset(&value, 0, sizeof value);
    nv_qiro_cmd_remote(NV_READ_F, 550, &value, 9);
  }
  return Seconds(Clock::now() - start) / calls;
}

// The modem reads the dump makes, alone: same ids, instances and sizes.
double DumpReadsAlone() {
  nv_item_type value;
  const auto start = Clock::now();
  for (uint32_t id = 0; id < kDumpEnd; ++id) {
    uint32_t item_size = 0, instances = 0;
    if (nv_dump_item_size(id, &item_size, &instances) != NV_DUMP_ITEM) continue;
    for (uint32_t i = 0; i < instances; ++i) {
      value.data[0] = static_cast<uint8_t>(i);
      nv_qiro_cmd_remote(NV_READ_F, id, &value, item_size);
    }
  }
  return Seconds(Clock::now() - start);
}

// One block of staged records written to a file opened for synchronous
// writes, as the dump writes them.
double SyncBlockWrite(const std::string &root, int blocks) {
  const std::string path = root + "/data/sync_probe.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::vector<uint8_t> block(NV_DUMP_STAGING_SIZE, 0xA5);
  const auto start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
  }
  const double per_block = Seconds(Clock::now() - start) / blocks;
  close(fd);
  unlink(path.c_str());
  return per_block;
}

double RoutineLogLine(int lines) {
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) {
    NV_LOGD("%s: Finished read of item %d, size: %u, status %d\n", "nv_dump", i, 4u, 0);
  }
  return Seconds(Clock::now() - start) / lines;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  BenchHandset handset;
  if (!handset.Start()) {
    std::fprintf(stderr, "nv_dump_bench: cannot make a simulated handset (is qiro-sim built?)\n");
    return 1;
  }
  init_log();
  std::printf("seeding the modem with every catalogue item...\n");
  const uint32_t calls = SeedEveryItem(handset.root());
  if (calls == 0) {
    std::fprintf(stderr, "nv_dump_bench: cannot seed the modem's items\n");
    return 1;
  }

  // Best of `runs` for each, interleaved, since the machine is shared.
  double round_trip = 1e9, log_line = 1e9, sync_block = 1e9, reads = 1e9, dump = 1e9;
  int32_t items_read = 0;
  for (int r = 0; r < runs; ++r) {
    round_trip = std::min(round_trip, BareRoundTrip(2000));
    init_log();  // keep the log file small
    log_line = std::min(log_line, RoutineLogLine(2000));
    sync_block = std::min(sync_block, SyncBlockWrite(handset.root(), 20));
    reads = std::min(reads, DumpReadsAlone());
    init_log();
    const auto start = Clock::now();
    if (nv_dump(3, NV_DUMP_FILE_PATH, 0, kDumpEnd) != 0) {
      std::fprintf(stderr, "nv_dump_bench: the dump failed\n");
      return 1;
    }
    dump = std::min(dump, Seconds(Clock::now() - start));
    FILE *f = fopen((handset.root() + NV_DUMP_FILE_PATH).c_str(), "rb");
    nv_partition_header h{};
    if (f != nullptr && fread(&h, sizeof h, 1, f) == 1) items_read = h.number;
    if (f != nullptr) fclose(f);
  }
  finalize_log();

  const double per_item = dump / std::max(items_read, 1);
  const double in_round_trips = reads;
  const double in_log = calls * log_line;
  // Record blocks, the header twice and the CRC: each a synchronous write.
  const int sync_writes = (items_read + 99) / 100 + 3;
  const double in_sync = sync_writes * sync_block;
  std::printf("bare modem round trip:        %8.1f us\n", round_trip * 1e6);
  std::printf("routine log line:             %8.1f us\n", log_line * 1e6);
  std::printf("synchronous 30000-byte write: %8.1f us\n", sync_block * 1e6);
  std::printf("full-range dump:              %8.1f ms, %d items read, %u modem calls\n", dump * 1e3,
              items_read, calls);
  std::printf("dump time per item read:      %8.1f us = %.2f x bare round trip\n", per_item * 1e6,
              per_item / round_trip);
  std::printf("the dump's modem reads alone: %8.1f ms = %.2f x (calls x bare round trip)\n",
              reads * 1e3, reads / (calls * round_trip));
  std::printf("share in modem round trips:   %8.1f %%\n", 100.0 * in_round_trips / dump);
  std::printf("share in routine log lines:   %8.1f %%\n", 100.0 * in_log / dump);
  std::printf("share in synchronous writes:  %8.1f %% (%d writes)\n", 100.0 * in_sync / dump,
              sync_writes);
  std::printf("rest (records, CRC, other):   %8.1f %%\n",
              100.0 * std::max(0.0, dump - in_round_trips - in_log - in_sync) / dump);
  return 0;
}
