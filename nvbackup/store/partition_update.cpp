// The partition write seam: owner lock, staged writes, rollback journal,
// ordered and synced writes, recovery.
#include "store/partition_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "qiro/sysroot.h"
#include "store/crc.h"
#include "store/nv_fd_io.h"
#include "store/nv_log.h"
#include "store/nv_types.h"

namespace {

constexpr char kPersistDir[] = "/persist";
constexpr char kRecoverOp[] = "nv_recover_partition";
constexpr char kForeignSuffix[] = ".foreign";
// How long an update waits for a partition's lock before it gives up: long
// enough for any other update, short enough that a boot still releases the
// modem.
constexpr int kLockWaitMs = 5000;
// The journal checks new bytes per device sector: the sectors the update
// stages.
static_assert(NV_JOURNAL_SECTOR_SIZE == SECTOR_SIZE);

nvstore::PartitionUpdate *g_active[PART_LOOKUP_ENTRIES];
int g_active_count = 0;
int g_readers[PART_LOOKUP_ENTRIES];  // PartitionReadLocks held in this process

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

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Takes the lock `how` (LOCK_SH or LOCK_EX) of a partition node, waiting at
// most kLockWaitMs. False (logged) when the wait ran out or flock failed.
bool LockWithDeadline(int fd, int how, const char *op, const char *label) {
  const long long deadline = NowMs() + kLockWaitMs;
  for (;;) {
    if (flock(fd, how | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    if (NowMs() >= deadline) {
      NV_LOGE("%s: %s stayed locked by another update for %d ms; giving up\n", op, label, kLockWaitMs);
      return false;
    }
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  NV_LOGE("%s: cannot lock %s (errno=%d)\n", op, label, errno);
  return false;
}

void Unlock(int fd) {
  while (flock(fd, LOCK_UN) != 0 && errno == EINTR) {
  }
}

// Moves what lies at `path` out of the way, to `path` + ".foreign". False
// when that fails too.
bool MoveAside(const std::string &path, const char *op, const char *what, const char *label) {
  const std::string aside = path + kForeignSuffix;
  if (rename(path.c_str(), aside.c_str()) == 0) {
    NV_LOGE("%s: %s at the journal path of %s; moved aside to %s%s\n", op, what, label, label,
            NV_JOURNAL_SUFFIX ".foreign");
    return true;
  }
  NV_LOGE("%s: %s at the journal path of %s, and it cannot be moved aside (errno=%d)\n", op, what, label,
          errno);
  return false;
}

// Opens the journal file of `label` for reading and writing, without
// following a link or blocking. A journal file is a regular file of this
// service with one link; anything else found at its path is moved aside and
// counts as no file. -1 with errno ENOENT when there is no journal file and
// `create` is false; `*created` tells that this call made it.
int OpenJournal(const char *label, bool create, bool *created, const char *op) {
  const std::string path = JournalPath(label);
  *created = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return -1;
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd >= 0) {
        *created = true;
        return fd;
      }
      if (errno != EEXIST) return -1;
      continue;
    }
    struct stat st;
    if (fd >= 0) {
      if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
      }
      if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid()) return fd;
      close(fd);
    } else if (lstat(path.c_str(), &st) != 0) {
      return -1;  // nothing there that could be moved: /persist itself is missing or unreadable
    } else if (S_ISREG(st.st_mode)) {
      return -1;  // a journal file that cannot be opened here (a read-only /persist)
    }
    const char *what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISREG(st.st_mode)  ? "a file not owned by the service or with other links"
                                              : "a device or socket";
    if (!MoveAside(path, op, what, label)) {
      errno = EEXIST;
      return -1;
    }
  }
  return -1;
}

// Puts the saved ranges of a trusted journal back into the partition and
// makes them durable. False when a write or the sync fails.
bool Replay(int fd, const nv_journal_view &j) {
  for (uint32_t i = 0; i < j.count; ++i)
    if (!PwriteAll(fd, j.saved[i], j.ranges[i].length, j.ranges[i].offset)) return false;
  return fdatasync(fd) == 0;
}

