// What the whole-set backup and restore share about the partition they work
// on: finding it by label with its length, and the heap block that holds its
// item records for the length of one call. Internal to the operations.
#ifndef NVBACKUP_OPS_WHOLE_SET_PARTITION_H
#define NVBACKUP_OPS_WHOLE_SET_PARTITION_H

#include <cstdint>
#include <memory>
#include <vector>

#include "store/nv_journal.h"

#include "store/nv_types.h"

namespace nvops {

// 1 when `label` names the partition `name`, compared over the 32 characters
// of a partition label.
bool IsPartition(const char *label, const char *name);

struct WholeSetPartition {
  int fd = -1;         // owned by the partition table, never closed here
  uint32_t bytes = 0;  // sectors x 512, the container length its CRC covers
};

// Looks up the registered partition `label`. 0, or 57 after logging
// "open partion ... failed" or "partion size invalid" with `op` as the
// operation name. A size whose byte count does not fit the 32-bit lengths of
// the CRC routines counts as invalid.
int OpenWholeSetPartition(const char *op, const char *label, WholeSetPartition *out);

// What a whole-set operation may write: the header, the records of a header
// that has passed nv_partition_header_fits (when `records`), and the CRC bytes.
std::vector<nv_journal_range> WholeSetRanges(const nv_partition_header &h, const WholeSetPartition &part,
                                             bool records);

// A block for all `number` x `size` bytes of records of a header that has
// passed nv_partition_header_fits. Never null for a header without records,
// so that reading zero records succeeds; null only when memory runs out.
std::unique_ptr<uint8_t[]> AllocateRecords(const nv_partition_header &h);

// The three-line caution banner around `line`, as failure messages.
void LogCaution(const char *op, const char *line);

}  // namespace nvops

#endif
