// nv_ops_bench: what the whole-set NV operations and a boot run of nvbkd cost
// on a simulated handset, and where that time goes. Run on request:
//
//   build/bin/nv_ops_bench [rounds]
//
// Makes a handset with `qiro-sim create`, replaces its dynamic backup
// partition by a realistic one (3 MiB, 500 records of 419 bytes, plain items
// of the catalogue, which are 1 to 128 bytes long) and gives the modem the
// same items. Then, in every round, it measures the baseline, one bare round
// trip to the modem simulator (a ping: the socket exchange and the
// simulator's loop, no item store), next to an item read and an item write,
// and times in this process backup, restore, compare and the full-range dump,
// and a whole `nvbkd boot` run as its own process (restore both partitions,
// back both up). Each figure is the best of its rounds; everything is printed
// against the baseline.
//
// Where the time goes inside an operation: this program defines the modem
// client call and the two whole-partition CRC routines itself, times them
// and passes each call on to the real one (the libraries' calls reach the
// program's definitions first, as the dynamic linker resolves them). The
// counts printed with the shares show that the interposition took hold.
//
// The rollback journal: the same way, this program defines the journal's two
// file steps. With the journal off they write and clear nothing (the
// partition writes and syncs stay); backup and restore are timed both ways
// in every round, and the journal's size is taken from what is saved. It
// also defines the sync calls and the positioned writes, to count the syncs
// of each operation and the bytes it writes to the partition nodes.
#include <dlfcn.h>
#include <nv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ops/nv_backup.h"
#include "ops/nv_compare.h"
#include "ops/nv_dump.h"
#include "ops/nv_restore.h"
#include "qiro/modem_link.h"
#include "qiro/sysroot.h"
#include "qiro/testing/handset.h"
#include "store/nv_catalogue.h"
#include "store/nv_log.h"
#include "store/nv_records.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/nv_restore_flags.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 500;
constexpr int32_t kRecordSize = NV_ITEM_HEADER_SIZE + NV_ITEM_TYPE_SIZE;  // 419
constexpr uint32_t kDumpEnd = NV_DUMP_RFNV_LAST_ID + 1;                   // 21588
constexpr int kDynamic = 0;  // entries of part_lookup_table
constexpr int kStatic = 1;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls and time spent in one kind of call.
struct Meter {
  long calls = 0;
  Clock::duration time{};
};
Meter g_modem, g_modem_writes, g_crc;

template <typename Fn>
Fn Next(const char *name) {
  void *next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) {
    std::fprintf(stderr, "nv_ops_bench: no %s to pass calls on to\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(next);
}

void Add(Meter &meter, Clock::duration time) {
  meter.time += time;
  ++meter.calls;
}

}  // namespace

extern "C" int nv_qiro_cmd_remote(int cmd, uint32_t nv_id, nv_item_type *buf, uint32_t size) {
  static const auto next =
      Next<int (*)(int, uint32_t, nv_item_type *, uint32_t)>("nv_qiro_cmd_remote");
  const auto start = Clock::now();
  const int rc = next(cmd, nv_id, buf, size);
  const auto time = Clock::now() - start;
  Add(g_modem, time);
  if (cmd == NV_WRITE_F) Add(g_modem_writes, time);
  return rc;
}

bool g_journal_off = false;
size_t g_journal_bytes = 0;  // the largest journal saved since last reset
// Since the last reset: sync calls, journal bytes saved, bytes written to a
// partition node.
long g_syncs = 0;
uint64_t g_journaled = 0, g_partition_written = 0;

extern "C" int nv_journal_save(const char *label, const uint8_t *bytes, size_t size) {
  static const auto next = Next<int (*)(const char *, const uint8_t *, size_t)>("nv_journal_save");
  g_journal_bytes = std::max(g_journal_bytes, size);
  g_journaled += size;
  return g_journal_off ? 0 : next(label, bytes, size);
}

extern "C" int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  ++g_syncs;
  return next(fd);
}

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  ++g_syncs;
  return next(fd);
}

namespace {
bool IsPartitionFd(int fd) {
  for (const auto &entry : part_lookup_table)
    if (entry.fd >= 0 && entry.fd == fd) return true;
  return false;
}
}  // namespace