// Marks the journal of `label` as being rolled back, durably, so that a
// rollback cut short is finished by the next start whatever the partition's
// ranges then hold. False when that fails.
bool MarkRollingBack(const char *label, const char *op) {
  bool created = false;
  const int fd = OpenJournal(label, false, &created, op);
  if (fd < 0) return false;
  const bool ok = PwriteAll(fd, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN, 0) && fdatasync(fd) == 0;
  close(fd);
  return ok;
}

enum class Match { kCommitted, kInterrupted, kForeign, kUnreadable };

// What the partition holds in the ranges of a journal that checks its new
// bytes: every piece (a device sector's part of a range, or a whole range in
// the earlier format) must hold its old bytes or its new ones. A write cut
// by a power loss leaves the sectors it covers in any mix of the two.
Match MatchPartition(int fd, const nv_journal_view &j) {
  bool all_new = true;
  std::vector<uint8_t> now;
  for (uint32_t i = 0; i < j.count; ++i) {
    const nv_journal_range r = j.ranges[i];
    now.resize(r.length);
    if (!PreadAll(fd, now.data(), now.size(), r.offset)) return Match::kUnreadable;
    for (uint32_t k = 0; k < j.pieces[i]; ++k) {
      const nv_journal_range piece = nv_journal_piece(&j, i, k);
      const uint8_t *holds = now.data() + (piece.offset - r.offset);
      const bool is_new = crc_32_step_block(0, holds, piece.length) == nv_journal_piece_crc(&j, i, k);
      const bool is_old = memcmp(holds, j.saved[i] + (piece.offset - r.offset), piece.length) == 0;
      if (!is_new && !is_old) return Match::kForeign;
      all_new = all_new && is_new;
    }
  }
  return all_new ? Match::kCommitted : Match::kInterrupted;
}

