// Reading and writing a rollback journal as raw bytes (the format is in
// nv_journal.h).
#include "store/nv_journal.h"

#include <algorithm>
#include <cstring>

#include "store/crc.h"
#include "store/nv_fd_io.h"

namespace {

// What checks the new bytes of each range.
enum class NewBytes { kNone, kPerRange, kPerSector };

// One row per journal format that the reader knows: its magic, the width of a range entry, its
// range limit and how the new bytes are checked.
struct Format {
  int number;
  const char *magic;
  size_t range_size;
  uint32_t max_ranges;
  NewBytes check;
};

constexpr Format kV3{3, NV_JOURNAL_MAGIC, NV_JOURNAL_RANGE_SIZE, NV_JOURNAL_MAX_RANGES, NewBytes::kPerSector};
constexpr Format kV2{2, NV_JOURNAL_V2_MAGIC, NV_JOURNAL_V2_RANGE_SIZE, NV_JOURNAL_MAX_RANGES, NewBytes::kPerRange};
constexpr Format kV1{1, NV_JOURNAL_V1_MAGIC, NV_JOURNAL_V1_RANGE_SIZE, NV_JOURNAL_V1_MAX_RANGES, NewBytes::kNone};
// The order in which nv_journal_parse compares magics, newest format first.
constexpr const Format *kFormats[] = {&kV3, &kV2, &kV1};

// The size of a journal of format `f` with `count` ranges, `pieces` sector
// checksums and `saved_bytes` saved bytes, in 64 bits so that no hostile
// count wraps it on a 32-bit target.
uint64_t SizeOf(const Format &f, uint32_t count, uint64_t pieces, uint64_t saved_bytes) {
  // Example: a format 3 journal with one 600-byte range at offset 500 touches sectors 0 to 2,
  // giving 48 + 8 + 3 × 4 + 600 + 4 = 672 bytes.
  return NV_JOURNAL_HEAD_SIZE + static_cast<uint64_t>(count) * f.range_size + pieces * NV_JOURNAL_CRC_SIZE +
         saved_bytes + NV_JOURNAL_CHECKSUM_SIZE;
}

// Returns the offset where the saved bytes begin. Format 2 reads crcs[i] per range, and format 3
// reads crcs as one flat run of every range's pieces in order. Format 1 never reads crcs, which is
// why nv_journal_v1_layout passes null.
size_t Layout(const Format &f, uint8_t *out, const char *label, uint32_t partition_bytes,
              const nv_journal_range *ranges, const uint32_t *crcs, uint32_t count) {
  memcpy(out, f.magic, NV_JOURNAL_MAGIC_LEN);
  // The label field is zeroed first, so a shorter label ends up NUL-padded; a label of 32 bytes or
  // more is cut to 32 with no terminator.
  memset(out + NV_JOURNAL_MAGIC_LEN, 0, NV_JOURNAL_LABEL_LEN);
  memcpy(out + NV_JOURNAL_MAGIC_LEN, label, strnlen(label, NV_JOURNAL_LABEL_LEN));
  nvio::StoreLe32(out + 40, partition_bytes);
  nvio::StoreLe32(out + 44, count);
  uint8_t *entry = out + NV_JOURNAL_HEAD_SIZE;
  uint64_t pieces = 0;
  for (uint32_t i = 0; i < count; ++i, entry += f.range_size) {
    nvio::StoreLe32(entry, ranges[i].offset);
    nvio::StoreLe32(entry + 4, ranges[i].length);
    if (f.check == NewBytes::kPerRange) nvio::StoreLe32(entry + 8, crcs[i]);
    if (f.check == NewBytes::kPerSector) pieces += nv_journal_sectors(ranges[i]);
  }
  for (uint64_t k = 0; k < pieces; ++k, entry += NV_JOURNAL_CRC_SIZE) nvio::StoreLe32(entry, crcs[k]);
  return static_cast<size_t>(entry - out);
}

// The journal checksum of `covered` bytes: the magic of a journal being
// rolled back counts as that of the format `f` it was written in.
uint32_t Checksum(const Format &f, const uint8_t *data, size_t covered) {
  // A journal without the rollback mark is checksummed as it is. With the mark, format f's magic
  // takes the place of the first eight bytes in the CRC, so writing the mark does not invalidate
  // the checksum.
  if (covered < NV_JOURNAL_MAGIC_LEN || memcmp(data, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN) != 0)
    return crc_32_step_block(0, data, covered);
  const uint32_t head = crc_32_step_block(0, reinterpret_cast<const uint8_t *>(f.magic), NV_JOURNAL_MAGIC_LEN);
  return crc_32_step_block(head, data + NV_JOURNAL_MAGIC_LEN, covered - NV_JOURNAL_MAGIC_LEN);
}

// An empty buffer is clear. Otherwise at least eight bytes must be present and all zero, which is
// what a committed update leaves. A shorter non-empty buffer is not clear.
bool Cleared(const uint8_t *data, size_t size) {
  if (size == 0) return true;
  if (size < NV_JOURNAL_MAGIC_LEN) return false;
  for (size_t i = 0; i < NV_JOURNAL_MAGIC_LEN; ++i)
    if (data[i] != 0) return false;
  return true;
}

// Reads `size` bytes (at least a head and a checksum) as a journal of
// format `f`.
int ParseAs(const Format &f, const uint8_t *data, size_t size, bool rolling_back, nv_journal_view *out) {
  memset(out, 0, sizeof *out);
  out->format = f.number;
  out->rolling_back = rolling_back;
  memcpy(out->label, data + NV_JOURNAL_MAGIC_LEN, NV_JOURNAL_LABEL_LEN);
  out->label[NV_JOURNAL_LABEL_LEN] = '\0';
  out->partition_bytes = nvio::LoadLe32(data + 40);
  const uint32_t count = nvio::LoadLe32(data + 44);
  // The count is checked before any table access. With at most 64 ranges of at most 12 bytes,
  // table_end stays at most 816 and cannot overflow.
  if (count == 0 || count > f.max_ranges) return NV_JOURNAL_BAD_RANGES;
  const size_t table_end = NV_JOURNAL_HEAD_SIZE + static_cast<size_t>(count) * f.range_size;
  // The whole range table must lie inside the buffer before any entry is read from it.
  if (size < table_end + NV_JOURNAL_CHECKSUM_SIZE) return NV_JOURNAL_TORN;

  uint64_t saved = 0, pieces = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *entry = data + NV_JOURNAL_HEAD_SIZE + static_cast<size_t>(i) * f.range_size;
    const nv_journal_range r{nvio::LoadLe32(entry), nvio::LoadLe32(entry + 4)};
    // Offset plus length is summed in 64 bits, so a range near 4 GiB cannot wrap past the
    // partition check.
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > out->partition_bytes)
      return NV_JOURNAL_BAD_RANGES;
    out->ranges[i] = r;
    switch (f.check) {
      case NewBytes::kNone: break;
      case NewBytes::kPerRange:
        out->pieces[i] = 1;
        out->piece_crcs[i] = entry + 8;
        break;
      case NewBytes::kPerSector: out->pieces[i] = nv_journal_sectors(r); break;
    }
    saved += r.length;
  }
  out->count = count;
  // Capping the saved total at 64 MiB keeps the size expected by SizeOf within bounds before it is
  // compared.
  if (saved > NV_JOURNAL_MAX_SAVED) return NV_JOURNAL_BAD_RANGES;
  if (f.check == NewBytes::kPerSector)
    for (uint32_t i = 0; i < count; ++i) pieces += out->pieces[i];
  // Requires an exact match, so a truncated journal and one with trailing bytes both count as
  // torn.
  if (size != SizeOf(f, count, pieces, saved)) return NV_JOURNAL_TORN;

  // Only now that the size is known to hold them do the pointers go in.
  const uint8_t *at = data + table_end;
  if (f.check == NewBytes::kPerSector) {
    for (uint32_t i = 0; i < count; ++i) {
      out->piece_crcs[i] = at;
      at += static_cast<size_t>(out->pieces[i]) * NV_JOURNAL_CRC_SIZE;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    out->saved[i] = at;
    at += out->ranges[i].length;
  }
  const size_t covered = size - NV_JOURNAL_CHECKSUM_SIZE;
  out->checksum_stored = nvio::LoadLe32(data + covered);
  // Covers every byte before the last four, counting the rollback mark as the magic of f.
  out->checksum_computed = Checksum(f, data, covered);
  return out->checksum_stored == out->checksum_computed ? NV_JOURNAL_OK : NV_JOURNAL_BAD_CHECKSUM;
}

}  // namespace

