// Crash points of every operation that writes a backup partition.
//
// Each case runs its operation once undisturbed under the power-cut library
// (power_cut.c), which numbers every write and sync that reaches a partition
// node or the journal directory and keeps the partitions as they were
// between two updates. Then, from the same starting bytes, it runs the
// operation again once per crash point: killed before each event, killed
// with half or all of each write done, a power cut before each event
// (unsynced writes lost, journals not yet in a synced directory gone, those
// deleted or renamed since back), and a power cut inside each write of
// several sectors that only some of its sectors survive. After every crash
// it starts nvbkd once cut in the middle of its recovery, then again with a
// power cut at its end, and checks that each partition holds bytes that it
// held before the operation, between two of its updates or after it; that a
// container passes its CRC; that no journal is left; and that the next
// forced backup returns 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qiro/testing/handset.h"
#include "store/crc.h"
#include "store/nv_flat_layout.h"
#include "store/nv_fd_io.h"
#include "store/nv_journal.h"
#include "store/nv_types.h"

namespace {

namespace fs = std::filesystem;
using qiro::testing::Handset;

constexpr char kDyn[] = "/dev/block/mmcblk0p6";
constexpr char kSta[] = "/dev/block/mmcblk0p8";
const std::vector<std::string> kBackupDynamic{"nvbkd", "diag", "/qiro_cmd/backup_all"};
constexpr char kEngCmd[] = "persist.sys.qiro.nvbkp.engcmd";

struct Event {
  long number = 0;
  bool write = false;
  long long offset = 0;
  size_t length = 0;
  bool partition = false;  // to a partition node, not a journal
};

// A write that covers more than one 512-byte sector: a power cut in its
// middle may leave any subset of them written.
bool SpansSectors(const Event &e) {
  return e.write && e.length > 0 && (e.offset + static_cast<long long>(e.length) - 1) / 512 > e.offset / 512;
}

bool PassesCrc(const std::string &bytes) {
  return bytes.size() >= 2 && crc_16_step_block(0, reinterpret_cast<const uint8_t *>(bytes.data()),
                                                bytes.size()) == PARTITION_CRC_OK;
}

// Regenerates the container CRC of a partition image.
void Reseal(std::string &bytes) {
  const uint16_t crc =
      crc_16_step_block(0, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size() - 2);
  bytes[bytes.size() - 2] = static_cast<char>(crc >> 8);
  bytes[bytes.size() - 1] = static_cast<char>(crc & 0xFF);
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrashCampaign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.ok());
    ASSERT_TRUE(phone_.StartModem());
    work_ = phone_.root() + "/cut";
    fs::create_directories(work_ + "/states");
  }

  // Changes a container header and reseals the CRC.
  void EditHeader(const char *node, const std::function<void(nv_partition_header &)> &edit) {
    std::string bytes = phone_.ReadFile(node);
    ASSERT_GT(bytes.size(), sizeof(nv_partition_header));
    nv_partition_header h;
    memcpy(&h, bytes.data(), sizeof h);
    edit(h);
    memcpy(bytes.data(), &h, sizeof h);
    Reseal(bytes);
    ASSERT_TRUE(phone_.WriteFile(node, bytes));
  }

  // Every run has the power-cut library: it cuts where `env` says, and
  // spares the disk the syncs and the programs their fixed waits.
  qiro::testing::ProgramResult Run(const std::vector<std::string> &argv, std::vector<std::string> env = {}) {
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back("LD_PRELOAD=" NV_POWER_CUT_LIB);
    env.push_back("QIRO_CUT_FAST=1");
    // The preloaded library comes before the sanitizer runtime.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return phone_.Run(argv, env);
  }

  // The engineering command for the next `nvbkd eng`, set only when it changes.
  void SetEngCommand(const std::string &cmd) {
    if (cmd == eng_cmd_) return;
    ASSERT_TRUE(phone_.SetProp(kEngCmd, cmd));
    eng_cmd_ = cmd;
  }

  // Every journal file left is cleared: nothing pending, nothing moved aside.
  void ExpectNoPendingJournal() {
    for (const auto &j : fs::directory_iterator(phone_.Path("/persist"))) {
      const std::string name = j.path().filename().string();
      if (name.find("-journal") == std::string::npos) continue;
      EXPECT_EQ(name.find(".foreign"), std::string::npos) << j.path();
      const std::string bytes = Slurp(j.path().string());
      nv_journal_view v;
      EXPECT_EQ(nv_journal_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &v),
                NV_JOURNAL_CLEAR)
          << j.path();
    }
  }

  void PutBack(const std::map<std::string, std::string> &nodes) {
    for (const auto &[node, bytes] : nodes) ASSERT_TRUE(phone_.WriteFile(node, bytes));
    for (const auto &e : fs::directory_iterator(phone_.Path("/persist")))
      if (e.path().filename().string().find("-journal") != std::string::npos) fs::remove(e.path());
  }

  // The campaign over `op`. `nodes` are the partitions it may change,
  // `containers` whether they hold a container (CRC checked, forced backup
  // run), `backups` the forced backups to run after each crash, each as
  // {engineering command or "", argv}. A long campaign is split over CTest
  // cases that run side by side: this one takes every `share.second`-th
  // event from the `share.first`-th on.
  void Campaign(const std::vector<std::string> &op, int expected_status, const std::vector<std::string> &nodes,
                bool containers, const std::vector<std::pair<std::string, std::vector<std::string>>> &backups,
                std::pair<size_t, size_t> share = {0, 1}) {
    const auto started = std::chrono::steady_clock::now();
    std::map<std::string, std::string> before;
    for (const std::string &node : nodes) before[node] = phone_.ReadFile(node);
    const bool eng = op.size() > 1 && op[1] == "eng";
    const std::string op_cmd = eng_cmd_;

    // The undisturbed run: events, and the states between updates.
    const std::string trace = work_ + "/trace";
    auto run = Run(op, {"QIRO_CUT_TRACE=" + trace, "QIRO_CUT_STATES=" + work_ + "/states"});
    ASSERT_EQ(run.status, expected_status) << run.output;
    std::map<std::string, std::set<std::string>> valid;
    for (const std::string &node : nodes) {
      valid[node] = {before[node], phone_.ReadFile(node)};
      const std::string name = fs::path(node).filename().string();
      for (const auto &e : fs::directory_iterator(work_ + "/states")) {
        const std::string file = e.path().filename().string();
        if (file.size() > name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0 &&
            file[file.size() - name.size() - 1] == '-')
          valid[node].insert(Slurp(e.path().string()));
      }
    }
    std::vector<Event> events;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      Event e;
      std::string kind, path;
      fields >> e.number >> kind >> path >> e.offset >> e.length;
      e.write = kind == "write";
      e.partition = path.rfind("/dev/block/", 0) == 0;
      events.push_back(e);
    }
    ASSERT_FALSE(events.empty()) << "the operation wrote nothing: " << run.output;

    int points = 0;
    for (size_t i = share.first; i < events.size(); i += share.second) {
      const Event &e = events[i];
      std::vector<std::string> modes =
          e.write ? std::vector<std::string>{"none", "prefix", "all", "power"} : std::vector<std::string>{"none", "power"};
      // A power cut inside a write of several sectors: only the second of
      // each pair of its sectors reached the device, or (a partition's,
      // whose mix recovery must tell from another image) only the first.
      if (SpansSectors(e)) modes.push_back("torn:01");
      if (SpansSectors(e) && e.partition) modes.push_back("torn:10");
      for (const std::string &mode : modes) {
        SCOPED_TRACE("event " + std::to_string(e.number) + " (" + (e.write ? "write" : "sync") + "), cut " + mode);
        PutBack(before);
        if (eng) SetEngCommand(op_cmd);
        const size_t colon = mode.find(':');
        std::vector<std::string> cut_env{"QIRO_CUT_AT=" + std::to_string(e.number), "QIRO_CUT_MODE=" + mode.substr(0, colon)};
        if (colon != std::string::npos) cut_env.push_back("QIRO_CUT_SECTORS=" + mode.substr(colon + 1));
        auto cut = Run(op, cut_env);
        ASSERT_EQ(cut.status, 128 + SIGKILL) << "not cut: " << cut.output;
        ++points;

        // The recovering start is cut too: its events are the journal's
        // mark and its sync, then the rollback's writes; killed halfway
        // through the first of those, it must be finished by the next start.
        auto cut_start = Run({"nvbkd", "start"}, {"QIRO_CUT_AT=3", "QIRO_CUT_MODE=prefix"});
        EXPECT_TRUE(cut_start.status == 1 || cut_start.status == 128 + SIGKILL) << cut_start.output;
        // Any other start mode only recovers and checks the headers. The
        // power goes once it has ended: what it wrote to a partition and did
        // not sync is lost, what it wrote to a journal stays.
        auto again = Run({"nvbkd", "start"}, {"QIRO_CUT_MODE=exit"});
        EXPECT_EQ(again.status, 1) << again.output;
        for (const std::string &node : nodes) {
          const std::string now = phone_.ReadFile(node);
          EXPECT_TRUE(valid[node].count(now) == 1) << node << " holds bytes of no state of the operation";
          if (containers) {
            EXPECT_TRUE(PassesCrc(now)) << node << " fails its CRC";
          }
        }
        ExpectNoPendingJournal();
        for (const auto &[cmd, argv] : backups) {
          if (!cmd.empty()) SetEngCommand(cmd);
          auto backup = Run(argv);
          EXPECT_EQ(backup.status, 0) << backup.output;
        }
        if (HasFailure()) return;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[ campaign ] %zu events, %d crash points, %.1f s\n", events.size(), points, seconds);
    RecordProperty("crash_points", points);
  }

  // A boot run over both partitions, each with restore mask 0xFF and the
  // backup request `force_backup`, under the boot switches `forceres`.
  void BootCampaign(uint8_t force_backup, const char *forceres, std::pair<size_t, size_t> share) {
    for (const char *node : {kDyn, kSta})
      EditHeader(node, [force_backup](nv_partition_header &h) {
        h.force_restore = 0xFF;
        h.force_backup = force_backup;
      });
    ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", forceres));
    Campaign({"nvbkd", "boot"}, 0, {kDyn, kSta}, true, {DynamicBackup(), StaticBackup()}, share);
  }

  // Forced backups that follow a crash.
  std::pair<std::string, std::vector<std::string>> DynamicBackup() { return {"", kBackupDynamic}; }
  std::pair<std::string, std::vector<std::string>> StaticBackup() { return {"10", {"nvbkd", "eng"}}; }

  Handset phone_;
  std::string work_;
  std::string eng_cmd_;
};