// Recovery of one partition whose lock this process holds: 1 when a journal
// was rolled back, 0 when there was none or nothing had to be undone, -1 when
// the rollback failed (the journal stays for the next attempt).
int RecoverLocked(const part_lookup_entry &entry) {
  const std::string label = Label(entry);
  bool created = false;
  const int jfd = OpenJournal(label.c_str(), false, &created, kRecoverOp);
  if (jfd < 0) {
    // No journal, or no journal directory at all.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    NV_LOGE("%s: cannot open the journal of %s (errno=%d)\n", kRecoverOp, label.c_str(), errno);
    return -1;
  }
  struct stat st;
  std::vector<uint8_t> bytes;
  // A file longer than any journal is not one: read one byte more than the
  // limit, and the parse calls it torn.
  bool read_ok = fstat(jfd, &st) == 0;
  if (read_ok && st.st_size > 0) {
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size),
                                                          nv_journal_max_size() + 1)));
    read_ok = PreadAll(jfd, bytes.data(), bytes.size(), 0);
  }
  close(jfd);
  if (!read_ok) {
    NV_LOGE("%s: cannot read the journal of %s (errno=%d)\n", kRecoverOp, label.c_str(), errno);
    return -1;
  }

  nv_journal_view j;
  const int verdict = nv_journal_parse(bytes.data(), bytes.size(), &j);
  if (verdict == NV_JOURNAL_CLEAR) return 0;
  if (verdict != NV_JOURNAL_OK) {
    // Written before any byte of the partition was: nothing to undo.
    NV_LOGE("%s: discarded the %s journal of %s; the partition was not touched\n", kRecoverOp,
            nv_journal_verdict_name(verdict), label.c_str());
    return nv_journal_clear(label.c_str()) == 0 ? 0 : -1;
  }
  const bool ours = strncmp(j.label, entry.path, NV_JOURNAL_LABEL_LEN) == 0 &&
                    j.partition_bytes == PartitionBytes(entry);
  // A journal of the earlier format tells no new bytes, and one whose
  // rollback has begun is finished whatever its ranges hold.
  Match match = Match::kInterrupted;
  if (!ours) {
    match = Match::kForeign;
  } else if (j.format >= 2 && !j.rolling_back) {
    match = MatchPartition(entry.fd, j);
  }
  switch (match) {
    case Match::kUnreadable:
      NV_LOGE("%s: cannot read %s to match its journal (errno=%d); the journal stays\n", kRecoverOp,
              label.c_str(), errno);
      return -1;
    case Match::kCommitted:
      NV_LOGD("%s: the journal of %s belongs to an update that had committed; cleared\n", kRecoverOp,
              label.c_str());
      return nv_journal_clear(label.c_str()) == 0 ? 0 : -1;
    case Match::kForeign:
      NV_LOGE("%s: the journal of %s does not match the partition, which was written since; "
              "the partition is left alone\n",
              kRecoverOp, label.c_str());
      return MoveAside(JournalPath(label.c_str()), kRecoverOp, "a journal of another partition image",
                       label.c_str())
                 ? 0
                 : -1;
    case Match::kInterrupted:
      break;
  }
  if (j.format >= 2 && !j.rolling_back && !MarkRollingBack(label.c_str(), kRecoverOp)) {
    NV_LOGE("%s: cannot mark the journal of %s for its rollback (errno=%d); the journal stays\n", kRecoverOp,
            label.c_str(), errno);
    return -1;
  }
  if (!Replay(entry.fd, j)) {
    NV_LOGE("%s: rolling back %s from its journal failed (errno=%d); the journal stays\n", kRecoverOp,
            label.c_str(), errno);
    return -1;
  }
  if (nv_journal_clear(label.c_str()) != 0) return -1;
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
  g_active[Index(entry_)] = this;
  ++g_active_count;
  if (PartitionBytes(*entry_) > UINT32_MAX) {
    // The journal's offsets are 32 bits: such a partition cannot be updated
    // safely.
    NV_LOGE("%s: %s is too large for a journal; not written\n", op_, entry_->path);
    state_ = State::kFailed;
    return;
  }
  locked_ = LockWithDeadline(fd, LOCK_EX, op_, entry_->path);
  // An update that cannot hold the lock, or finds a journal it cannot
  // recover, writes nothing.
  if (!locked_ || RecoverLocked(*entry_) < 0) state_ = State::kFailed;
}

PartitionUpdate::~PartitionUpdate() {
  if (entry_ == nullptr) return;
  if (!staged_.empty() && state_ != State::kDone && state_ != State::kFailed)
    NV_LOGE("%s: the update of %s was not completed; the partition was left as it was\n", op_, entry_->path);
  g_active[Index(entry_)] = nullptr;
  --g_active_count;
  if (!locked_) return;
  // Readers of this process that were there before the update keep their
  // shared lock.
  if (g_readers[Index(entry_)] > 0) {
    while (flock(entry_->fd, LOCK_SH) != 0 && errno == EINTR) {
    }
  } else {
    Unlock(entry_->fd);
  }
}

PartitionReadLock::PartitionReadLock(int fd, const char *op) {
  part_lookup_entry *entry = EntryForFd(fd);
  if (entry == nullptr || g_active[Index(entry)] != nullptr) return;
  if (g_readers[Index(entry)] == 0 && !LockWithDeadline(fd, LOCK_SH, op, entry->path)) return;
  entry_ = entry;
  ++g_readers[Index(entry_)];
}

PartitionReadLock::~PartitionReadLock() {
  if (entry_ == nullptr) return;
  if (--g_readers[Index(entry_)] == 0 && g_active[Index(entry_)] == nullptr) Unlock(entry_->fd);
}

PartitionUpdate *PartitionUpdate::Active(int fd) {
  if (g_active_count == 0) return nullptr;
  part_lookup_entry *entry = EntryForFd(fd);
  return entry != nullptr ? g_active[Index(entry)] : nullptr;
}

