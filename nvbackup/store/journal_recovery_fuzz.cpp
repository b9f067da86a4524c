// Fuzz target: recovery at start-up from a journal left next to a backup
// partition, as a cut update, a reflash or a torn journal leave them.
//
// The input makes a partition of a few sectors and a journal of any format
// for a few ranges of it: their saved (old) bytes, the new bytes an update
// writes over them, and what each range of the partition holds when the
// journal is found: the old bytes, the new ones, bytes of neither (another
// partition image), or each device sector of the range old or new as a power
// cut in the middle of its write leaves it. The journal may carry the
// rollback mark, another label or partition length, or be torn or altered
// after its checksum.
//
// Checks what recovery promises: bytes outside the ranges never change; a
// journal that cannot be trusted, or that belongs to another partition or
// image, leaves the partition as it was. A journal of this partition matches
// it when every piece it checks holds its old or its new bytes: a sector of
// a range in the current format, a whole range in the previous one. Then
// every range ends old (rolled back) or, when all were new, the partition
// stays as it was; when it does not match, the partition is untouched. A
// journal of the first format, or one whose rollback has begun, is rolled
// back whatever the ranges hold.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "store/crc.h"
#include "store/nv_journal.h"
#include "store/nv_types.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

using qiro::fuzz::FuzzInput;
using qiro::fuzz::MemFile;

constexpr uint32_t kMaxSectors = 8;
constexpr uint32_t kMaxRanges = 4;

enum RangeHolds : uint8_t { kOld, kNew, kNeither, kSectorMix };

struct Range {
  nv_journal_range at;
  std::vector<uint8_t> old_bytes, new_bytes;
  RangeHolds holds;
  uint8_t new_sectors;  // kSectorMix: the k-th sector of the range is new when bit k % 6 is set
};

// The device sectors' pieces of a range, as offsets into it: [from, to).
std::vector<std::pair<uint32_t, uint32_t>> SectorPieces(const nv_journal_range &r) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t at = r.offset; at < r.offset + r.length;) {
    const uint32_t end = std::min((at / SECTOR_SIZE + 1) * SECTOR_SIZE, r.offset + r.length);
    out.push_back({at - r.offset, end - r.offset});
    at = end;
  }
  return out;
}

std::vector<uint8_t> Image(int fd, uint32_t bytes) {
  std::vector<uint8_t> out(bytes);
  if (pread(fd, out.data(), bytes, 0) != static_cast<ssize_t>(bytes)) std::abort();
  return out;
}

bool Holds(const std::vector<uint8_t> &image, const Range &r, const std::vector<uint8_t> &bytes, uint32_t from = 0,
           uint32_t to = UINT32_MAX) {
  to = std::min(to, r.at.length);
  return std::memcmp(image.data() + r.at.offset + from, bytes.data() + from, to - from) == 0;
}

[[noreturn]] void Violated(const char *what) {
  std::fprintf(stderr, "journal recovery: %s\n", what);
  std::abort();
}

std::string JournalPath(const char *label) {
  return qiro::fuzz::EnterSysroot() + "/persist/" + label + NV_JOURNAL_SUFFIX;
}

