// Fuzz target: the rollback journal reader over raw bytes, as the update
// seam reads a journal file left by a cut update.
//
// Input: one flag byte, then the journal. With the flag's low bit set the
// last four bytes are resealed with the journal checksum first, so that the
// fuzzer reaches what lies past the checksum verdict. Checks the reader's
// promises: a journal it trusts, of either format, has its exact size, 1 to
// the format's most ranges inside the partition, saved bytes inside the
// input, and comes out the same when written again by the journal writer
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

  const bool v1 = view.format == 1;
  if (view.format != 1 && view.format != 2) std::abort();
  if (view.count < 1 || view.count > (v1 ? NV_JOURNAL_V1_MAX_RANGES : NV_JOURNAL_MAX_RANGES)) std::abort();
  uint64_t saved = 0;
  for (uint32_t i = 0; i < view.count; ++i) {
    const nv_journal_range &r = view.ranges[i];
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > view.partition_bytes) std::abort();
    if (view.saved[i] < bytes.data() || view.saved[i] + r.length > bytes.data() + bytes.size()) std::abort();
    saved += r.length;
  }
  if ((v1 ? nv_journal_v1_size(view.count, saved) : nv_journal_size(view.count, saved)) != bytes.size())
    std::abort();

  // Written again from what was read, the journal is byte for byte the same.
  std::vector<uint8_t> again(bytes.size());
  size_t at = v1 ? nv_journal_v1_layout(again.data(), view.label, view.partition_bytes, view.ranges, view.count)
                 : nv_journal_layout(again.data(), view.label, view.partition_bytes, view.ranges, view.new_crc,
                                     view.count);
  for (uint32_t i = 0; i < view.count; ++i) {
    if (at > again.size() || view.ranges[i].length > again.size() - at) std::abort();
    std::memcpy(again.data() + at, view.saved[i], view.ranges[i].length);
    at += view.ranges[i].length;
  }
  if (view.rolling_back) std::memcpy(again.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
  // The label field may hold anything after its NUL: the reader keeps the
  // name only.
  std::memcpy(again.data() + NV_JOURNAL_MAGIC_LEN, bytes.data() + NV_JOURNAL_MAGIC_LEN, NV_JOURNAL_LABEL_LEN);
  nv_journal_seal(again.data(), again.size());
  if (again != bytes) std::abort();
  return 0;
}