void PartitionUpdate::Plan(const std::vector<nv_journal_range> &ranges) {
  if (outer_ != nullptr) return outer_->Plan(ranges);
  if (entry_ == nullptr || (state_ != State::kIdle && state_ != State::kPlanned)) return;
  for (const nv_journal_range &r : ranges) {
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > PartitionBytes(*entry_)) continue;
    ranges_.push_back(r);
  }
  state_ = State::kPlanned;
}

bool PartitionUpdate::Covered(uint64_t offset, uint32_t len) const {
  for (const nv_journal_range &r : ranges_)
    if (offset >= r.offset && offset + len <= static_cast<uint64_t>(r.offset) + r.length) return true;
  return false;
}

PartitionUpdate::Sector *PartitionUpdate::Stage(uint32_t index, bool whole) {
  auto found = staged_.find(index);
  if (found != staged_.end()) return &found->second;
  Sector sector;
  // A sector written only in part keeps the partition's other bytes.
  if (!whole && !PreadAll(entry_->fd, sector.data(), sector.size(), static_cast<uint64_t>(index) * SECTOR_SIZE))
    return nullptr;
  return &staged_.emplace(index, sector).first->second;
}

int PartitionUpdate::Write(const void *buf, uint32_t len, uint64_t offset, const char *op) {
  if (state_ == State::kFailed) {
    NV_LOGE("%s: the update of %s has failed already; nothing more is written\n", op, entry_->path);
    return -1;
  }
  if (state_ != State::kPlanned || !Covered(offset, len)) {
    NV_LOGE("%s: write of 0x%x bytes at 0x%llx lies outside the ranges saved for %s, refused\n", op, len,
            static_cast<unsigned long long>(offset), entry_->path);
    return -1;
  }
  const uint8_t *from = static_cast<const uint8_t *>(buf);
  for (uint64_t at = offset, end = offset + len; at < end;) {
    const uint32_t index = static_cast<uint32_t>(at / SECTOR_SIZE);
    const size_t in_sector = static_cast<size_t>(at % SECTOR_SIZE);
    const size_t n = std::min<uint64_t>(SECTOR_SIZE - in_sector, end - at);
    Sector *sector = Stage(index, n == SECTOR_SIZE);
    if (sector == nullptr) {
      NV_LOGE("%s: reading sector %u of %s failed (errno=%d)\n", op, index, entry_->path, errno);
      state_ = State::kFailed;
      return -1;
    }
    memcpy(sector->data() + in_sector, from, n);
    from += n;
    at += n;
  }
  return 0;
}

void PartitionUpdate::Overlay(uint8_t *buf, size_t len, uint64_t offset) const {
  if (staged_.empty() || len == 0) return;
  const uint64_t end = offset + len;
  for (auto it = staged_.lower_bound(static_cast<uint32_t>(offset / SECTOR_SIZE));
       it != staged_.end() && static_cast<uint64_t>(it->first) * SECTOR_SIZE < end; ++it) {
    const uint64_t start = static_cast<uint64_t>(it->first) * SECTOR_SIZE;
    const uint64_t from = std::max(start, offset);
    const uint64_t to = std::min(start + SECTOR_SIZE, end);
    memcpy(buf + (from - offset), it->second.data() + (from - start), static_cast<size_t>(to - from));
  }
}

namespace {

// Spans of whole sectors, [first, last] inclusive.
struct Span {
  uint32_t first, last;
};

// Merges the closest spans until at most `limit` remain: the sectors in
// between are journaled and written with their own bytes.
void MergeClosest(std::vector<Span> &spans, size_t limit) {
  if (spans.size() <= limit) return;
  std::vector<uint32_t> gaps;
  for (size_t i = 1; i < spans.size(); ++i) gaps.push_back(spans[i].first - spans[i - 1].last);
  std::vector<uint32_t> sorted = gaps;
  const size_t merges = spans.size() - limit;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(merges - 1), sorted.end());
  const uint32_t threshold = sorted[merges - 1];
  size_t below = 0;  // gaps under the threshold all merge; gaps at it only as far as needed
  for (uint32_t g : gaps) below += g < threshold;
  size_t at_threshold = merges - below;
  std::vector<Span> merged{spans[0]};
  for (size_t i = 1; i < spans.size(); ++i) {
    const uint32_t g = gaps[i - 1];
    if (g < threshold || (g == threshold && at_threshold > 0)) {
      if (g == threshold) --at_threshold;
      merged.back().last = spans[i].last;
    } else {
      merged.push_back(spans[i]);
    }
  }
  spans.swap(merged);
}

}  // namespace

