/* The one place that writes the backup partitions, and what makes every
 * change to one atomic across a crash or a power cut.
 *
 * An update of a partition holds the partition's owner lock (flock on its
 * descriptor) from before its first read to its end, and declares the byte
 * ranges it will write. At its first write it saves the current bytes of
 * those ranges in a rollback journal under "/persist" (nv_journal.h) and
 * syncs the journal and its directory; then it writes the partition, syncs
 * it, deletes the journal and syncs the directory. An update that fails in
 * the middle (a write error, or a step of the operation that fails after
 * writing) is rolled back at once from the journal; one cut short by a crash
 * is rolled back by the next process that takes the lock: nvbkd at start-up
 * (nv_recover_partitions) or the next update. A journal that cannot be
 * trusted (torn, bad checksum) is deleted: the partition was not touched
 * before its journal was complete and synced.
 *
 * Partition writes use pwrite, durability comes from fdatasync/fsync: the
 * partitions are not opened O_SYNC. Not here: what the bytes mean. */
#ifndef NVBACKUP_STORE_PARTITION_UPDATE_H
#define NVBACKUP_STORE_PARTITION_UPDATE_H

#include <stddef.h>
#include <stdint.h>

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

/* Rolls back the journal of every registered partition whose owner lock is
 * free, and deletes journals that cannot be trusted; a partition whose lock
 * is held belongs to a running update and is left alone. Returns the number
 * of partitions rolled back. */
int nv_recover_partitions(void);

/* The journal's file steps, used by the update: write the complete journal
 * `bytes` for the partition `label` and make it durable (file and directory),
 * and delete it durably. 0 or -1. */
int nv_journal_save(const char *label, const uint8_t *bytes, size_t size);
int nv_journal_drop(const char *label);

#ifdef __cplusplus
}

#include <vector>

#include "store/partition_table.h"

namespace nvstore {

class PartitionUpdate {
 public:
  // Starts an update of the partition behind `fd`: waits for its owner lock
  // and rolls back what a crashed update left. `op` names the operation in
  // log lines. A descriptor that is not a registered partition makes an
  // update that does nothing.
  PartitionUpdate(int fd, const char *op);
  // Rolls back writes that were not committed, and releases the lock.
  ~PartitionUpdate();
  PartitionUpdate(const PartitionUpdate &) = delete;
  PartitionUpdate &operator=(const PartitionUpdate &) = delete;

  // An update started while another one of the same partition is under way
  // in this process joins it: its ranges go to that one, and its Commit only
  // reports whether that one is still sound.

  // Declares ranges that the update may write, before its first write.
  // Ranges outside the partition are dropped (writes there are refused).
  void Plan(const std::vector<nv_journal_range> &ranges);
  // Makes the written bytes durable and deletes the journal. False (after
  // rolling back) when that fails or a write already failed.
  bool Commit();

  // Used by nv_partition_pwrite: the update under way on `fd`, or null.
  static PartitionUpdate *Active(int fd);
  int Write(const void *buf, uint32_t len, uint64_t offset, const char *op);

 private:
  enum class State { kIdle, kPlanned, kJournaled, kFailed, kDone };
  bool Covered(uint64_t offset, uint32_t len) const;
  bool SaveJournal(const char *op);
  bool Rollback(const char *why);

  part_lookup_entry *entry_ = nullptr;
  PartitionUpdate *outer_ = nullptr;
  const char *op_;
  bool locked_ = false;
  State state_ = State::kIdle;
  std::vector<nv_journal_range> ranges_;
  std::vector<uint8_t> journal_;  // the journal as saved, for a rollback at once
};

}  // namespace nvstore
#endif

#endif
