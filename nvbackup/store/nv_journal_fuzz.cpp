// Fuzz target: the rollback journal reader over raw bytes, as the update
// seam reads a journal file left by a cut update.
//
// Input: one flag byte, then the journal. With the flag's low bit set the
// last four bytes are resealed with the journal checksum first, so that the
// fuzzer reaches what lies past the checksum verdict. Checks the reader's
// promises: a journal it trusts, of any format, has its exact size, 1 to
// the format's most ranges inside the partition, saved bytes and checksums
// of new bytes inside the input, pieces that tile each range one sector at a
// time, and comes out the same when written again by the journal writer
// (but for what its label field holds after the name); a resealed journal
// never fails on its checksum.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/nv_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool reseal = (data[0] & 1) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (reseal && bytes.size() >= NV_JOURNAL_MAGIC_LEN + NV_JOURNAL_CHECKSUM_SIZE)
    nv_journal_seal(bytes.data(), bytes.size());

  nv_journal_view view;
  const int verdict = nv_journal_parse(bytes.data(), bytes.size(), &view);
  if (verdict < NV_JOURNAL_OK || verdict > NV_JOURNAL_CLEAR) std::abort();
  if (nv_journal_verdict_name(verdict) == nullptr) std::abort();
  if (reseal && verdict == NV_JOURNAL_BAD_CHECKSUM) std::abort();
  if (verdict != NV_JOURNAL_OK) return 0;

  const int format = view.format;
  if (format < 1 || format > 3) std::abort();
  if (view.count < 1 || view.count > (format == 1 ? NV_JOURNAL_V1_MAX_RANGES : NV_JOURNAL_MAX_RANGES)) std::abort();
  uint64_t saved = 0;
  std::vector<uint32_t> crcs;  // the checks of the new bytes, as the writer takes them
  for (uint32_t i = 0; i < view.count; ++i) {
    const nv_journal_range &r = view.ranges[i];
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > view.partition_bytes) std::abort();
    if (view.saved[i] < bytes.data() || view.saved[i] + r.length > bytes.data() + bytes.size()) std::abort();
    if (view.pieces[i] != (format == 3 ? nv_journal_sectors(r) : format == 2 ? 1u : 0u)) std::abort();
    // The pieces tile the range, each inside one sector.
    uint64_t next = r.offset;
    for (uint32_t k = 0; k < view.pieces[i]; ++k) {
      const nv_journal_range piece = nv_journal_piece(&view, i, k);
      if (piece.offset != next || piece.length == 0) std::abort();
      if (format == 3 && piece.offset / NV_JOURNAL_SECTOR_SIZE != (piece.offset + piece.length - 1) / NV_JOURNAL_SECTOR_SIZE)
        std::abort();
      if (view.piece_crcs[i] < bytes.data() || view.piece_crcs[i] + NV_JOURNAL_CRC_SIZE * (k + 1) > bytes.data() + bytes.size())
        std::abort();
      crcs.push_back(nv_journal_piece_crc(&view, i, k));
      next += piece.length;
    }
    if (view.pieces[i] > 0 && next != static_cast<uint64_t>(r.offset) + r.length) std::abort();
    saved += r.length;
  }
  const size_t expected = format == 3 ? nv_journal_size(view.ranges, view.count)
                          : format == 2 ? nv_journal_v2_size(view.count, saved)
                                        : nv_journal_v1_size(view.count, saved);
  if (expected != bytes.size()) std::abort();

  // Written again from what was read, the journal is byte for byte the same.
  std::vector<uint8_t> again(bytes.size());
  size_t at = format == 3 ? nv_journal_layout(again.data(), view.label, view.partition_bytes, view.ranges, view.count,
                                              crcs.data())
              : format == 2 ? nv_journal_v2_layout(again.data(), view.label, view.partition_bytes, view.ranges,
                                                   crcs.data(), view.count)
                            : nv_journal_v1_layout(again.data(), view.label, view.partition_bytes, view.ranges,
                                                   view.count);
  for (uint32_t i = 0; i < view.count; ++i) {
    if (at > again.size() || view.ranges[i].length > again.size() - at) std::abort();
    std::memcpy(again.data() + at, view.saved[i], view.ranges[i].length);
    at += view.ranges[i].length;
  }
  // The label field may hold anything after its NUL: the reader keeps the
  // name only.
  std::memcpy(again.data() + NV_JOURNAL_MAGIC_LEN, bytes.data() + NV_JOURNAL_MAGIC_LEN, NV_JOURNAL_LABEL_LEN);
  nv_journal_seal(again.data(), again.size());
  // A mark of rollback replaces the magic of the journal it was.
  if (view.rolling_back) std::memcpy(again.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
  if (again != bytes) std::abort();
  return 0;
}
