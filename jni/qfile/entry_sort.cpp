// The merge sort of listing items.
#include "entry_sort.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "name_order.h"

namespace qfile {

namespace {

enum class Order { kName, kType, kTime, kReverseTime, kSize };

struct SortItem {
  file_entry *entry;
  uint64_t mtime_ms;
  int32_t file_size;
  uint8_t d_type;
  uint8_t file_type;
  bool complete;  // head holds the whole name, zero-padded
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
  std::memset(item.head, 0, sizeof(item.head));
  std::memcpy(item.head, e->entry.d_name, item.complete ? len : sizeof(item.head));
  return item;
}

const char *name_of(const SortItem &a) { return a.complete ? a.head : a.entry->entry.d_name; }

uint64_t word_at(const char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

bool has_zero_byte(uint64_t w) { return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0; }

// How many leading bytes the two heads share, a word at a time, stopping
// at the word that differs or holds a terminator: the name order then
// walks the rest byte by byte.
size_t shared_words(const SortItem &a, const SortItem &b) {
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= sizeof(a.head); i += sizeof(uint64_t)) {
    const uint64_t w = word_at(a.head + i);
    if (w != word_at(b.head + i) || has_zero_byte(w)) break;
  }
  return i;
}

// Heads are prefixes of the names, so what they share the names share.
int compare_names(const SortItem &a, const SortItem &b) {
  return qfile::compare_names(name_of(a), name_of(b), shared_words(a, b));
}

// The same orders as the library's comparators, on items; one instance per
// order, so that the merge loop calls no switch.
template <Order kOrder>
int compare(const SortItem &a, const SortItem &b) {
  if (a.d_type != b.d_type) return a.d_type - b.d_type;
  if constexpr (kOrder == Order::kTime) return (a.mtime_ms > b.mtime_ms) - (a.mtime_ms < b.mtime_ms);
  if constexpr (kOrder == Order::kReverseTime) return (a.mtime_ms < b.mtime_ms) - (a.mtime_ms > b.mtime_ms);
  if constexpr (kOrder == Order::kSize) {
    if (a.d_type == DT_REG) return (a.file_size > b.file_size) - (a.file_size < b.file_size);
  }
  if constexpr (kOrder == Order::kType) {
    if (a.d_type == DT_REG && a.file_type != b.file_type) return a.file_type - b.file_type;
  }
  return compare_names(a, b);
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
template <Order kOrder>
void merge_sort(SortItem *items, SortItem *scratch, size_t n) {
  for (size_t start = 0; start < n; start += kRun) {
    const size_t end = start + kRun < n ? start + kRun : n;
    for (size_t i = start + 1; i < end; ++i) {
      const SortItem item = items[i];
      size_t j = i;
      for (; j > start && compare<kOrder>(item, items[j - 1]) < 0; --j) items[j] = items[j - 1];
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
      while (i < mid && j < hi) to[k++] = compare<kOrder>(from[j], from[i]) < 0 ? from[j++] : from[i++];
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
  switch (order) {
    case Order::kName: merge_sort<Order::kName>(items, items + n, n); break;
    case Order::kType: merge_sort<Order::kType>(items, items + n, n); break;
    case Order::kTime: merge_sort<Order::kTime>(items, items + n, n); break;
    case Order::kReverseTime: merge_sort<Order::kReverseTime>(items, items + n, n); break;
    case Order::kSize: merge_sort<Order::kSize>(items, items + n, n); break;
  }
  for (size_t i = 0; i < n; ++i) (*entries)[i] = items[i].entry;
  std::free(items);
  return true;
}

}  // namespace qfile
