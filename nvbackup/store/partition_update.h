/* The one place that writes the backup partitions, and what makes every
 * change to one atomic across a crash or a power cut.
 *
 * An update of a partition holds the partition's owner lock (flock on its
 * descriptor, waited for with a deadline) from before its first read to its
 * end, and declares the byte ranges it will write. Its writes are staged in
 * memory, sector by sector, and reads of the partition through the store
 * (nv_partition_read) see them, so that the container CRC is computed over
 * the update's own image. At the commit only the sectors whose bytes differ
 * are journaled and written: their current bytes and a checksum of each
 * one's new bytes go to the rollback journal under "/persist"
 * (nv_journal.h), which is synced; then the sectors are written and the
 * partition is synced, and the journal's head is cleared in place. Two syncs per update: the journal file
 * is made once (its directory synced then) and overwritten in place after.
 *
 * A journal found at start-up or by the next update is matched with the
 * partition sector by sector (a power cut in the middle of a write leaves
 * its sectors old or new in any mix): when every sector of every range holds
 * its new bytes, the update had committed and the journal is cleared; when
 * each holds its old or its new bytes, the update was cut short and the
 * partition is rolled back whole; when any holds neither, the journal belongs
 * to another partition image (a reflash) and is moved aside to
 * "<label>-journal.foreign", the partition left alone. A journal of the
 * previous release is matched range by range, its checksum being of a whole
 * range; one of the first format, which has none, is rolled back. A journal
 * that cannot be trusted (torn, bad checksum) is cleared: the
 * partition was not touched before its journal was complete and synced.
 * Something else planted at the journal's path is moved aside too.
 *
 * The lock covers the writers and readers that reach a partition through its
 * node; a tool that writes the whole eMMC at once is not covered. Not here:
 * what the bytes mean. */
#ifndef NVBACKUP_STORE_PARTITION_UPDATE_H
#define NVBACKUP_STORE_PARTITION_UPDATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "store/nv_journal.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes `len` bytes at `offset` of the partition behind `fd` and leaves the
 * descriptor after them. Inside an update of that partition, only into the
 * ranges it declared; outside one, as an update of its own. A descriptor
 * that is not a registered backup partition (the dump file) gets a plain
 * write. 0, or -1 after logging with `op`. */
int nv_partition_pwrite(int fd, const void *buf, uint32_t len, uint64_t offset, const char *op);

/* Reads up to `len` bytes at the descriptor's position, continuing after
 * partial reads, and advances it; inside an update of that partition the
 * bytes it has staged are seen. The bytes read (fewer at the end), or -1
 * when the first read fails. */
ssize_t nv_partition_read(int fd, void *buf, size_t len);

/* Recovers the journal of every registered partition whose owner lock is
 * free (see above); a partition whose lock is held belongs to a running
 * update and is left alone. Returns the number of partitions rolled back. */
int nv_recover_partitions(void);

/* The journal's file steps, used by the update: write the complete journal
 * `bytes` for the partition `label` and make it durable, and clear it (not
 * synced: a cleared journal and a committed one mean the same). 0 or -1. */
int nv_journal_save(const char *label, const uint8_t *bytes, size_t size);
int nv_journal_clear(const char *label);

#ifdef __cplusplus
}

#include <array>
#include <map>
#include <vector>

#include "store/partition_table.h"

namespace nvstore {

class PartitionUpdate {
 public:
  // Starts an update of the partition behind `fd`: waits for its owner lock
  // and recovers what a crashed update left. `op` names the operation in
  // log lines. A descriptor that is not a registered partition makes an
  // update that does nothing. An update that cannot lock, cannot recover, or
  // of a partition too large for a journal, writes nothing.
  PartitionUpdate(int fd, const char *op);
  // Drops writes that were not committed, and releases the lock.
  ~PartitionUpdate();
  PartitionUpdate(const PartitionUpdate &) = delete;
  PartitionUpdate &operator=(const PartitionUpdate &) = delete;

  // An update started while another one of the same partition is under way
  // in this process joins it: its ranges go to that one, and its Commit only
  // reports whether that one is still sound.

  // Declares ranges that the update may write, before its first write.
  // Ranges outside the partition are dropped (writes there are refused).
  void Plan(const std::vector<nv_journal_range> &ranges);
  // Journals and writes the staged sectors that differ from the partition,
  // durably. False when that fails (the partition is then as before) or a
  // write already failed.
  bool Commit();

  // Used by nv_partition_pwrite and nv_partition_read: the update under way
  // on `fd`, or null.
  static PartitionUpdate *Active(int fd);
  int Write(const void *buf, uint32_t len, uint64_t offset, const char *op);
  // Lays the staged bytes over `len` bytes read from the partition at `offset`.
  void Overlay(uint8_t *buf, size_t len, uint64_t offset) const;

 private:
  enum class State { kIdle, kPlanned, kFailed, kDone };
  using Sector = std::array<uint8_t, 512>;
  bool Covered(uint64_t offset, uint32_t len) const;
  Sector *Stage(uint32_t index, bool whole);
  bool Rollback(const nv_journal_view &j, const char *why);

  part_lookup_entry *entry_ = nullptr;
  PartitionUpdate *outer_ = nullptr;
  const char *op_;
  bool locked_ = false;
  State state_ = State::kIdle;
  std::vector<nv_journal_range> ranges_;
  std::map<uint32_t, Sector> staged_;  // sector index -> the update's bytes
};

// Holds the lock of the partition behind `fd` shared while its bytes are
// read, so that no update of another process commits in between. Nests, and
// does nothing inside an update of the same partition in this process (which
// holds it exclusive). A lock that is not had within the deadline is logged
// and the read goes on without it.
class PartitionReadLock {
 public:
  PartitionReadLock(int fd, const char *op);
  ~PartitionReadLock();
  PartitionReadLock(const PartitionReadLock &) = delete;
  PartitionReadLock &operator=(const PartitionReadLock &) = delete;

 private:
  part_lookup_entry *entry_ = nullptr;  // set while this object counts in the entry's readers
};

}  // namespace nvstore
#endif

#endif