bool PartitionUpdate::Commit() {
  if (outer_ != nullptr) return outer_->state_ != State::kFailed;
  if (entry_ == nullptr) return true;
  if (state_ == State::kFailed) return false;
  if (state_ == State::kDone || staged_.empty()) {
    state_ = State::kDone;
    return true;
  }
  const int fd = entry_->fd;
  const std::string label = Label(*entry_);

  // The sectors whose bytes change, as spans.
  std::vector<Span> spans;
  Sector old;
  for (const auto &[index, bytes] : staged_) {
    if (!PreadAll(fd, old.data(), old.size(), static_cast<uint64_t>(index) * SECTOR_SIZE)) {
      NV_LOGE("%s: reading sector %u of %s failed (errno=%d)\n", op_, index, entry_->path, errno);
      state_ = State::kFailed;
      return false;
    }
    if (old == bytes) continue;
    if (!spans.empty() && spans.back().last + 1 == index) {
      spans.back().last = index;
    } else {
      spans.push_back({index, index});
    }
  }
  if (spans.empty()) {
    state_ = State::kDone;
    return true;
  }
  MergeClosest(spans, NV_JOURNAL_MAX_RANGES);

  // The journal: old bytes of each span and a checksum of each of its
  // sectors' new bytes.
  std::vector<nv_journal_range> ranges;
  uint64_t saved = 0;
  for (const Span &s : spans) {
    const uint32_t length = (s.last - s.first + 1) * SECTOR_SIZE;
    ranges.push_back({s.first * SECTOR_SIZE, length});
    saved += length;
  }
  if (saved > NV_JOURNAL_MAX_SAVED) {
    NV_LOGE("%s: the update of %s would journal 0x%llx bytes, more than a journal holds; not written\n", op_,
            entry_->path, static_cast<unsigned long long>(saved));
    state_ = State::kFailed;
    return false;
  }
  std::vector<std::vector<uint8_t>> old_bytes, fresh;
  std::vector<uint32_t> sector_crc;
  for (const nv_journal_range &r : ranges) {
    std::vector<uint8_t> bytes(r.length);
    if (!PreadAll(fd, bytes.data(), r.length, r.offset)) {
      NV_LOGE("%s: reading 0x%x bytes at 0x%x of %s failed (errno=%d)\n", op_, r.length, r.offset, entry_->path,
              errno);
      state_ = State::kFailed;
      return false;
    }
    old_bytes.push_back(bytes);
    Overlay(bytes.data(), bytes.size(), r.offset);
    const size_t first = sector_crc.size();
    sector_crc.resize(first + nv_journal_sectors(r));
    nv_journal_sector_crcs(r, bytes.data(), sector_crc.data() + first);
    fresh.push_back(std::move(bytes));
  }
  std::vector<uint8_t> journal(nv_journal_size(ranges.data(), static_cast<uint32_t>(ranges.size())));
  size_t at = nv_journal_layout(journal.data(), label.c_str(), static_cast<uint32_t>(PartitionBytes(*entry_)),
                                ranges.data(), static_cast<uint32_t>(ranges.size()), sector_crc.data());
  for (const std::vector<uint8_t> &bytes : old_bytes) {
    memcpy(journal.data() + at, bytes.data(), bytes.size());
    at += bytes.size();
  }
  nv_journal_seal(journal.data(), journal.size());
  if (nv_journal_save(label.c_str(), journal.data(), journal.size()) != 0) {
    NV_LOGE("%s: cannot save the journal of %s under %s (errno=%d); the partition is left untouched\n", op_,
            label.c_str(), kPersistDir, errno);
    state_ = State::kFailed;
    return false;
  }

  nv_journal_view j;
  nv_journal_parse(journal.data(), journal.size(), &j);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (!PwriteAll(fd, fresh[i].data(), fresh[i].size(), ranges[i].offset)) {
      NV_LOGE("%s: writing 0x%x bytes at 0x%x of %s failed (errno=%d)\n", op_, ranges[i].length, ranges[i].offset,
              entry_->path, errno);
      Rollback(j, "hit a write error");
      return false;
    }
  }
  if (fdatasync(fd) != 0) {
    NV_LOGE("%s: syncing %s failed (errno=%d)\n", op_, entry_->path, errno);
    Rollback(j, "could not be synced");
    return false;
  }
  // Not synced: a journal whose ranges all hold their new bytes is known to
  // belong to a committed update.
  nv_journal_clear(label.c_str());
  state_ = State::kDone;
  return true;
}