extern "C" {

uint32_t nv_journal_sectors(nv_journal_range r) {
  if (r.length == 0) return 0;
  // Example: offset 510, length 4 covers bytes 510 to 513, which lie in sectors 0 and 1, so the
  // result is 2.
  const uint64_t last = (static_cast<uint64_t>(r.offset) + r.length - 1) / NV_JOURNAL_SECTOR_SIZE;
  return static_cast<uint32_t>(last - r.offset / NV_JOURNAL_SECTOR_SIZE + 1);
}

nv_journal_range nv_journal_piece(const nv_journal_view *j, uint32_t i, uint32_t k) {
  const nv_journal_range r = j->ranges[i];
  // Earlier formats check the range as a whole, so any k yields the full range.
  if (j->format != 3) return r;
  // Example: a range at 500 with length 600 yields piece {500,12} for k 0, {512,512} for k 1 and
  // {1024,76} for k 2, each sector clipped to the range.
  const uint64_t sector_start = (static_cast<uint64_t>(r.offset / NV_JOURNAL_SECTOR_SIZE) + k) * NV_JOURNAL_SECTOR_SIZE;
  const uint64_t from = std::max<uint64_t>(sector_start, r.offset);
  const uint64_t to = std::min<uint64_t>(sector_start + NV_JOURNAL_SECTOR_SIZE, static_cast<uint64_t>(r.offset) + r.length);
  return {static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)};
}