void Plant(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  const int format = flags & 1 ? 1 : flags & 0x40 ? 2 : 3;
  const bool v1 = format == 1;
  const bool rolling_back = !v1 && (flags & 2);
  const bool other_label = flags & 4;
  const bool other_length = flags & 8;
  const uint8_t damage = (flags >> 4) & 3;  // 0 none, 1 torn, 2 a byte changed, 3 a byte changed and resealed
  const uint32_t sectors = in.Range(1, kMaxSectors);
  const uint32_t bytes = sectors * SECTOR_SIZE;

  // Ranges in order, apart, inside the partition.
  std::vector<Range> ranges;
  uint32_t at = 0;
  const uint32_t count = in.Range(1, v1 ? std::min<uint32_t>(NV_JOURNAL_V1_MAX_RANGES, kMaxRanges) : kMaxRanges);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t gap = in.Range(0, 600), length = in.Range(1, 1024);
    if (at + gap >= bytes) break;
    Range r;
    r.at.offset = at + gap;
    r.at.length = std::min(length, bytes - r.at.offset);
    at = r.at.offset + r.at.length;
    const uint8_t holds = in.U8();
    r.holds = static_cast<RangeHolds>(holds & 3);
    r.new_sectors = static_cast<uint8_t>(holds >> 2);
    ranges.push_back(r);
  }
  // The partition before the update, and the update's new bytes.
  const std::vector<uint8_t> fill = in.Bytes(in.Range(0, 64));
  std::vector<uint8_t> before(bytes);
  for (uint32_t i = 0; i < bytes; ++i) before[i] = fill.empty() ? 0 : static_cast<uint8_t>(fill[i % fill.size()] + i / fill.size());
  const uint8_t new_seed = in.U8();
  for (size_t k = 0; k < ranges.size(); ++k) {
    Range &r = ranges[k];
    r.old_bytes.assign(before.begin() + r.at.offset, before.begin() + r.at.offset + r.at.length);
    r.new_bytes = r.old_bytes;
    // New bytes that differ in a few places, or everywhere.
    for (uint32_t i = 0; i < r.at.length; ++i)
      if (new_seed & 1 || i % (1 + new_seed % 97) == 0) r.new_bytes[i] = static_cast<uint8_t>(r.new_bytes[i] ^ (new_seed | 1));
  }

  // The journal, made as an update makes it before its first write.
  std::vector<nv_journal_range> table;
  std::vector<uint32_t> crcs;  // per sector (format 3) or per range (format 2)
  uint64_t saved = 0;
  for (const Range &r : ranges) {
    table.push_back(r.at);
    if (format == 3) {
      crcs.resize(crcs.size() + nv_journal_sectors(r.at));
      nv_journal_sector_crcs(r.at, r.new_bytes.data(), crcs.data() + crcs.size() - nv_journal_sectors(r.at));
    } else {
      crcs.push_back(crc_32_step_block(0, r.new_bytes.data(), r.new_bytes.size()));
    }
    saved += r.at.length;
  }
  const char *label = other_label ? QIRO_STA_NVBK : QIRO_DYC_NVBK;
  const uint32_t recorded_bytes = other_length ? bytes + SECTOR_SIZE : bytes;
  const uint32_t n = static_cast<uint32_t>(table.size());
  std::vector<uint8_t> journal;
  if (!ranges.empty()) {
    journal.resize(format == 3 ? nv_journal_size(table.data(), n)
                   : format == 2 ? nv_journal_v2_size(n, saved)
                                 : nv_journal_v1_size(n, saved));
    size_t pos = format == 3 ? nv_journal_layout(journal.data(), label, recorded_bytes, table.data(), n, crcs.data())
                 : format == 2 ? nv_journal_v2_layout(journal.data(), label, recorded_bytes, table.data(), crcs.data(), n)
                               : nv_journal_v1_layout(journal.data(), label, recorded_bytes, table.data(), n);
    for (const Range &r : ranges) {
      std::memcpy(journal.data() + pos, r.old_bytes.data(), r.at.length);
      pos += r.at.length;
    }
    nv_journal_seal(journal.data(), journal.size());
    if (rolling_back) std::memcpy(journal.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
  }
  bool trusted = !journal.empty();
  const bool altered = damage == 3 && !journal.empty();
  if (damage == 1 && !journal.empty()) {
    journal.resize(in.Range(0, static_cast<uint32_t>(journal.size() - 1)));
    trusted = false;
  } else if (damage >= 2 && !journal.empty()) {
    const uint32_t where = in.Range(0, static_cast<uint32_t>(journal.size() - 1));
    journal[where] = static_cast<uint8_t>(journal[where] ^ (in.U8() | 1));
    if (damage == 3) {
      // Trusted again, but what it says is no longer what was made: only
      // the first checks below still hold.
      if (rolling_back) std::memcpy(journal.data(), format == 3 ? NV_JOURNAL_MAGIC : NV_JOURNAL_V2_MAGIC, NV_JOURNAL_MAGIC_LEN);
      nv_journal_seal(journal.data(), journal.size());
      if (rolling_back) std::memcpy(journal.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
    }
    trusted = false;
  }

  // The partition as the journal finds it.
  std::vector<uint8_t> found = before;
  for (const Range &r : ranges) {
    uint8_t *p = found.data() + r.at.offset;
    switch (r.holds) {
      case kOld: break;
      case kNew: std::memcpy(p, r.new_bytes.data(), r.at.length); break;
      case kNeither:
        for (uint32_t i = 0; i < r.at.length; ++i) p[i] = static_cast<uint8_t>(~r.new_bytes[i] ^ r.old_bytes[i] ^ 0x5A);
        break;
      case kSectorMix: {
        const auto pieces = SectorPieces(r.at);
        for (size_t k = 0; k < pieces.size(); ++k)
          if (r.new_sectors >> (k % 6) & 1)
            std::memcpy(p + pieces[k].first, r.new_bytes.data() + pieces[k].first, pieces[k].second - pieces[k].first);
        break;
      }
    }
  }

  MemFile part(found.data(), bytes);
  part_lookup_table[0].fd = part.fd();
  part_lookup_table[0].size = sectors;
  part_lookup_table[1].fd = -1;
  const std::string path = JournalPath(QIRO_DYC_NVBK);
  if (!journal.empty()) Plant(path, journal);

  const int rolled = nv_recover_partitions();
  const std::vector<uint8_t> after = Image(part.fd(), bytes);

  // Outside the ranges nothing ever changes (an altered journal may name
  // other ranges).
  for (uint32_t i = 0, k = 0; i < bytes && !altered; ++i) {
    while (k < ranges.size() && i >= ranges[k].at.offset + ranges[k].at.length) ++k;
    const bool inside = k < ranges.size() && i >= ranges[k].at.offset;
    if (!inside && after[i] != found[i]) Violated("a byte outside the journal's ranges changed");
  }
  if (!altered) {
    // The journal matches when each piece it checks is old or new: every
    // sector's piece of a range in the current format, every whole range in
    // the previous one.
    bool all_new = true, matched = true, each_whole_after = true, all_old_after = true;
    for (const Range &r : ranges) {
      const auto pieces = format == 3 ? SectorPieces(r.at)
                                      : std::vector<std::pair<uint32_t, uint32_t>>{{0, r.at.length}};
      for (const auto &[from, to] : pieces) {
        const bool is_new = Holds(found, r, r.new_bytes, from, to), is_old = Holds(found, r, r.old_bytes, from, to);
        all_new = all_new && is_new;
        matched = matched && (is_new || is_old);
      }
      const bool old_after = Holds(after, r, r.old_bytes);
      each_whole_after = each_whole_after && (old_after || Holds(after, r, r.new_bytes));
      all_old_after = all_old_after && old_after;
    }
    const bool ours = trusted && !other_label && !other_length;
    if (!ours && after != found) Violated("a journal that is not the partition's changed it");
    if (ours && (v1 || rolling_back)) {
      // A journal of the first format tells no new bytes, and a rollback
      // that has begun goes to its end.
      if (!all_old_after) Violated("a rollback left a range that is not old");
    } else if (ours && matched) {
      if (!each_whole_after) Violated("a matched journal left a range neither old nor new");
      if (all_new && after != found) Violated("a committed update was rolled back");
      if (!all_new && !all_old_after) Violated("an interrupted update was not rolled back whole");
      if (!all_new && rolled != 1) Violated("a rollback was not counted");
    } else if (ours && after != found) {
      Violated("a journal of another image changed the partition");
    }
  }
  if (rolled < 0 || rolled > 1) Violated("more rollbacks than partitions");

  std::remove(path.c_str());
  std::remove((path + ".foreign").c_str());
  part_lookup_table[0].fd = -1;
  part_lookup_table[0].size = NV_PARTITION_EXPECTED_SECTORS;
  return 0;
}
