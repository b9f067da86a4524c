// Matching two containers' records by item id: each container's records are
// indexed by (id, position) and the two sorted indexes are walked side by
// side; payloads are read record by record, never held all at once.
#include "container_diff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report.h"

namespace nvbk_inspect {
namespace {

// Records are read in chunks of 64 KiB. For example, a stride of 136 gives 65536 / 136 = 481
// records per read.
constexpr size_t kIndexChunk = 64 * 1024;

// A record's id in the high half and its index in the low half, so that
// plain numeric order sorts by id and then by position.
using IndexEntry = uint64_t;
// For example, id 550 at record 7 is stored as (550 << 32) | 7, and IdOf and IndexOf give back 550
// and 7.
uint32_t IdOf(IndexEntry e) { return static_cast<uint32_t>(e >> 32); }
uint32_t IndexOf(IndexEntry e) { return static_cast<uint32_t>(e); }

// Every record's id, sorted by id and then by position: the n-th record of
// an id is the n-th entry of its run.
bool BuildIndex(const Inspection &ins, std::vector<IndexEntry> *out, std::string *error) {
  const auto number = static_cast<uint32_t>(ins.header.number);
  // The cap is checked before reserve, so an index never holds more than 2^20 entries of 8 bytes
  // each, which is 8 MiB.
  if (number > kMaxDiffRecords) {
    *error = ins.path + ": " + std::to_string(number) + " records, more than the " +
             std::to_string(kMaxDiffRecords) + " a diff compares";
    return false;
  }
  const auto stride = static_cast<size_t>(ins.header.size);
  const size_t per_chunk = kIndexChunk / stride;
  std::vector<uint8_t> chunk(per_chunk * stride);
  out->clear();
  out->reserve(number);
  for (uint32_t first = 0; first < number;) {
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(per_chunk), number - first);
    // The offset is computed in 64 bits, so first * stride cannot wrap around for large
    // containers.
    const uint64_t at = static_cast<uint64_t>(ins.header.start_offset) + static_cast<uint64_t>(first) * stride;
    if (!ins.image->ReadAt(chunk.data(), n * stride, at)) {
      *error = ins.path + ": cannot read records from " + std::to_string(first) + ": " + std::strerror(errno);
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      static_nv_item_header head;
      // Only the head is copied out of the chunk, and only its nv_id is used. memcpy avoids
      // reading a misaligned struct in place.
      std::memcpy(&head, chunk.data() + i * stride, sizeof head);
      out->push_back(static_cast<uint64_t>(head.nv_id) << 32 | (first + i));
    }
    first += n;
  }
  std::sort(out->begin(), out->end());
  return true;
}

bool ReadSide(const Inspection &ins, uint32_t index, ItemSide *side, std::string *error) {
  static_nv_item_header head;
  // The payload is limited to the size of ItemSide::payload, and length records how many bytes
  // were actually read.
  const int got = ReadRecord(ins, index, &head, side->payload, sizeof side->payload);
  if (got < 0) {
    *error = ins.path + ": cannot read record " + std::to_string(index) + ": " + std::strerror(errno);
    return false;
  }
  side->length = static_cast<uint16_t>(got);
  side->present = true;
  side->index = index;
  side->cat = NV_ATTR_CAT(head.attr);
  side->size = NV_ATTR_SIZE(head.attr);
  side->backup = NV_ATTR_BACKUP(head.attr);
  return true;
}

// The first offset at which the two payloads differ, or their common length
// when one starts with the other.
uint32_t FirstDifference(const ItemSide &a, const ItemSide &b) {
  const uint8_t *end_a = a.payload + a.length;
  // The four-argument std::mismatch stops at the shorter range. For example, a = 01 02 03 and b =
  // 01 02 give 2.
  return static_cast<uint32_t>(std::mismatch(a.payload, end_a, b.payload, b.payload + b.length).first - a.payload);
}

// One walk over both indexes, reporting the items of kind `wanted`.
bool Walk(const Inspection &a, const std::vector<IndexEntry> &ia, const Inspection &b,
          const std::vector<IndexEntry> &ib, Change wanted, const std::function<void(const ItemDiff &)> &visit,
          DiffCounts *counts, std::string *error) {
  size_t i = 0;
  size_t j = 0;
  uint32_t occurrence = 0;
  uint32_t last_id = 0;
  bool any = false;
  ItemDiff d;
  // Both indexes are sorted by id and then by position, so equal ids are taken together, and this
  // pairs the n-th record of an id on each side. For example, if A has id 5 at records 3 and 9 and
  // B has id 5 only at record 4, the first step pairs A3 with B4 as changed. The next step takes
  // A9 alone as only in A, with occurrence 1.
  while (i < ia.size() || j < ib.size()) {
    const bool take_a = j == ib.size() || (i < ia.size() && IdOf(ia[i]) <= IdOf(ib[j]));
    const bool take_b = i == ia.size() || (j < ib.size() && IdOf(ib[j]) <= IdOf(ia[i]));
    d.nv_id = take_a ? IdOf(ia[i]) : IdOf(ib[j]);
    // The occurrence counts consecutive steps that have the same id, whichever side they come
    // from. It starts again at 0 when the id changes.
    occurrence = any && d.nv_id == last_id ? occurrence + 1 : 0;
    any = true;
    last_id = d.nv_id;
    d.occurrence = occurrence;
    d.change = take_a && take_b ? Change::kChanged : take_a ? Change::kOnlyInA : Change::kOnlyInB;
    const uint32_t a_index = take_a ? IndexOf(ia[i++]) : 0;
    const uint32_t b_index = take_b ? IndexOf(ib[j++]) : 0;
    // Both indexes are advanced before the kind filter, so every one of the three passes sees the
    // same ids and occurrences. Records of other kinds are never read.
    if (d.change != wanted) continue;
    // d is reused across steps, so a side that is not taken must be marked absent again.
    d.a.present = d.b.present = false;
    if ((take_a && !ReadSide(a, a_index, &d.a, error)) || (take_b && !ReadSide(b, b_index, &d.b, error)))
      return false;
    if (d.change == Change::kChanged) {
      d.offset = FirstDifference(d.a, d.b);
      // Records count as the same only when their payloads match and have equal length.
      // Differences in cat, size or backup alone are not counted. A payload that is a prefix of
      // the other counts as changed.
      if (d.offset == d.a.length && d.a.length == d.b.length) {
        ++counts->same;
        continue;
      }
      ++counts->changed;
    } else {
      ++(d.change == Change::kOnlyInA ? counts->only_in_a : counts->only_in_b);
    }
    visit(d);
  }
  return true;
}

std::string Hex8(uint8_t v) {
  char s[8];
  // "0x" plus two digits plus the terminator needs 5 bytes, which fits in 8.
  std::snprintf(s, sizeof s, "0x%02x", v);
  return s;
}

}  // namespace

