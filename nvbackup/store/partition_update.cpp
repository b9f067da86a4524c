// The partition write seam: owner lock, rollback journal, ordered and synced
// writes, recovery.
#include "store/partition_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qiro/sysroot.h"
#include "store/nv_log.h"
#include "store/nv_types.h"

namespace {

constexpr char kPersistDir[] = "/persist";
constexpr char kRecoverOp[] = "nv_recover_partition";

nvstore::PartitionUpdate *g_active[PART_LOOKUP_ENTRIES];

part_lookup_entry *EntryForFd(int fd) {
  if (fd < 0) return nullptr;
  for (auto &entry : part_lookup_table)
    if (entry.fd == fd) return &entry;
  return nullptr;
}

int Index(const part_lookup_entry *entry) { return static_cast<int>(entry - part_lookup_table); }

uint64_t PartitionBytes(const part_lookup_entry &entry) {
  return static_cast<uint64_t>(entry.size) * SECTOR_SIZE;
}

std::string Label(const part_lookup_entry &entry) {
  return std::string(entry.path, strnlen(entry.path, sizeof entry.path));
}

std::string JournalPath(const char *label) {
  const std::string handset_path = std::string(kPersistDir) + "/" + label + NV_JOURNAL_SUFFIX;
  return qiro_sysroot_path(handset_path.c_str());
}

// Moves all `len` bytes with pread or pwrite, continuing after partial
// transfers.
template <typename Byte, typename Transfer>
bool TransferAll(Transfer transfer, int fd, Byte *p, size_t len, uint64_t offset) {
  while (len > 0) {
    const ssize_t done = transfer(fd, p, len, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    len -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

bool PwriteAll(int fd, const void *buf, size_t len, uint64_t offset) {
  return TransferAll(pwrite, fd, static_cast<const uint8_t *>(buf), len, offset);
}

bool PreadAll(int fd, void *buf, size_t len, uint64_t offset) {
  return TransferAll(pread, fd, static_cast<uint8_t *>(buf), len, offset);
}

bool SyncDir() {
  const int dir = open(qiro_sysroot_path(kPersistDir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = fsync(dir) == 0;
  close(dir);
  return ok;
}

bool Lock(int fd, int how) {
  int rc;
  do rc = flock(fd, how);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Puts the saved ranges of a trusted journal back into the partition and
// makes them durable. False when a write or the sync fails.
bool Replay(int fd, const nv_journal_view &j) {
  for (uint32_t i = 0; i < j.count; ++i)
    if (!PwriteAll(fd, j.saved[i], j.ranges[i].length, j.ranges[i].offset)) return false;
  return fdatasync(fd) == 0;
}

// Recovery of one partition whose lock this process holds: 1 when a journal
// was rolled back, 0 when there was none or it was discarded, -1 when the
// rollback failed (the journal stays for the next attempt).
int RecoverLocked(const part_lookup_entry &entry) {
  const std::string label = Label(entry);
  const std::string path = JournalPath(label.c_str());
  const int jfd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (jfd < 0) {
    // No journal, or no journal directory at all.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    NV_LOGE("%s: cannot open the journal of %s (errno=%d)\n", kRecoverOp, label.c_str(), errno);
    return -1;
  }
  struct stat st;
  std::vector<uint8_t> bytes;
  const size_t limit = nv_journal_size(NV_JOURNAL_MAX_RANGES, NV_JOURNAL_MAX_SAVED);
  bool read_ok = fstat(jfd, &st) == 0;
  if (read_ok && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit) {
    bytes.resize(static_cast<size_t>(st.st_size));
    read_ok = PreadAll(jfd, bytes.data(), bytes.size(), 0);
  }
  close(jfd);
  if (!read_ok) {
    NV_LOGE("%s: cannot read the journal of %s (errno=%d)\n", kRecoverOp, label.c_str(), errno);
    return -1;
  }

  nv_journal_view j;
  int verdict = nv_journal_parse(bytes.data(), bytes.size(), &j);
  if (verdict == NV_JOURNAL_OK &&
      (strncmp(j.label, entry.path, NV_JOURNAL_LABEL_LEN) != 0 || j.partition_bytes != PartitionBytes(entry))) {
    verdict = NV_JOURNAL_BAD_RANGES;
  }
  if (verdict != NV_JOURNAL_OK) {
    // Written before any byte of the partition was: nothing to undo.
    NV_LOGE("%s: discarded the %s journal of %s; the partition was not touched\n", kRecoverOp,
            nv_journal_verdict_name(verdict), label.c_str());
    return nv_journal_drop(label.c_str()) == 0 ? 0 : -1;
  }
  if (!Replay(entry.fd, j)) {
    NV_LOGE("%s: rolling back %s from its journal failed (errno=%d); the journal stays\n", kRecoverOp,
            label.c_str(), errno);
    return -1;
  }
  if (nv_journal_drop(label.c_str()) != 0) return -1;
  NV_LOGE("%s: %s rolled back from the journal of an interrupted update\n", kRecoverOp, label.c_str());
  return 1;
}

}  // namespace

namespace nvstore {

PartitionUpdate::PartitionUpdate(int fd, const char *op) : op_(op) {
  part_lookup_entry *entry = EntryForFd(fd);
  if (entry == nullptr) return;
  if (g_active[Index(entry)] != nullptr) {
    // Part of an update already under way in this process: that one owns
    // the lock, the journal and the commit.
    outer_ = g_active[Index(entry)];
    return;
  }
  entry_ = entry;
  locked_ = Lock(fd, LOCK_EX);
  if (!locked_) NV_LOGE("%s: cannot lock %s (errno=%d)\n", op_, entry_->path, errno);
  // A journal left behind that could not be rolled back must not be replaced
  // by this update's own: the update writes nothing.
  if (RecoverLocked(*entry_) < 0) state_ = State::kFailed;
  g_active[Index(entry_)] = this;
}

PartitionUpdate::~PartitionUpdate() {
  if (entry_ == nullptr) return;
  if (state_ == State::kJournaled) Rollback("was not completed");
  g_active[Index(entry_)] = nullptr;
  if (locked_) Lock(entry_->fd, LOCK_UN);
}

PartitionUpdate *PartitionUpdate::Active(int fd) {
  part_lookup_entry *entry = EntryForFd(fd);
  return entry != nullptr ? g_active[Index(entry)] : nullptr;
}

void PartitionUpdate::Plan(const std::vector<nv_journal_range> &ranges) {
  if (outer_ != nullptr) return outer_->Plan(ranges);
  if (entry_ == nullptr || (state_ != State::kIdle && state_ != State::kPlanned)) return;
  for (const nv_journal_range &r : ranges) {
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > PartitionBytes(*entry_)) continue;
    if (ranges_.size() < NV_JOURNAL_MAX_RANGES) ranges_.push_back(r);
  }
  state_ = State::kPlanned;
}

bool PartitionUpdate::Covered(uint64_t offset, uint32_t len) const {
  for (const nv_journal_range &r : ranges_)
    if (offset >= r.offset && offset + len <= static_cast<uint64_t>(r.offset) + r.length) return true;
  return false;
}

bool PartitionUpdate::SaveJournal(const char *op) {
  const std::string label = Label(*entry_);
  uint64_t saved = 0;
  for (const nv_journal_range &r : ranges_) saved += r.length;
  journal_.assign(nv_journal_size(static_cast<uint32_t>(ranges_.size()), saved), 0);
  size_t at = nv_journal_layout(journal_.data(), label.c_str(), static_cast<uint32_t>(PartitionBytes(*entry_)),
                                ranges_.data(), static_cast<uint32_t>(ranges_.size()));
  bool ok = true;
  for (const nv_journal_range &r : ranges_) {
    ok = ok && PreadAll(entry_->fd, journal_.data() + at, r.length, r.offset);
    at += r.length;
  }
  if (ok) {
    nv_journal_seal(journal_.data(), journal_.size());
    ok = nv_journal_save(label.c_str(), journal_.data(), journal_.size()) == 0;
  }
  if (!ok) {
    NV_LOGE("%s: cannot save the journal of %s under %s (errno=%d); the partition is left untouched\n",
            op, label.c_str(), kPersistDir, errno);
    journal_.clear();
  }
  return ok;
}

int PartitionUpdate::Write(const void *buf, uint32_t len, uint64_t offset, const char *op) {
  if (state_ == State::kFailed) {
    NV_LOGE("%s: the update of %s has failed already; nothing more is written\n", op, entry_->path);
    return -1;
  }
  if (!Covered(offset, len)) {
    NV_LOGE("%s: write of 0x%x bytes at 0x%llx lies outside the ranges saved for %s, refused\n", op, len,
            static_cast<unsigned long long>(offset), entry_->path);
    return -1;
  }
  if (state_ == State::kPlanned) {
    if (!SaveJournal(op)) {
      state_ = State::kFailed;
      return -1;
    }
    state_ = State::kJournaled;
  }
  if (state_ != State::kJournaled) return -1;
  if (!PwriteAll(entry_->fd, buf, len, offset)) {
    NV_LOGE("%s: writing 0x%x bytes at 0x%llx of %s failed (errno=%d)\n", op, len,
            static_cast<unsigned long long>(offset), entry_->path, errno);
    Rollback("hit a write error");
    return -1;
  }
  return 0;
}

bool PartitionUpdate::Commit() {
  if (outer_ != nullptr) return outer_->state_ != State::kFailed;
  if (entry_ == nullptr || state_ == State::kPlanned || state_ == State::kIdle) return true;
  if (state_ != State::kJournaled) return false;
  if (fdatasync(entry_->fd) != 0) {
    NV_LOGE("%s: syncing %s failed (errno=%d)\n", op_, entry_->path, errno);
    Rollback("could not be synced");
    return false;
  }
  if (nv_journal_drop(entry_->path) != 0) {
    // The journal would undo the update at the next start: report it failed.
    NV_LOGE("%s: cannot delete the journal of %s (errno=%d)\n", op_, entry_->path, errno);
    state_ = State::kFailed;
    return false;
  }
  state_ = State::kDone;
  return true;
}

bool PartitionUpdate::Rollback(const char *why) {
  nv_journal_view j;
  const bool ok = nv_journal_parse(journal_.data(), journal_.size(), &j) == NV_JOURNAL_OK &&
                  Replay(entry_->fd, j) && nv_journal_drop(entry_->path) == 0;
  state_ = State::kFailed;
  if (ok) {
    NV_LOGE("%s: the update of %s %s; the partition was rolled back\n", op_, entry_->path, why);
  } else {
    NV_LOGE("%s: the update of %s %s and rolling it back failed; the journal stays for the next start\n",
            op_, entry_->path, why);
  }
  return ok;
}

}  // namespace nvstore

extern "C" {

int nv_partition_pwrite(int fd, const void *buf, uint32_t len, uint64_t offset, const char *op) {
  if (fd < 0 || buf == nullptr) return -1;
  if (len == 0) return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
  int rc;
  if (nvstore::PartitionUpdate *update = nvstore::PartitionUpdate::Active(fd)) {
    rc = update->Write(buf, len, offset, op);
  } else if (EntryForFd(fd) != nullptr && offset <= UINT32_MAX) {
    nvstore::PartitionUpdate own(fd, op);
    own.Plan({{static_cast<uint32_t>(offset), len}});
    rc = own.Write(buf, len, offset, op);
    if (rc == 0 && !own.Commit()) rc = -1;
  } else {
    rc = PwriteAll(fd, buf, len, offset) ? 0 : -1;
    if (rc != 0) NV_LOGE("%s: writing 0x%x bytes at 0x%llx failed (errno=%d)\n", op, len,
                         static_cast<unsigned long long>(offset), errno);
  }
  if (rc == 0 && lseek(fd, static_cast<off_t>(offset + len), SEEK_SET) < 0) rc = -1;
  return rc;
}

int nv_recover_partitions(void) {
  int rolled_back = 0;
  for (auto &entry : part_lookup_table) {
    if (entry.fd < 0) continue;
    if (!Lock(entry.fd, LOCK_EX | LOCK_NB)) {
      if (access(JournalPath(Label(entry).c_str()).c_str(), F_OK) == 0)
        NV_LOGE("%s: %s is being updated by another process; its journal is left to it\n", kRecoverOp,
                entry.path);
      continue;
    }
    if (RecoverLocked(entry) > 0) ++rolled_back;
    Lock(entry.fd, LOCK_UN);
  }
  return rolled_back;
}

int nv_journal_save(const char *label, const uint8_t *bytes, size_t size) {
  const int fd = open(JournalPath(label).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const bool ok = PwriteAll(fd, bytes, size, 0) && fdatasync(fd) == 0;
  close(fd);
  if (ok && SyncDir()) return 0;
  nv_journal_drop(label);
  return -1;
}

int nv_journal_drop(const char *label) {
  if (unlink(JournalPath(label).c_str()) != 0 && errno != ENOENT) return -1;
  return SyncDir() ? 0 : -1;
}

}  // extern "C"
