// The merge sort of listing items.
#include "entry_sort.h"

#include <dirent.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "name_order.h"

namespace qfile {

namespace {

enum class Order { kName, kType, kTime, kReverseTime, kSize };

// Name bytes an item holds: whole names up to 31 bytes, and for longer ones
// the part where names that sort next to each other usually differ.
constexpr size_t kHead = 32;

struct SortItem {
  ListedEntry *entry;
  uint64_t key;  // mtime_ms in the time orders, the whole size in the size order
  // Bit i is set when head[i] is a digit, and the bits past the head when
  // the name goes on past it: a number that reaches the end of the head is
  // never taken for a whole one.
  uint64_t digits;
  uint8_t d_type;
  uint8_t file_type;
  bool complete;  // head holds the whole name, zero-padded
  alignas(8) unsigned char head[kHead];
};
static_assert(sizeof(SortItem) == 64, "an item is a cache line's worth");

// Runs shorter than this are sorted by insertion before merging.
constexpr size_t kRun = 8;
// Runs up to this many items (128 KB) are merged a block at a time.
constexpr size_t kBlock = 2048;
static_assert(kBlock % kRun == 0 && std::has_single_bit(kBlock / kRun), "blocks hold whole runs of every pass");

// sort_weight of every byte.
constexpr std::array<int, 256> kWeights = [] {
  std::array<int, 256> w{};
  for (size_t c = 0; c < w.size(); ++c) w[c] = sort_weight(static_cast<unsigned char>(c));
  return w;
}();

SortItem item_of(ListedEntry *e, Order order) {
  SortItem item;
  item.entry = e;
  // The size with its sign bit flipped: unsigned order is then signed order.
  const uint64_t size = static_cast<uint64_t>(e->file_size64) ^ (uint64_t{1} << 63);
  item.key = order == Order::kSize ? size : e->mtime_ms;
  item.d_type = e->d_type;
  item.file_type = e->file_type;
  std::memset(item.head, 0, kHead);
  item.digits = 0;
  const char *name = e->name();
  size_t len = 0;
  for (; len < kHead && name[len] != '\0'; ++len) {
    const auto c = static_cast<unsigned char>(name[len]);
    item.head[len] = c;
    item.digits |= uint64_t{is_any_digit(c)} << len;
  }
  item.complete = len < kHead;
  if (!item.complete) item.digits |= ~uint64_t{0} << kHead;
  return item;
}

const char *name_of(const SortItem &a) {
  return a.complete ? reinterpret_cast<const char *>(a.head) : a.entry->name();
}

uint64_t word_at(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
  return w;
}

// The index of the first byte of x in memory order that is not 0; x != 0.
size_t first_nonzero_byte(uint64_t x) {
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x);
  return static_cast<size_t>(bit) / 8;
}

// The first position where the heads differ, found a word at a time; kHead
// when they are equal.
size_t first_difference(const SortItem &a, const SortItem &b) {
  for (size_t i = 0; i < kHead; i += sizeof(uint64_t)) {
    const uint64_t x = word_at(a.head + i) ^ word_at(b.head + i);
    if (x != 0) return i + first_nonzero_byte(x);
  }
  return kHead;
}

// The length of the run of digits at position i of the head; past the head
// (at least kHead - i) when the name goes on.
size_t digits_from(const SortItem &a, size_t i) { return static_cast<size_t>(std::countr_one(a.digits >> i)); }

// qiro_file_strcmp of the full names, whose first `equal` bytes are the same.
int compare_full(const SortItem &a, const SortItem &b, size_t equal) {
  return qfile::compare_names(name_of(a), name_of(b), equal);
}

// The length of the run of digits that ends right before position i of the
// head.
size_t digits_before(const SortItem &a, size_t i) {
  return i == 0 ? 0 : static_cast<size_t>(std::countl_one(a.digits << (64 - i)));
}

// qiro_file_strcmp of the names, decided from the heads wherever they hold
// the bytes that decide it. The two heads share everything before their
// first difference i, so the name order's rules come down to the bytes at
// i and the numbers they are part of. Numbers with leading zeros, which
// compare by value and may tie on their padding, go to the full comparison.
int compare_names(const SortItem &a, const SortItem &b) {
  const unsigned char a0 = a.head[0], b0 = b.head[0];
  if (is_java_ordered(a0) && is_java_ordered(b0)) return compare_full(a, b, 0);
  const size_t i = first_difference(a, b);
  if (i == kHead) return a.complete ? 0 : compare_full(a, b, kHead);
  const unsigned char ca = a.head[i], cb = b.head[i];
  const bool da = is_any_digit(ca), db = is_any_digit(cb);
  // Neither at a digit: a number that ends here is the same in both names.
  if (!da && !db) return kWeights[ca] - kWeights[cb];
  // A number is at i; it starts at s in both names.
  const size_t s = i - digits_before(a, i);
  if (a.head[s] == '0' || b.head[s] == '0') return compare_full(a, b, i);
  // One name's number goes on, or one name has a number where the other has
  // another byte: a digit weighs more than any other byte.
  if (da != db) return da ? 1 : -1;
  // Two numbers without leading zeros: the longer is greater; at equal
  // lengths the digits at i decide.
  const size_t la = digits_from(a, s), lb = digits_from(b, s);
  if (la != lb) return la > lb ? 1 : -1;
  if (s + la >= kHead) return compare_full(a, b, i);  // both numbers go on past the heads
  return ca - cb;
}

// The same orders as the library's comparators, on items; one instance per
// order, so that the merge loop calls no switch.
template <Order kOrder>
int compare(const SortItem &a, const SortItem &b) {
  if (a.d_type != b.d_type) return a.d_type - b.d_type;
  if constexpr (kOrder == Order::kTime) return (a.key > b.key) - (a.key < b.key);
  if constexpr (kOrder == Order::kReverseTime) return (a.key < b.key) - (a.key > b.key);
  if constexpr (kOrder == Order::kSize) {
    if (a.d_type == DT_REG) return (a.key > b.key) - (a.key < b.key);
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

// One merge of two adjacent sorted runs, a step at a time. A step does not
// branch on the comparison, which cannot be predicted.
template <Order kOrder>
struct Merge {
  const SortItem *left, *left_end, *right, *right_end;
  SortItem *out;

  // The merge of the runs of `width` items at lo, clipped to end.
  Merge(const SortItem *from, SortItem *to, size_t lo, size_t end, size_t width)
      : left(from + lo),
        left_end(from + (lo + width < end ? lo + width : end)),
        right(left_end),
        right_end(from + (lo + 2 * width < end ? lo + 2 * width : end)),
        out(to + lo) {}
  bool both_left() const { return left < left_end && right < right_end; }
  void step() {
    const bool take_right = compare<kOrder>(*right, *left) < 0;
    *out++ = take_right ? *right : *left;
    right += take_right;
    left += !take_right;
  }
  void finish() {
    while (both_left()) step();
    while (left < left_end) *out++ = *left++;
    while (right < right_end) *out++ = *right++;
  }
};

// Merges the runs of `width` items that make up [begin, end) of from into
// the same places of to. Two merges go side by side, so that the processor
// works on one while the other waits for its comparison.
template <Order kOrder>
void merge_runs(const SortItem *from, SortItem *to, size_t begin, size_t end, size_t width) {
  for (size_t lo = begin; lo < end; lo += 4 * width) {
    Merge<kOrder> a(from, to, lo, end, width);
    if (lo + 2 * width >= end) {
      a.finish();
      break;
    }
    Merge<kOrder> b(from, to, lo + 2 * width, end, width);
    while (a.both_left() && b.both_left()) {
      a.step();
      b.step();
    }
    a.finish();
    b.finish();
  }
}

// Bottom-up merge sort. Every index is bounded by the run limits, whatever
// the comparator answers: an inconsistent order (the Java comparison is
// outside code) gives some permutation, never an access out of range.
//
// The merges of one pass do not depend on each other, so the passes up to
// runs of kBlock items are done block by block, while the block is in the
// cache; each merge still sees the same runs, and the result is the same.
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
  SortItem *const buffers[2] = {items, scratch};
  size_t passes = 0;
  for (size_t begin = 0; begin < n; begin += kBlock) {
    const size_t end = begin + kBlock < n ? begin + kBlock : n;
    passes = 0;
    for (size_t width = kRun; width < kBlock && width < n; width *= 2, ++passes) {
      merge_runs<kOrder>(buffers[passes % 2], buffers[(passes + 1) % 2], begin, end, width);
    }
  }
  for (size_t width = kBlock; width < n; width *= 2, ++passes) {
    merge_runs<kOrder>(buffers[passes % 2], buffers[(passes + 1) % 2], 0, n, width);
  }
  if (passes % 2 != 0) std::memcpy(items, scratch, n * sizeof(SortItem));
}

}  // namespace

bool sorts_itself(qiro_file_comparator cmp) {
  Order order;
  return order_of(cmp, &order);
}

bool sort_entries(std::vector<ListedEntry *> *entries, qiro_file_comparator cmp) noexcept {
  const size_t n = entries->size();
  Order order;
  if (n < 2 || !order_of(cmp, &order)) return true;
  auto *items = static_cast<SortItem *>(std::malloc(2 * n * sizeof(SortItem)));
  if (items == nullptr) return false;
  for (size_t i = 0; i < n; ++i) items[i] = item_of((*entries)[i], order);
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
