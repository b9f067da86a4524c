// Fuzz target: recovery at start-up from a journal left next to a backup
// partition, as a cut update, a reflash or a torn journal leave them.
//
// The input makes a partition of a few sectors and a journal of either
// format for a few ranges of it: their saved (old) bytes, the new bytes an
// update writes over them, and what each range of the partition holds when
// the journal is found: the old bytes, the new ones, bytes of neither
// (another partition image), or the first half new and the rest old. The journal may carry the
// rollback mark, another label or partition length, or be torn or altered
// after its checksum.
//
// Checks what recovery promises: bytes outside the ranges never change; a
// journal that cannot be trusted, or that belongs to another partition or
// image, leaves the partition as it was; a journal of this partition whose
// ranges each hold their old or new bytes leaves every range old (rolled
// back) or, when all were new, the partition as it was. A range that holds
// neither, a half-written one included, cannot be told from another image:
// the journal then leaves the partition alone.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

enum RangeHolds : uint8_t { kOld, kNew, kNeither, kHalfEach };

struct Range {
  nv_journal_range at;
  std::vector<uint8_t> old_bytes, new_bytes;
};

std::vector<uint8_t> Image(int fd, uint32_t bytes) {
  std::vector<uint8_t> out(bytes);
  if (pread(fd, out.data(), bytes, 0) != static_cast<ssize_t>(bytes)) std::abort();
  return out;
}

bool Holds(const std::vector<uint8_t> &image, const Range &r, const std::vector<uint8_t> &bytes) {
  return std::memcmp(image.data() + r.at.offset, bytes.data(), r.at.length) == 0;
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
  const bool v1 = flags & 1;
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
  std::vector<RangeHolds> holds;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t gap = in.Range(0, 600), length = in.Range(1, 1024);
    if (at + gap >= bytes) break;
    Range r;
    r.at.offset = at + gap;
    r.at.length = std::min(length, bytes - r.at.offset);
    at = r.at.offset + r.at.length;
    holds.push_back(static_cast<RangeHolds>(in.U8() & 3));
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
  std::vector<uint32_t> new_crc;
  uint64_t saved = 0;
  for (const Range &r : ranges) {
    table.push_back(r.at);
    new_crc.push_back(crc_32_step_block(0, r.new_bytes.data(), r.new_bytes.size()));
    saved += r.at.length;
  }
  const char *label = other_label ? QIRO_STA_NVBK : QIRO_DYC_NVBK;
  const uint32_t recorded_bytes = other_length ? bytes + SECTOR_SIZE : bytes;
  std::vector<uint8_t> journal;
  if (!ranges.empty()) {
    journal.resize(v1 ? nv_journal_v1_size(table.size(), saved) : nv_journal_size(table.size(), saved));
    size_t pos = v1 ? nv_journal_v1_layout(journal.data(), label, recorded_bytes, table.data(), table.size())
                    : nv_journal_layout(journal.data(), label, recorded_bytes, table.data(), new_crc.data(),
                                        table.size());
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
      if (rolling_back) std::memcpy(journal.data(), NV_JOURNAL_MAGIC, NV_JOURNAL_MAGIC_LEN);
      nv_journal_seal(journal.data(), journal.size());
      if (rolling_back) std::memcpy(journal.data(), NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN);
    }
    trusted = false;
  }

  // The partition as the journal finds it.
  std::vector<uint8_t> found = before;
  for (size_t k = 0; k < ranges.size(); ++k) {
    const Range &r = ranges[k];
    uint8_t *p = found.data() + r.at.offset;
    switch (holds[k]) {
      case kOld: break;
      case kNew: std::memcpy(p, r.new_bytes.data(), r.at.length); break;
      case kNeither:
        for (uint32_t i = 0; i < r.at.length; ++i) p[i] = static_cast<uint8_t>(~r.new_bytes[i] ^ r.old_bytes[i] ^ 0x5A);
        break;
      case kHalfEach: std::memcpy(p, r.new_bytes.data(), r.at.length / 2); break;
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
    bool all_new = true, matched = true, all_old_after = true;
    for (const Range &r : ranges) {
      const bool is_new = Holds(found, r, r.new_bytes), is_old = Holds(found, r, r.old_bytes);
      all_new = all_new && is_new;
      matched = matched && (is_new || is_old);
      all_old_after = all_old_after && Holds(after, r, r.old_bytes);
    }
    const bool ours = trusted && !other_label && !other_length;
    if (!ours && after != found) Violated("a journal that is not the partition's changed it");
    if (ours && (v1 || rolling_back)) {
      // Neither format tells the new bytes: the rollback goes to its end.
      if (!all_old_after) Violated("a rollback left a range that is not old");
    } else if (ours && matched && !all_new) {
      if (!all_old_after) Violated("an interrupted update was not rolled back whole");
      if (rolled != 1) Violated("a rollback was not counted");
    } else if (ours && after != found) {
      Violated(all_new ? "a committed update was rolled back" : "a journal of another image changed the partition");
    }
  }
  if (rolled < 0 || rolled > 1) Violated("more rollbacks than partitions");

  std::remove(path.c_str());
  std::remove((path + ".foreign").c_str());
  part_lookup_table[0].fd = -1;
  part_lookup_table[0].size = NV_PARTITION_EXPECTED_SECTORS;
  return 0;
}
