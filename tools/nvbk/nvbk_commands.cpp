// What each nvbk subcommand asks of the library and how it shows the answer:
// the verdict on the first line ("ok", "failed", "busy or no answer"), then
// where the service left its file, or what the library read back.
#include "nvbk_commands.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "eng/eng_channel.h"
#include "eng/eng_operations.h"
#include "ops/nv_compare.h"
#include "ops/nv_dump.h"
#include "qiro/sysroot.h"
#include "store/nv_status.h"

namespace nvbk {
namespace {

int ShowVerdict(int result) {
  switch (result) {
    case 0:
      std::printf("ok\n");
      return kExitOk;
    case 1:
      std::printf("failed\n");
      return kExitFailed;
    default:
      std::printf("busy or no answer\n");
      return kExitNoAnswer;
  }
}

// The time a run began, on the clock that stamps files.
timespec RunBegins() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Whether the service wrote the file at the handset path during this run: a
// regular file (a link at the path is not followed) changed since `begun`.
bool WrittenSince(const char *handset_path, const timespec &begun) {
  struct stat st {};
  if (lstat(qiro_sysroot_path(handset_path), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_mtim.tv_sec > begun.tv_sec ||
         (st.st_mtim.tv_sec == begun.tv_sec && st.st_mtim.tv_nsec >= begun.tv_nsec);
}

// Names the file the service wrote, when it ran and wrote the file during
// this run: a file left by an earlier run is not named.
void ShowFile(int result, const char *label, const char *handset_path, const timespec &begun) {
  if (result != 0 && result != 1) return;
  if (WrittenSince(handset_path, begun)) std::printf("%s: %s\n", label, qiro_sysroot_path(handset_path));
}

// Shows on stderr that a long call is still waiting: a line when it starts,
// then a dot a second until it is destroyed.
class WaitingIndicator {
 public:
  WaitingIndicator(const char *what, unsigned limit_s) {
    std::fprintf(stderr, "waiting for %s (up to %u s)", what, limit_s);
    std::fflush(stderr);
    ticker_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
        std::fputc('.', stderr);
        std::fflush(stderr);
      }
    });
  }
  ~WaitingIndicator() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    ticker_.join();
    std::fputc('\n', stderr);
  }
  WaitingIndicator(const WaitingIndicator &) = delete;
  WaitingIndicator &operator=(const WaitingIndicator &) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread ticker_;
};

int RunBackup(const Options &o) {
  const int force = o.force ? 1 : 0;
  return ShowVerdict(o.set == NvSet::kDynamic ? eng_backupDynamicNv(force)
                                              : eng_backupStaticNv(force));
}

int RunCompare(const Options &o) {
  const timespec begun = RunBegins();
  const int r = o.set == NvSet::kDynamic ? eng_CmpDynamicNV() : eng_CmpStaticNV();
  const int status = ShowVerdict(r);
  ShowFile(r, "report", NVCMP_FILE_PATH, begun);
  return status;
}

int RunCrc(const Options &o) {
  return ShowVerdict(o.set == NvSet::kDynamic ? eng_CRCcheckDynamicNV() : eng_CRCcheckStaticNV());
}

int RunRestore(const Options &o) {
  return ShowVerdict(o.set == NvSet::kDynamic ? eng_restoreDynamicNv() : eng_restoreStaticNv());
}

int RunDump(const Options &) {
  const timespec begun = RunBegins();
  int r;
  {
    WaitingIndicator waiting("the dump", ENG_DUMP_WAIT_SECONDS);
    r = eng_NVDump();
  }
  const int status = ShowVerdict(r);
  ShowFile(r, "dump", NV_DUMP_FILE_PATH, begun);
  return status;
}

int RunRfCheck(const Options &) {
  static eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
  int count = 0;
  const int status = ShowVerdict(eng_rf_nv_check(entries, &count));
  std::printf("entries: %d\n", count);
  for (int i = 0; i < count && i < ENG_RF_CHECK_MAX_ENTRIES; ++i) {
    std::printf("  NV %u: status %u\n", entries[i].nv_id, entries[i].status);
  }
  return status;
}