// The whole build has 64-bit file offsets: its positioned writes are pwrite64.
extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  const ssize_t put = next(fd, buf, count, offset);
  if (put > 0 && IsPartitionFd(fd)) g_partition_written += static_cast<uint64_t>(put);
  return put;
}


extern "C" int nv_journal_clear(const char *label) {
  static const auto next = Next<int (*)(const char *)>("nv_journal_clear");
  return g_journal_off ? 0 : next(label);
}

extern "C" int nv_partition_crc_check(int fd, uint32_t len) {
  static const auto next = Next<int (*)(int, uint32_t)>("nv_partition_crc_check");
  const auto start = Clock::now();
  const int rc = next(fd, len);
  Add(g_crc, Clock::now() - start);
  return rc;
}

extern "C" int nv_partition_crc_gen(int fd, uint32_t len) {
  static const auto next = Next<int (*)(int, uint32_t)>("nv_partition_crc_gen");
  const auto start = Clock::now();
  const int rc = next(fd, len);
  Add(g_crc, Clock::now() - start);
  return rc;
}

namespace {

// One timed run of an operation: its wall time, what went to the modem and
// to the CRC routines, its sync calls and the bytes it journaled and wrote
// to the partition.
struct Split {
  double wall = 0, modem = 0, writes = 0, crc = 0;
  long modem_calls = 0, write_calls = 0, crc_passes = 0;
  long syncs = 0;
  uint64_t journaled = 0, written = 0;
};

template <typename F>
Split Measure(F &&operation) {
  g_modem = g_modem_writes = g_crc = Meter{};
  g_syncs = 0;
  g_journaled = g_partition_written = 0;
  const auto start = Clock::now();
  operation();
  Split s;
  s.wall = Seconds(Clock::now() - start);
  s.modem = Seconds(g_modem.time);
  s.crc = Seconds(g_crc.time);
  s.writes = Seconds(g_modem_writes.time);
  s.modem_calls = g_modem.calls;
  s.write_calls = g_modem_writes.calls;
  s.crc_passes = g_crc.calls;
  s.syncs = g_syncs;
  s.journaled = g_journaled;
  s.written = g_partition_written;
  return s;
}

// Keeps the fastest run of each measurement.
void KeepBest(Split &best, const Split &now) {
  if (best.wall == 0 || now.wall < best.wall) best = now;
}
void KeepBest(double &best, double now) {
  if (best == 0 || now < best) best = now;
}

struct Item {
  uint32_t nv_id;
  uint32_t size;
};

// Plain catalogue items of 1 to 411 bytes, spread over the whole catalogue.
// Left out: the large item, the two items the service writes itself, and the
// two that restore merges with their live value (an extra read each).
std::vector<Item> PickItems() {
  std::vector<Item> all;
  for (uint32_t id = 0; id < NVIM_ITEM_INFO_TABLE_SIZE; ++id) {
    const nvim_item_info &info = nvim_item_info_table[id];
    if (!info.defined || info.array_count != 0 || info.size == 0 || info.size > NV_ITEM_TYPE_SIZE)
      continue;
    if (id == NV_LARGE_ITEM_ID || id == 2497 || id == 2499 || id == NV_PREF_MODE_I ||
        id == NV_XO_FIELD_CALIBRATION_I)
      continue;
    all.push_back({id, info.size});
  }
  std::vector<Item> picked;
  constexpr size_t n = kRecords;
  if (all.size() < n) return picked;
  for (size_t i = 0; i < n; ++i) picked.push_back(all[i * all.size() / n]);
  return picked;
}

uint8_t PatternByte(uint32_t nv_id, uint32_t i) { return static_cast<uint8_t>(nv_id * 31 + i * 7); }

// The dynamic partition: header, one record per item (tag 0, the restore
// categories taken in turn), sealed with its CRC.
bool WriteDynamicPartition(const std::vector<Item> &items, std::vector<uint8_t> *records) {
  const int fd = part_lookup_table[kDynamic].fd;
  const uint32_t bytes = part_lookup_table[kDynamic].size * SECTOR_SIZE;
  nv_partition_header h;
  if (nv_partition_read_header(fd, &h) != 0) return false;
  h.number = kRecords;
  h.size = kRecordSize;
  h.start_offset = NV_PARTITION_HEADER_SIZE;
  h.force_restore = 0;
  h.force_backup = 0;
  h.prog_ver = 1;
  records->assign(static_cast<size_t>(kRecords) * kRecordSize, 0);
  for (size_t r = 0; r < items.size(); ++r) {
    uint8_t *record = records->data() + r * kRecordSize;
    const static_nv_item_header head{NV_ATTR(1u << (r % 4), items[r].size, 0), items[r].nv_id};
    memcpy(record, &head, sizeof head);
    for (uint32_t i = 0; i < items[r].size; ++i)
      record[NV_ITEM_HEADER_SIZE + i] = PatternByte(items[r].nv_id, i);
  }
  return nv_partition_write_header(fd, &h) == 0 &&
         nv_partition_write_nv(fd, records->data(), &h, 0, kRecords) == 0 &&
         nv_partition_crc_gen(fd, bytes) == 1;
}

// Writes every item's value from its record into the modem: 0, or the first
// failed status.
int WriteItems(const std::vector<Item> &items, const std::vector<uint8_t> &records) {
  nv_item_type value;
  for (size_t r = 0; r < items.size(); ++r) {
    memset(&value, 0, sizeof value);
    memcpy(value.data, records.data() + r * kRecordSize + NV_ITEM_HEADER_SIZE, items[r].size);
    if (const int rc = nv_qiro_cmd_remote(NV_WRITE_F, items[r].nv_id, &value, items[r].size);
        rc != 0)
      return rc;
  }
  return 0;
}

int ReadItems(const std::vector<Item> &items) {
  nv_item_type value;
  for (const Item &item : items) {
    memset(&value, 0, sizeof value);
    if (const int rc = nv_qiro_cmd_remote(NV_READ_F, item.nv_id, &value, item.size); rc != 0)
      return rc;
  }
  return 0;
}

bool Pings(int n) {
  qiro::modem::Request ping{};
  ping.magic = qiro::modem::kMagic;
  ping.op = qiro::modem::kPing;
  qiro::modem::Reply reply;
  for (int i = 0; i < n; ++i) {
    if (!qiro::modem::Exchange(qiro_sysroot(), ping, qiro::modem::kRequestHead, &reply, 5000))
      return false;
  }
  return true;
}

// Asks for a backup of both partitions at the next boot (force_backup 1, a
// value that does not suppress the restore) and reseals them.
bool RequestBootBackups() {
  for (int entry : {kDynamic, kStatic}) {
    const int fd = part_lookup_table[entry].fd;
    nv_partition_header h;
    if (nv_partition_read_header(fd, &h) != 0) return false;
    h.force_backup = 1;
    if (nv_partition_write_header(fd, &h) != 0 ||
        nv_partition_crc_gen(fd, part_lookup_table[entry].size * SECTOR_SIZE) != 1)
      return false;
  }
  return true;
}

bool BootBackupsDone() {
  for (int entry : {kDynamic, kStatic}) {
    nv_partition_header h;
    if (nv_partition_read_header(part_lookup_table[entry].fd, &h) != 0 || h.force_backup != 0)
      return false;
  }
  return true;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The waits a boot run made, from its log: a device open or nv_null that
// fails once waits 500 ms without a line, every further failure logs a line
// and waits 30 s; the fallback release logs a line per 500 ms wait.
double BootWaits(const std::string &log) {
  double waits = 0;
  for (const char *retry : {"NV RPC calls are not working! retrying", "error! Retry:"}) {
    const size_t lines = Count(log, retry);
    if (lines > 0) waits += 0.5 + 30.0 * static_cast<double>(lines);
  }
  return waits + 0.5 * static_cast<double>(Count(log, "opening /dev/smem_vendor1 error!"));
}

struct BenchFailure {
  const char *what;
};

[[noreturn]] void Fail(const char *what) { throw BenchFailure{what}; }

// An interrupt ends the run at the next step, so that the handset still goes
// away.
volatile sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }
void StopIfInterrupted() {
  if (g_interrupted) Fail("interrupted");
}

void Run(qiro::testing::Handset &phone, int rounds) {
  if (!phone.ok()) Fail("cannot make a simulated handset (is qiro-sim built?)");
  phone.EnterThisProcess();
  if (!phone.StartModem()) Fail("the modem simulator does not start");
  if (parse_partition(NV_EMMC_DEVICE) != 2 || partition_header_check() != 1)
    Fail("the handset's backup partitions are not found or do not pass their checks");
  init_log();

  // The journal of a forced backup of the handset as qiro-sim makes it.
  nv_partition_header factory{};
  nv_partition_read_header(part_lookup_table[kDynamic].fd, &factory);
  g_journal_bytes = 0;
  if (nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1) != 0) Fail("the backup of the new handset failed");
  const size_t factory_journal = g_journal_bytes;