TEST_F(CrashCampaign, ForcedDynamicBackup) {
  Campaign(kBackupDynamic, 0, {kDyn}, true, {DynamicBackup()});
}

// Items of records 1 to 4 changed in the modem: the backup writes the
// header and those records as one run of five sectors, which a power cut may
// leave part old, part new.
TEST_F(CrashCampaign, ForcedDynamicBackupOfChangedItems) {
  for (const auto &[id, size] : {std::pair<uint32_t, size_t>{1, 128}, {3, 60}, {4, 4}, {8, 67}})
    ASSERT_TRUE(phone_.WriteItem(id, std::vector<uint8_t>(size, static_cast<uint8_t>(0xC0 + id))));
  Campaign(kBackupDynamic, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, UnforcedDynamicBackupOfAnEmptyPartition) {
  EditHeader(kDyn, [](nv_partition_header &h) { h.version = NV_VERSION_INVALID; });
  SetEngCommand("4");
  Campaign({"nvbkd", "eng"}, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, ForcedStaticBackup) {
  SetEngCommand("10");
  Campaign({"nvbkd", "eng"}, 0, {kSta}, true, {StaticBackup()});
}

TEST_F(CrashCampaign, SetRestoreFlag) {
  Campaign({"nvbkd", "diag", "/qiro_cmd/restore"}, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, SetStaticRestoreFlag) {
  SetEngCommand("8");
  Campaign({"nvbkd", "eng"}, 0, {kSta}, true, {StaticBackup()});
}

// A boot that restores both partitions under their masks and backs up
// neither: the restore's header and counter updates. Its crash points are
// shared by two cases.
class BootRestoreCrashCampaign : public CrashCampaign, public ::testing::WithParamInterface<size_t> {};

TEST_P(BootRestoreCrashCampaign, Restore) {
  BootCampaign(0, "3", {GetParam(), 2});
}

INSTANTIATE_TEST_SUITE_P(Share, BootRestoreCrashCampaign, ::testing::Values(0, 1));

// The whole boot run: restore both partitions, then back both up. Its crash
// points are shared by three cases.
class BootCrashCampaign : public CrashCampaign, public ::testing::WithParamInterface<size_t> {};

TEST_P(BootCrashCampaign, RestoreAndBackup) {
  BootCampaign(1, "1", {GetParam(), 3});
}

INSTANTIATE_TEST_SUITE_P(Share, BootCrashCampaign, ::testing::Values(0, 1, 2));

// The flat-layout writes of the library into the free space of the dynamic
// container: each changes a word or record and the CRC together.
TEST_F(CrashCampaign, SingleItemBackupIntoTheContainer) {
  const std::string at = std::to_string(NV_FLAT_DEV_RECORDS_OFFSET + 100 * NV_FLAT_RECORD_SIZE);
  Campaign({"nv-lib-op", "single_nv_bak", "550", at}, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, StaticRestoreCounter) {
  Campaign({"nv-lib-op", "staticnv_restore_times"}, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, RfRestoreCounter) {
  Campaign({"nv-lib-op", "rfnv_restore_times"}, 0, {kDyn}, true, {DynamicBackup()});
}

TEST_F(CrashCampaign, FlatChecksumWord) {
  Campaign({"nv-lib-op", "write_bkp_crc", "0", "2"}, 0, {kDyn}, true, {DynamicBackup()});
}

// An I/O error at any write or sync of a forced backup: the backup reports a
// failure code and the partition is put back at once, or (an error in the
// clearing of the journal, after the partition's sync) it reports success
// with the new bytes complete; no journal is pending after the next start,
// and the next backup succeeds.
TEST_F(CrashCampaign, WriteErrorsRollBackAtOnce) {
  const std::string before = phone_.ReadFile(kDyn);
  const std::string trace = work_ + "/trace";
  ASSERT_EQ(Run(kBackupDynamic, {"QIRO_CUT_TRACE=" + trace}).status, 0);
  const std::string after = phone_.ReadFile(kDyn);
  long events = 0;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) ++events;
  ASSERT_GT(events, 0);
  for (long n = 1; n <= events; ++n) {
    SCOPED_TRACE("I/O error at event " + std::to_string(n));
    PutBack({{kDyn, before}});
    auto run = Run(kBackupDynamic, {"QIRO_CUT_AT=" + std::to_string(n), "QIRO_CUT_MODE=eio"});
    const std::string now = phone_.ReadFile(kDyn);
    if (run.status == 0) {
      EXPECT_EQ(n, events);
      EXPECT_TRUE(now == after);
    } else {
      EXPECT_TRUE(run.status == 41 || run.status == 42 || run.status == 44) << run.status << run.output;
      EXPECT_TRUE(now == before);
    }
    EXPECT_EQ(Run({"nvbkd", "start"}).status, 1);
    EXPECT_EQ(phone_.ReadFile(kDyn), now);
    ExpectNoPendingJournal();
    EXPECT_EQ(Run(kBackupDynamic).status, 0);
  }
}

// Sync calls per operation, at the partition nodes and "/persist": two per
// update once its journal file exists (the journal, then the partition), and
// four for a boot that restores both partitions under their masks and backs
// both up (one update per partition).
TEST_F(CrashCampaign, SyncCounts) {
  ASSERT_EQ(Run(kBackupDynamic).status, 0);
  SetEngCommand("10");
  ASSERT_EQ(Run({"nvbkd", "eng"}).status, 0);
  const std::string trace = work_ + "/trace";
  auto syncs = [&](const std::vector<std::string> &argv, int status) {
    fs::remove(trace);
    const auto run = Run(argv, {"QIRO_CUT_TRACE=" + trace});
    EXPECT_EQ(run.status, status) << run.output;
    int n = 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) n += line.find(" sync ") != std::string::npos;
    return n;
  };
  EXPECT_EQ(syncs(kBackupDynamic, 0), 2) << "forced backup";
  EXPECT_EQ(syncs({"nvbkd", "eng"}, 0), 2) << "forced static backup";
  EXPECT_EQ(syncs({"nvbkd", "diag", "/qiro_cmd/restore"}, 0), 2) << "restore flag";
  EXPECT_EQ(syncs({"nv-lib-op", "staticnv_restore_times"}, 0), 2) << "staticnv_restore_times";
  for (const char *node : {kDyn, kSta})
    EditHeader(node, [](nv_partition_header &h) {
      h.force_restore = 0xFF;
      h.force_backup = 1;
    });
  ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", "1"));
  EXPECT_EQ(syncs({"nvbkd", "boot"}, 0), 4) << "boot";
  for (const char *node : {kDyn, kSta}) {
    const nv_partition_header h = [&] {
      nv_partition_header out;
      memcpy(&out, phone_.ReadFile(node).data(), sizeof out);
      return out;
    }();
    EXPECT_EQ(h.force_restore, 0) << node;
    EXPECT_EQ(h.force_backup, 0) << node;
  }
}

// Readers while a backup is paused in the middle of writing the partition,
// its first run of sectors written and the others not: the checksum and the
// compare wait for the lock and see the committed partition, and so does a
// boot's decision, which restores under the mask set before.
TEST_F(CrashCampaign, ReadersWaitForAPausedUpdate) {
  // The events of a backup once its journal file exists.
  ASSERT_EQ(Run(kBackupDynamic).status, 0);
  const std::string trace = work_ + "/trace";
  ASSERT_EQ(Run(kBackupDynamic, {"QIRO_CUT_TRACE=" + trace}).status, 0);
  EditHeader(kDyn, [](nv_partition_header &h) { h.force_restore = 0xFF; });
  ASSERT_TRUE(phone_.SetProp("persist.service.nv.forceres", "2"));
  long second_write = 0;
  int writes = 0;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line) && second_write == 0;) {
    std::istringstream fields(line);
    long n = 0;
    std::string kind, path;
    fields >> n >> kind >> path;
    if (kind == "write" && path == kDyn && ++writes == 2) second_write = n;
  }
  ASSERT_GT(second_write, 0) << "the backup wrote fewer than two runs of sectors";
  // What each reader answers on the committed partition, undisturbed.
  const std::vector<std::pair<std::vector<std::string>, int>> readers{
      {{"nvbkd", "diag", "/qiro_cmd/checksum"}, 0},
      {{"nvbkd", "diag", "/qiro_cmd/compare"}, Run({"nvbkd", "diag", "/qiro_cmd/compare"}).status},
      {{"nvbkd", "boot"}, 0}};
  for (const auto &[reader, expected] : readers) {
    SCOPED_TRACE(reader.back());
    qiro::testing::ProgramResult paused;
    std::thread writer([&] {
      paused = Run(kBackupDynamic, {"QIRO_CUT_AT=" + std::to_string(second_write), "QIRO_CUT_MODE=pause",
                                    "QIRO_CUT_PAUSE_MS=1000"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto read = Run(reader);
    writer.join();
    EXPECT_EQ(paused.status, 0) << paused.output;
    EXPECT_EQ(read.status, expected) << read.output;
    if (reader.back() == "boot") {
      EXPECT_NE(phone_.ReadFile("/data/nvitem_backup.log").find("dyn_res_f: 255"), std::string::npos);
    }
  }
}

// The RF self check records its checksum in a partition in the flat layout,
// which holds no container: no CRC, and no backup to run after it.
TEST_F(CrashCampaign, RfSelfCheckOnTheFlatLayout) {
  std::string bytes(phone_.ReadFile(kDyn).size(), '\xFF');
  auto word = [&bytes](uint32_t offset, uint32_t value) { nvio::StoreLe32(bytes.data() + offset, value); };
  word(NV_FLAT_RF_COUNT_OFFSET, 2);
  word(NV_FLAT_DEV_COUNT_OFFSET, 2);
  for (uint32_t i = 0; i < 2; ++i) {
    word(NV_FLAT_RF_RECORDS_OFFSET + i * NV_FLAT_RECORD_SIZE, 100 + i);
    word(NV_FLAT_DEV_RECORDS_OFFSET + i * NV_FLAT_RECORD_SIZE, 200 + i);
  }
  ASSERT_TRUE(phone_.WriteFile(kDyn, bytes));
  Campaign({"nv-lib-op", "nv_check_rf_self"}, 0, {kDyn}, false, {});
}

}  // namespace
