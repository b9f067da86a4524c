// The merge sort of listing items.
#include "entry_sort.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace qfile {

namespace {

enum class Order { kName, kType, kTime, kReverseTime, kSize };

struct SortItem {
  file_entry *entry;
  uint64_t mtime_ms;
  int32_t file_size;
  uint8_t d_type;
  uint8_t file_type;
  bool complete;  // head holds the whole name
  char head[41];
};
static_assert(sizeof(SortItem) == 64, "one item per cache line");

// Runs shorter than this are sorted by insertion before merging.
constexpr size_t kRun = 8;

SortItem item_of(file_entry *e) {
  SortItem item;
  item.entry = e;
  item.mtime_ms = e->mtime_ms;
  item.file_size = e->file_size;
  item.d_type = e->entry.d_type;
  item.file_type = e->file_type;
  const size_t len = strnlen(e->entry.d_name, sizeof(item.head));
  item.complete = len < sizeof(item.head);
  std::memcpy(item.head, e->entry.d_name, item.complete ? len + 1 : sizeof(item.head));
  return item;
}

const char *name_of(const SortItem &a) { return a.complete ? a.head : a.entry->entry.d_name; }

// The same orders as the library's comparators, on items.
int compare(const SortItem &a, const SortItem &b, Order order) {
  if (a.d_type != b.d_type) return a.d_type - b.d_type;
  switch (order) {
    case Order::kTime: return (a.mtime_ms > b.mtime_ms) - (a.mtime_ms < b.mtime_ms);
    case Order::kReverseTime: return (a.mtime_ms < b.mtime_ms) - (a.mtime_ms > b.mtime_ms);
    case Order::kSize:
      if (a.d_type == DT_REG) return (a.file_size > b.file_size) - (a.file_size < b.file_size);
      break;
    case Order::kType:
      if (a.d_type == DT_REG && a.file_type != b.file_type) return a.file_type - b.file_type;
      break;
    case Order::kName: break;
  }
  return qiro_file_strcmp(name_of(a), name_of(b));
}

bool order_of(qiro_file_comparator cmp, Order *order) {
  if (cmp == qiro_file_name_sort) *order = Order::kName;
  else if (cmp == qiro_file_type_sort) *order = Order::kType;
  else if (cmp == qiro_file_time_sort) *order = Order::kTime;
  else if (cmp == qiro_file_revs_time_sort) *order = Order::kReverseTime;
  else if (cmp == qiro_file_size_sort) *order = Order::kSize;
  else return false;
  return true;
}

// Bottom-up merge sort. Every index is bounded by the run limits, whatever
// the comparator answers: an inconsistent order (the Java comparison is
// outside code) gives some permutation, never an access out of range.
void merge_sort(SortItem *items, SortItem *scratch, size_t n, Order order) {
  for (size_t start = 0; start < n; start += kRun) {
    const size_t end = start + kRun < n ? start + kRun : n;
    for (size_t i = start + 1; i < end; ++i) {
      const SortItem item = items[i];
      size_t j = i;
      for (; j > start && compare(item, items[j - 1], order) < 0; --j) items[j] = items[j - 1];
      items[j] = item;
    }
  }
  SortItem *from = items;
  SortItem *to = scratch;
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = compare(from[j], from[i], order) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    SortItem *t = from;
    from = to;
    to = t;
  }
  if (from != items) std::memcpy(items, from, n * sizeof(SortItem));
}

}  // namespace

bool sort_entries(std::vector<file_entry *> *entries, qiro_file_comparator cmp) noexcept {
  const size_t n = entries->size();
  if (n < 2 || cmp == nullptr) return true;
  Order order;
  if (!order_of(cmp, &order)) {
    qsort(entries->data(), n, sizeof(file_entry *), cmp);
    return true;
  }
  auto *items = static_cast<SortItem *>(std::malloc(2 * n * sizeof(SortItem)));
  if (items == nullptr) return false;
  for (size_t i = 0; i < n; ++i) items[i] = item_of((*entries)[i]);
  merge_sort(items, items + n, n, order);
  for (size_t i = 0; i < n; ++i) (*entries)[i] = items[i].entry;
  std::free(items);
  return true;
}

}  // namespace qfile