bool DiffItems(const Inspection &a, const Inspection &b, const std::function<void(const ItemDiff &)> &visit,
               DiffCounts *counts, std::string *error) {
  *counts = DiffCounts{};
  std::vector<IndexEntry> ia;
  std::vector<IndexEntry> ib;
  // Both indexes are built before any visit, so a container that is too large or unreadable fails
  // before any output.
  if (!BuildIndex(a, &ia, error) || !BuildIndex(b, &ib, error)) return false;
  // Three passes give the grouped order: changed items first, then those only in A, then those
  // only in B, each group by id.
  for (Change wanted : {Change::kChanged, Change::kOnlyInA, Change::kOnlyInB})
    if (!Walk(a, ia, b, ib, wanted, visit, counts, error)) return false;
  return true;
}

std::vector<HeaderDifference> DiffHeaders(const nv_partition_header &a, const nv_partition_header &b) {
  std::vector<HeaderDifference> out;
  // A field is added only when its two numbers differ. Its text is whatever the caller formatted.
  // name and reserved are compared as bytes and marked as not numeric.
  auto number = [&out](const char *field, int64_t va, int64_t vb, std::string ta, std::string tb) {
    if (va != vb) out.push_back(HeaderDifference{field, std::move(ta), std::move(tb), true, va, vb});
  };
  auto decimal = [&number](const char *field, int32_t va, int32_t vb) {
    number(field, va, vb, std::to_string(va), std::to_string(vb));
  };
  auto mask = [&number](const char *field, uint8_t va, uint8_t vb) { number(field, va, vb, Hex8(va), Hex8(vb)); };

  if (std::memcmp(a.name, b.name, sizeof a.name) != 0)
    out.push_back(HeaderDifference{"name", PrintableName(a.name), PrintableName(b.name), false});
  number("version", a.version, b.version, VersionText(a.version), VersionText(b.version));
  decimal("restore_t", a.restore_t, b.restore_t);
  decimal("number", a.number, b.number);
  decimal("size", a.size, b.size);
  decimal("start_offset", a.start_offset, b.start_offset);
  mask("force_restore", a.force_restore, b.force_restore);
  mask("prog_ver", a.prog_ver, b.prog_ver);
  mask("force_backup", a.force_backup, b.force_backup);
  if (std::memcmp(a.reserved, b.reserved, sizeof a.reserved) != 0)
    out.push_back(HeaderDifference{"reserved", HexBytes(a.reserved, sizeof a.reserved, ""),
                                   HexBytes(b.reserved, sizeof b.reserved, ""), false});
  return out;
}

}  // namespace nvbk_inspect