  const std::vector<Item> items = PickItems();
  if (items.size() != static_cast<size_t>(kRecords))
    Fail("the catalogue has fewer than 500 plain items to back up");
  std::vector<uint8_t> records;
  if (!WriteDynamicPartition(items, &records)) Fail("cannot write the dynamic partition");
  uint32_t smallest = NV_ITEM_TYPE_SIZE, largest = 0;
  for (const Item &item : items) {
    smallest = std::min(smallest, item.size);
    largest = std::max(largest, item.size);
  }
  std::printf(
      "nv_ops_bench: %d records of %d bytes (items of %u to %u bytes) in a %u KiB dynamic "
      "partition, %d rounds, best of each\n",
      kRecords, kRecordSize, smallest, largest, part_lookup_table[kDynamic].size / 2, rounds);
  std::fflush(stdout);

  double ping = 0, boot = 0, boot_waits = 0;
  Split reads, writes, backup, restore, compare, dump, crc, boot_ops, bare_backup, bare_restore, flag,
      unchanged;
  size_t journal = 0;
  int32_t dumped = 0;
  for (int round = 0; round < rounds; ++round) {
    init_log();  // keeps the log file small
    Split s = Measure([] {
      if (!Pings(kRecords)) Fail("the modem simulator does not answer");
    });
    KeepBest(ping, s.wall / kRecords);
    // The modem's items as the partition holds them: the writes the restore
    // makes, alone.
    s = Measure([&] {
      if (WriteItems(items, records) != 0) Fail("the modem refuses an item write");
    });
    KeepBest(writes, s);
    s = Measure([&] {
      if (ReadItems(items) != 0) Fail("the modem refuses an item read");
    });
    KeepBest(reads, s);
    StopIfInterrupted();

    // With and without the journal, in turn. The restore rewrites the header
    // (and so journals it) only under a restore mask: one is set first.
    for (bool off : {false, true}) {
      g_journal_off = off;
      g_journal_bytes = 0;
      s = Measure([] {
        if (nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1) != 0) Fail("the backup failed");
      });
      KeepBest(off ? bare_backup : backup, s);
      if (!off) journal = g_journal_bytes;
      s = Measure([] {
        if (set_nv_restore_flag(QIRO_DYC_NVBK, 0xFF) != 0) Fail("cannot set the restore mask");
      });
      if (!off) flag = s;
      s = Measure([] {
        if (staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 1, 1) != 0) Fail("the restore failed");
      });
      KeepBest(off ? bare_restore : restore, s);
    }
    g_journal_off = false;
    // A second forced backup of a modem that has not changed since.
    if (nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1) != 0) Fail("the backup failed");
    s = Measure([] {
      if (nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1) != 0) Fail("the backup failed");
    });
    KeepBest(unchanged, s);
    StopIfInterrupted();
    s = Measure([] {
      if (nv_backup_cmp(QIRO_DYC_NVBK, 3, 1) != 0) Fail("the compare failed");
    });
    KeepBest(compare, s);
    s = Measure([] {
      if (nv_dump(3, NV_DUMP_FILE_PATH, 0, kDumpEnd) != 0) Fail("the dump failed");
    });
    KeepBest(dump, s);
    StopIfInterrupted();
    nv_partition_header dump_header{};
    FILE *f = std::fopen(qiro_sysroot_path(NV_DUMP_FILE_PATH), "rb");
    if (f == nullptr || std::fread(&dump_header, sizeof dump_header, 1, f) != 1)
      Fail("no dump file");
    std::fclose(f);
    dumped = dump_header.number;
    s = Measure([] {
      nv_partition_crc_check(part_lookup_table[kDynamic].fd,
                             part_lookup_table[kDynamic].size * SECTOR_SIZE);
    });
    KeepBest(crc, s);

    // What a boot run does between its checks, in this process: restore
    // dynamic then static, back up static then dynamic.
    s = Measure([] {
      if (staticnv_restore_emmc(QIRO_DYC_NVBK, 2, 0, 1) != 0 ||
          staticnv_restore_emmc(QIRO_STA_NVBK, 2, 0, 1) != 0 ||
          nv_backup_emmc(3, QIRO_STA_NVBK, 1, 1) != 0 ||
          nv_backup_emmc(3, QIRO_DYC_NVBK, 1, 1) != 0)
        Fail("an operation of the boot sequence failed");
    });
    KeepBest(boot_ops, s);
    StopIfInterrupted();

    // The boot run itself. The first record's item is changed in the modem
    // first, so that its value afterwards shows the restore ran.
    if (!RequestBootBackups() || !phone.SetProp("persist.service.nv.forceres", "1"))
      Fail("cannot prepare the boot run");
    nv_item_type changed{};
    memset(changed.data, 0xEE, items[0].size);
    if (nv_qiro_cmd_remote(NV_WRITE_F, items[0].nv_id, &changed, items[0].size) != 0 ||
        nv_null() == 0)
      Fail("the modem does not answer before the boot run");
    finalize_log();
    const auto start = Clock::now();
    const qiro::testing::ProgramResult run = phone.Run({"nvbkd", "boot"});
    const double wall = Seconds(Clock::now() - start);
    const std::string log = phone.ReadFile(NV_LOG_FILE);
    init_log();
    nv_item_type value{};
    if (run.status != 0 || !BootBackupsDone() ||
        nv_qiro_cmd_remote(NV_READ_F, items[0].nv_id, &value, items[0].size) != 0 ||
        memcmp(value.data, records.data() + NV_ITEM_HEADER_SIZE, items[0].size) != 0) {
      std::fprintf(stderr, "%s\n", run.output.c_str());
      Fail("the boot run did not restore and back up as asked");
    }
    const double waits = BootWaits(log);
    if (boot == 0 || wall - waits < boot) {
      boot = wall - waits;
      boot_waits = waits;
    }
    std::printf("round %d of %d done\n", round + 1, rounds);
    std::fflush(stdout);
    StopIfInterrupted();
  }
  finalize_log();

  const double read_rt = reads.modem / reads.modem_calls;
  const double write_rt = writes.modem / writes.modem_calls;
  const double crc_pass = crc.crc / std::max(crc.crc_passes, 1L);
  std::printf("\nbaseline: bare simulator round trip (ping)   %9.1f us\n", ping * 1e6);
  std::printf("item read round trip                          %9.1f us = %7.2f x bare\n",
              read_rt * 1e6, read_rt / ping);
  std::printf("item write round trip                         %9.1f us = %7.2f x bare\n",
              write_rt * 1e6, write_rt / ping);
  std::printf("CRC check over the 3 MiB partition            %9.1f us = %7.2f x bare\n\n",
              crc_pass * 1e6, crc_pass / ping);

  auto per_item = [&](const char *name, const Split &s) {
    const double each = s.wall / kRecords;
    std::printf(
        "%-8s per item %9.1f us = %7.2f x bare   (modem: %ld calls, %5.1f %%; CRC: %ld "
        "passes, %4.1f %%; rest %4.1f %%)\n",
        name, each * 1e6, each / ping, s.modem_calls, 100 * s.modem / s.wall, s.crc_passes,
        100 * s.crc / s.wall, 100 * (s.wall - s.modem - s.crc) / s.wall);
  };
  per_item("backup", backup);
  per_item("restore", restore);
  per_item("compare", compare);

  std::printf("\nrollback journal, against the same operation without it (goal: at most 1.15 x):\n");
  std::printf("  backup  per item %9.1f us with, %9.1f us without = %5.3f x\n", backup.wall / kRecords * 1e6,
              bare_backup.wall / kRecords * 1e6, backup.wall / bare_backup.wall);
  std::printf("  restore per item %9.1f us with, %9.1f us without = %5.3f x\n", restore.wall / kRecords * 1e6,
              bare_restore.wall / kRecords * 1e6, restore.wall / bare_restore.wall);
  std::printf("  journal of a backup: %zu bytes for the new handset (%d records of %d bytes), "
              "%zu bytes for %d records of %d bytes\n",
              factory_journal, factory.number, factory.size, journal, kRecords, kRecordSize);

  std::printf("\nsync calls and bytes per operation (the journal on):\n");
  auto io = [](const char *name, const Split &s) {
    std::printf("  %-38s %2ld syncs, %8llu bytes journaled, %8llu bytes written to the partition\n", name,
                s.syncs, static_cast<unsigned long long>(s.journaled), static_cast<unsigned long long>(s.written));
  };
  io("forced backup", backup);
  io("forced backup, nothing changed since", unchanged);
  io("set restore flag", flag);
  io("restore under the mask", restore);
  io("boot's four operations, one process", boot_ops);

  const double dump_each = dump.wall / std::max(dumped, 1);
  const double dump_call = dump.wall / std::max(dump.modem_calls, 1L);
  std::printf("\ndump of ids 0 to %u: %.0f ms for %d items read in %ld modem calls\n", kDumpEnd - 1,
              dump.wall * 1e3, dumped, dump.modem_calls);
  std::printf("  per item read %9.1f us = %7.2f x bare; per modem call %.1f us = %.2f x bare\n",
              dump_each * 1e6, dump_each / ping, dump_call * 1e6, dump_call / ping);
  std::printf("  modem calls %.1f %%, file writes, CRC and the rest %.1f %%\n",
              100 * dump.modem / dump.wall, 100 * (dump.wall - dump.modem) / dump.wall);

  // The boot run does the four operations plus its own start-up (partition
  // discovery, the header check and the decision's CRC checks: four more
  // passes), nv_null, the handshake and the product version (a read; a write
  // too in the first round only), all in a process of its own.
  const Split &ops = boot_ops;
  std::printf(
      "\nboot run (nvbkd boot: restore both, back up both): %.0f ms wall, minus the fixed "
      "waits that happened, ",
      (boot + boot_waits) * 1e3);
  if (boot_waits == 0) {
    std::printf("none (the modem answered at once), = %.0f ms\n", boot * 1e3);
  } else {
    std::printf("%.1f s by its log, = %.0f ms\n", boot_waits, boot * 1e3);
  }
  std::printf(
      "  = %.2f x its four operations run in this process (%.0f ms) = %.0f bare round "
      "trips\n",
      boot / ops.wall, ops.wall * 1e3, boot / ping);
  std::printf(
      "  the four operations: modem round trips %.1f %% (%ld calls; the %ld item writes "
      "alone %.1f %%), CRC %.1f %% (%ld passes), partition I/O, log and the rest %.1f %%\n",
      100 * ops.modem / ops.wall, ops.modem_calls, ops.write_calls, 100 * ops.writes / ops.wall,
      100 * ops.crc / ops.wall, ops.crc_passes, 100 * (ops.wall - ops.modem - ops.crc) / ops.wall);
  std::printf(
      "  the boot run adds process start-up, partition discovery, 4 CRC passes (%.1f %% "
      "of it), nv_null and the product version item\n",
      100 * 4 * crc_pass / boot);
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1 || rounds > 100) {
    std::fprintf(stderr, "usage: nv_ops_bench [rounds (1 to 100, default 3)]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnInterrupt);
  signal(SIGTERM, OnInterrupt);
  // The handset (its sysroot and modem simulator) goes away on every path.
  qiro::testing::Handset phone;
  try {
    Run(phone, rounds);
  } catch (const BenchFailure &failure) {
    std::fprintf(stderr, "nv_ops_bench: %s\n", failure.what);
    return 1;
  }
  return 0;
}