uint32_t nv_journal_piece_crc(const nv_journal_view *j, uint32_t i, uint32_t k) {
  // piece_crcs[i] points at the range's run of sector CRCs (format 3) or at the CRC inside its
  // table entry (format 2). k must be below pieces[i].
  return nvio::LoadLe32(j->piece_crcs[i] + static_cast<size_t>(k) * NV_JOURNAL_CRC_SIZE);
}

void nv_journal_sector_crcs(nv_journal_range r, const uint8_t *new_bytes, uint32_t *out) {
  // A throwaway one-range format 3 view lets nv_journal_piece cut r into its sector pieces.
  nv_journal_view one{};
  one.format = 3;
  one.ranges[0] = r;
  const uint32_t n = nv_journal_sectors(r);
  for (uint32_t k = 0; k < n; ++k) {
    const nv_journal_range piece = nv_journal_piece(&one, 0, k);
    // new_bytes starts at r.offset, so each piece lies at its distance from the range start.
    out[k] = crc_32_step_block(0, new_bytes + (piece.offset - r.offset), piece.length);
  }
}

size_t nv_journal_size(const nv_journal_range *ranges, uint32_t count) {
  uint64_t saved = 0, pieces = 0;
  for (uint32_t i = 0; i < count; ++i) {
    saved += ranges[i].length;
    pieces += nv_journal_sectors(ranges[i]);
  }
  return static_cast<size_t>(SizeOf(kV3, count, pieces, saved));
}

size_t nv_journal_v2_size(uint32_t count, uint64_t saved_bytes) {
  return static_cast<size_t>(SizeOf(kV2, count, 0, saved_bytes));
}