// Reading the status has the service run a forced backup of the static set
// first (command 10, as eng_get_status sends it): only on request.
int RunStatus(const Options &o) {
  if (!o.run_static_backup) {
    std::fprintf(stderr,
                 "nvbk status: reading the status first has the service run a forced backup\n"
                 "of the static set (command 10), which rewrites QIRO_STA_NVBK from the\n"
                 "modem's items. Add --run-static-backup to do that.\n"
                 "Run `nvbk status --help` for help.\n");
    return kExitUsage;
  }
  const timespec begun = RunBegins();
  const int r = eng_qiro_nv_backup("10", nullptr);
  const int status = ShowVerdict(r);
  if (r != 0 && r != 1) return status;
  // The static backup does not write a status report itself: a report left
  // by an earlier run is not this run's.
  if (!WrittenSince(NV_STATUS_FILE, begun)) {
    std::printf("no report from this run\n");
    return status;
  }
  int values[ENG_STATUS_VALUES] = {0, 0, 0, 0};
  eng_read_status_file(values);
  std::printf("rf restore switch: %d\n", values[0]);
  std::printf("static restore switch: %d\n", values[1]);
  std::printf("rf restore times: %u\n", static_cast<unsigned>(values[2]));
  std::printf("static restore times: %d\n", values[3]);
  return status;
}

}  // namespace

const Command kCommands[] = {
    {"backup", "--dynamic|--static [--force]", "back up the set's items from the modem",
     "Has the service read the set's items from the modem into its backup\n"
     "partition. Without --force only when the partition holds no backup yet.\n"
     "(eng_backupDynamicNv / eng_backupStaticNv: commands 4 and 5, 9 and 10.)\n",
     true, true, RunBackup},
    {"compare", "--dynamic|--static", "compare the modem's items with the set's backup",
     "Has the service compare the modem's items with the backup partition of\n"
     "the set and prints where it left its report.\n"
     "(eng_CmpDynamicNV / eng_CmpStaticNV: commands 2 and 7.)\n",
     true, false, RunCompare},
    {"crc", "--dynamic|--static", "check the CRC of the set's backup partition",
     "Has the service check the CRC of the set's backup partition.\n"
     "(eng_CRCcheckDynamicNV / eng_CRCcheckStaticNV: commands 1 and 6.)\n",
     true, false, RunCrc},
    {"restore", "--dynamic|--static", "have the set's items restored at the next boot",
     "Has the service mark the set's backup partition so that the next boot\n"
     "restores its items into the modem (every dynamic item; the static items\n"
     "that the category mask 7 selects).\n"
     "(eng_restoreDynamicNv / eng_restoreStaticNv: commands 3 and 8.)\n",
     true, false, RunRestore},
    {"dump", "", "dump every NV item into a file",
     "Has the service dump NV items 0 to 21587 into a file and prints where it\n"
     "is. Waits up to 120 s and shows that it is waiting.\n"
     "(eng_NVDump: command 11.)\n",
     false, false, RunDump},
    {"rf-check", "", "compare the dynamic set, then read the RF check entries",
     "Has the service compare the dynamic set with the modem, then reads the\n"
     "RF check entries (item id and status) that another component may have\n"
     "left in /persist/eng_nv_check_data.txt, and deletes that file.\n"
     "(eng_rf_nv_check: command 2.)\n",
     false, false, RunRfCheck},
    {"status", "--run-static-backup", "back up the static set, then read the restore status",
     "Has the service run a forced backup of the static set (command 10, which\n"
     "rewrites QIRO_STA_NVBK from the modem's items), prints its verdict, then\n"
     "the restore switches and counters of the newest status report left in\n"
     "/persist/eng_nv_status_data.txt (zeros when there is none), and deletes\n"
     "that file. Without --run-static-backup it runs nothing and exits 64.\n"
     "(eng_get_status.)\n",
     false, false, RunStatus, true},
    {nullptr, nullptr, nullptr, nullptr, false, false, nullptr},
};

}  // namespace nvbk