bool PartitionUpdate::Rollback(const nv_journal_view &j, const char *why) {
  const std::string label = Label(*entry_);
  // Marked first: a crash in the middle of the rollback leaves ranges that
  // hold neither their old nor their new bytes, and the next start must
  // still finish it.
  MarkRollingBack(label.c_str(), op_);
  const bool ok = Replay(entry_->fd, j) && nv_journal_clear(label.c_str()) == 0;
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

ssize_t nv_partition_read(int fd, void *buf, size_t len) {
  nvstore::PartitionUpdate *update = nvstore::PartitionUpdate::Active(fd);
  const off_t at = update != nullptr ? lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t got = nvio::ReadFull(fd, buf, len);
  if (update != nullptr && at >= 0 && got > 0)
    update->Overlay(static_cast<uint8_t *>(buf), static_cast<size_t>(got), static_cast<uint64_t>(at));
  return got;
}

int nv_recover_partitions(void) {
  int rolled_back = 0;
  for (auto &entry : part_lookup_table) {
    if (entry.fd < 0) continue;
    if (flock(entry.fd, LOCK_EX | LOCK_NB) != 0) {
      NV_LOGE("%s: %s is being updated by another process; its journal is left to it\n", kRecoverOp,
              entry.path);
      continue;
    }
    if (RecoverLocked(entry) > 0) ++rolled_back;
    Unlock(entry.fd);
  }
  return rolled_back;
}

int nv_journal_save(const char *label, const uint8_t *bytes, size_t size) {
  bool created = false;
  const int fd = OpenJournal(label, true, &created, "nv_journal_save");
  if (fd < 0) return -1;
  struct stat st;
  // A journal file made just now is only found after a power cut once its
  // directory is synced: once in its life.
  bool ok = PwriteAll(fd, bytes, size, 0) && fstat(fd, &st) == 0 &&
            (static_cast<uint64_t>(st.st_size) <= size || ftruncate(fd, static_cast<off_t>(size)) == 0) &&
            fdatasync(fd) == 0 && (!created || SyncDir());
  const int saved_errno = errno;
  if (!ok) {
    // The update will not go on: what was written must not be taken for its
    // journal.
    const uint8_t zero[NV_JOURNAL_MAGIC_LEN] = {};
    PwriteAll(fd, zero, sizeof zero, 0);
  }
  close(fd);
  errno = saved_errno;
  return ok ? 0 : -1;
}

int nv_journal_clear(const char *label) {
  bool created = false;
  const int fd = OpenJournal(label, false, &created, "nv_journal_clear");
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  const uint8_t zero[NV_JOURNAL_MAGIC_LEN] = {};
  const bool ok = PwriteAll(fd, zero, sizeof zero, 0);
  close(fd);
  return ok ? 0 : -1;
}

}  // extern "C"