size_t nv_journal_v1_size(uint32_t count, uint64_t saved_bytes) {
  return static_cast<size_t>(SizeOf(kV1, count, 0, saved_bytes));
}

size_t nv_journal_max_size(void) {
  // Each range touches at most two sectors more than its length fills.
  const uint64_t most_pieces = NV_JOURNAL_MAX_SAVED / NV_JOURNAL_SECTOR_SIZE + 2u * NV_JOURNAL_MAX_RANGES;
  // Format 1 is left out: with 8-byte ranges, at most 8 of them and no CRCs, it is never the
  // largest.
  return static_cast<size_t>(std::max(SizeOf(kV3, NV_JOURNAL_MAX_RANGES, most_pieces, NV_JOURNAL_MAX_SAVED),
                                      SizeOf(kV2, NV_JOURNAL_MAX_RANGES, 0, NV_JOURNAL_MAX_SAVED)));
}

int nv_journal_parse(const uint8_t *data, size_t size, nv_journal_view *out) {
  if (out == nullptr) return NV_JOURNAL_TORN;
  memset(out, 0, sizeof *out);
  // Clearing is tested before length, so a zero-length buffer or a zeroed magic reads as clear,
  // not torn.
  if (data != nullptr && Cleared(data, size)) return NV_JOURNAL_CLEAR;
  if (data == nullptr || size < NV_JOURNAL_HEAD_SIZE + NV_JOURNAL_CHECKSUM_SIZE) return NV_JOURNAL_TORN;
  for (const Format *f : kFormats)
    if (memcmp(data, f->magic, NV_JOURNAL_MAGIC_LEN) == 0) return ParseAs(*f, data, size, false, out);
  // A buffer that carries none of the known magics nor the rollback mark counts as torn.
  if (memcmp(data, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN) != 0) return NV_JOURNAL_TORN;
  // The mark replaced the magic of a journal of format 3 or, written by the
  // previous release, 2: the one whose layout and checksum hold is it. When
  // neither does, the verdict is that of the current format.
  const int as_v3 = ParseAs(kV3, data, size, true, out);
  if (as_v3 == NV_JOURNAL_OK) return as_v3;
  nv_journal_view v2;
  // Format 2 is tried only after format 3 fails, and into its own view, so a failed attempt leaves
  // out holding the format 3 result.
  if (ParseAs(kV2, data, size, true, &v2) == NV_JOURNAL_OK) {
    *out = v2;
    return NV_JOURNAL_OK;
  }
  return as_v3;
}

size_t nv_journal_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                         const nv_journal_range *ranges, uint32_t count, const uint32_t *sector_crc) {
  return Layout(kV3, out, label, partition_bytes, ranges, sector_crc, count);
}

size_t nv_journal_v2_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, const uint32_t *new_crc, uint32_t count) {
  return Layout(kV2, out, label, partition_bytes, ranges, new_crc, count);
}

size_t nv_journal_v1_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, uint32_t count) {
  return Layout(kV1, out, label, partition_bytes, ranges, nullptr, count);
}

void nv_journal_seal(uint8_t *journal, size_t size) {
  // size must be at least the 4 checksum bytes, since covered is computed unsigned.
  const size_t covered = size - NV_JOURNAL_CHECKSUM_SIZE;
  // Always sealed with format 3's magic, so a journal carrying the rollback mark is sealed as if
  // its magic were "NVBKJRN3".
  nvio::StoreLe32(journal + covered, Checksum(kV3, journal, covered));
}

const char *nv_journal_verdict_name(int verdict) {
  switch (verdict) {
    case NV_JOURNAL_OK: return "ok";
    case NV_JOURNAL_TORN: return "torn";
    case NV_JOURNAL_BAD_RANGES: return "bad ranges";
    case NV_JOURNAL_BAD_CHECKSUM: return "bad checksum";
    case NV_JOURNAL_CLEAR: return "clear";
    default: return "unknown";
  }
}

}  // extern "C"
