// What changed between two containers (backup partition images, dump
// files, a partition with a journal laid over it), item by item: records are
// matched by item id, the n-th record of an id in one with the n-th record
// of that id in the other, whatever their positions and record heads. Reads
// only; memory grows with the record count, which is capped.
#ifndef NVBK_INSPECT_CONTAINER_DIFF_H
#define NVBK_INSPECT_CONTAINER_DIFF_H

#include <nv.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container_file.h"
#include "store/nv_types.h"

namespace nvbk_inspect {

// A container with more records than this is not compared.
constexpr uint32_t kMaxDiffRecords = 1u << 20;

enum class Change { kChanged, kOnlyInA, kOnlyInB };

// One record of an item as one side holds it.
struct ItemSide {
  bool present = false;
  uint32_t index = 0;  // record index in its container
  uint8_t cat = 0;
  uint16_t size = 0;   // the item size of the record head
  uint8_t backup = 0;  // 0: its last backup read the item
  // The item's bytes, up to its size and the end of its record.
  uint16_t length = 0;
  uint8_t payload[NV_ITEM_TYPE_SIZE];
};

struct ItemDiff {
  Change change = Change::kChanged;
  uint32_t nv_id = 0;
  uint32_t occurrence = 0;  // 0 for the first record of the id in its container
  ItemSide a, b;
  // kChanged: the first byte that differs, or the smaller size when one
  // payload starts with the other.
  uint32_t offset = 0;
};

struct DiffCounts {
  uint32_t same = 0;
  uint32_t changed = 0;
  uint32_t only_in_a = 0;
  uint32_t only_in_b = 0;
  bool differ() const { return changed + only_in_a + only_in_b > 0; }
};

// Compares the items of two containers with sane headers. Calls `visit` for
// every item that is not the same: first the changed ones, then those only
// in A, then those only in B, each group by id. False with `error` set when a
// record cannot be read or a container holds too many records.
bool DiffItems(const Inspection &a, const Inspection &b, const std::function<void(const ItemDiff &)> &visit,
               DiffCounts *counts, std::string *error);

// A header field whose values differ, as text for people and as a number
// (when it is one) for scripts.
struct HeaderDifference {
  const char *field;
  std::string a, b;
  bool numeric = true;
  int64_t a_value = 0, b_value = 0;
};

std::vector<HeaderDifference> DiffHeaders(const nv_partition_header &a, const nv_partition_header &b);

}  // namespace nvbk_inspect

#endif
