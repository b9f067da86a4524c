// The inspector's report of a rollback journal, in text or JSON: which
// partition it belongs to, the ranges it saved and whether a recovery would
// trust it, and for the current format how many sectors of each range have
// a checksum of their new bytes.
#include <cstdint>
#include <cstring>
#include <fstream>

#include "report.h"
#include "store/nv_journal.h"

namespace nvbk_inspect {

bool ReadJournalFile(const char *path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  char magic[NV_JOURNAL_MAGIC_LEN] = {};
  if (!in.read(magic, sizeof magic)) return false;
  bool known = false;
  for (const char *m : {NV_JOURNAL_MAGIC, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_V2_MAGIC, NV_JOURNAL_V1_MAGIC})
    known = known || std::memcmp(magic, m, sizeof magic) == 0;
  if (!known) return false;
  // Up to one byte more than the largest journal, so that a longer file reads as torn.
  const size_t limit = nv_journal_max_size();
  in.seekg(0);
  bytes->resize(limit + 1);
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  bytes->resize(static_cast<size_t>(in.gcount()));
  return true;
}

bool PrintJournalReport(FILE *out, const std::string &path, const std::string &bytes, bool json) {
  nv_journal_view j;
  const int verdict = nv_journal_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &j);
  const bool checksummed = verdict == NV_JOURNAL_OK || verdict == NV_JOURNAL_BAD_CHECKSUM;
  uint64_t saved = 0;
  for (uint32_t i = 0; i < j.count; ++i) saved += j.ranges[i].length;
  if (json) {
    std::fprintf(out, "{\"journal\": %s, \"format\": %d, \"partition\": %s, \"partition_bytes\": %u, \"ranges\": [",
                 JsonString(path).c_str(), j.format, JsonString(j.label).c_str(), j.partition_bytes);
    for (uint32_t i = 0; i < j.count; ++i) {
      std::fprintf(out, "%s{\"offset\": %u, \"length\": %u", i > 0 ? ", " : "", j.ranges[i].offset,
                   j.ranges[i].length);
      if (j.format == 3) std::fprintf(out, ", \"sectors\": %u", j.pieces[i]);
      std::fprintf(out, "}");
    }
    std::fprintf(out, "], \"saved_bytes\": %llu, ", static_cast<unsigned long long>(saved));
    if (checksummed)
      std::fprintf(out, "\"checksum_stored\": %u, \"checksum_computed\": %u, ", j.checksum_stored,
                   j.checksum_computed);
    std::fprintf(out, "\"verdict\": \"%s\"}\n", nv_journal_verdict_name(verdict));
  } else {
    std::fprintf(out, "journal: %s (%zu bytes)\n", path.c_str(), bytes.size());
    if (j.format != 0) std::fprintf(out, "format: %d%s\n", j.format, j.rolling_back ? ", rollback begun" : "");
    std::fprintf(out, "partition: %s, %u bytes\n", j.label, j.partition_bytes);
    std::fprintf(out, "ranges: %u, %llu bytes saved\n", j.count, static_cast<unsigned long long>(saved));
    for (uint32_t i = 0; i < j.count; ++i) {
      std::fprintf(out, "  0x%08x +0x%x", j.ranges[i].offset, j.ranges[i].length);
      if (j.format == 3) std::fprintf(out, " (%u sector%s checked)", j.pieces[i], j.pieces[i] == 1 ? "" : "s");
      std::fprintf(out, "\n");
    }
    if (checksummed) std::fprintf(out, "checksum: 0x%08x stored, 0x%08x computed\n", j.checksum_stored, j.checksum_computed);
    std::fprintf(out, "verdict: %s (%s)\n", nv_journal_verdict_name(verdict),
                 verdict == NV_JOURNAL_OK ? "the next start rolls the partition back"
                                          : "the next start deletes it; the partition was not touched");
  }
  return verdict == NV_JOURNAL_OK;
}

}  // namespace nvbk_inspect
