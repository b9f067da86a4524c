// nvbk-inspect diff A B [--json] [--bytes] [--apply-journal J]: what changed
// between two containers, item by item. Exit status 0 when the items are the
// same, 1 when they differ, 2 when a side cannot be read or is not a
// container (or the command line is wrong). Reads only: a journal is laid
// over B in memory, as the next start of nvbkd would roll B back with it.
#include <cstring>
#include <string>
#include <vector>

#include "container_diff.h"
#include "diff_report.h"
#include "report.h"
#include "store/nv_journal.h"

namespace nvbk_inspect {
namespace {

constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kCannotCompare = 2;

int DiffUsage() {
  std::fprintf(stderr,
               "usage: nvbk-inspect diff A B [--json] [--bytes] [--apply-journal J]\n"
               "  Compares two backup partition images or NV dump files item by item (records\n"
               "  matched by item id): items only in A, only in B, or changed (first differing\n"
               "  byte), the header fields that differ and both CRC verdicts. --bytes shows\n"
               "  whole payloads; --apply-journal compares B as the rollback journal J would\n"
               "  leave it (in memory; nothing is written).\n"
               "  Exit status: 0 same items, 1 items differ, 2 a file unreadable or no container.\n");
  return kCannotCompare;
}

// Lays the saved ranges of the journal at `journal_path` over `image`, as a
// rollback writes them, and names the journal's partition in `label`.
// `bytes` receives the journal and must outlive the image.
bool ApplyJournal(const char *journal_path, ContainerImage *image, std::string *bytes, std::string *label,
                  std::string *error) {
  if (!ReadJournalFile(journal_path, bytes)) {
    *error = std::string(journal_path) + ": not a rollback journal (or unreadable)";
    return false;
  }
  nv_journal_view j;
  const int verdict = nv_journal_parse(reinterpret_cast<const uint8_t *>(bytes->data()), bytes->size(), &j);
  if (verdict != NV_JOURNAL_OK) {
    *error = std::string(journal_path) + ": journal " + nv_journal_verdict_name(verdict) +
             ": the next start of nvbkd deletes it without applying it";
    return false;
  }
  if (j.partition_bytes != image->size()) {
    *error = std::string(journal_path) + ": the journal is for a partition of " + std::to_string(j.partition_bytes) +
             " bytes, " + image->path() + " has " + std::to_string(image->size());
    return false;
  }
  for (uint32_t i = 0; i < j.count; ++i) image->Overlay(j.ranges[i].offset, j.saved[i], j.ranges[i].length);
  char name[NV_PARTITION_NAME_LEN];
  std::memcpy(name, j.label, sizeof name);
  *label = PrintableName(name);
  return true;
}

// Opens one side of the diff: a container with a sane header, perhaps with
// a journal laid over it.
bool OpenSide(const char *label, const char *path, const char *journal_path, std::string *journal_bytes,
              Inspection *ins, std::vector<std::string> *warnings, std::string *error) {
  std::string ignored;
  if (ReadJournalFile(path, &ignored)) {
    *error = std::string(path) + ": a rollback journal, not a container (--apply-journal lays one over B)";
    return false;
  }
  auto image = std::make_shared<ContainerImage>();
  if (!image->Open(path, error)) return false;
  std::string journal_label;
  if (journal_path != nullptr && !ApplyJournal(journal_path, image.get(), journal_bytes, &journal_label, error))
    return false;
  if (!InspectImage(std::move(image), ins, error)) return false;
  const nv_partition_header &h = ins->header;
  if (journal_path != nullptr && journal_label != PrintableName(h.name))
    warnings->push_back(std::string("the journal belongs to ") + journal_label + ", the header of " + label +
                        " names " + PrintableName(h.name));
  if (!ins->header_sane) {
    char why[200];
    std::snprintf(why, sizeof why,
                  ": not a container: its header's %d records of %d bytes from offset 0x%x do not fit in %llu bytes",
                  h.number, h.size, static_cast<unsigned>(h.start_offset),
                  static_cast<unsigned long long>(ins->file_size));
    *error = path + std::string(why);
    return false;
  }
  if (!ins->crc_pass) {
    char why[120];
    std::snprintf(why, sizeof why, " fails its CRC check (stored 0x%04x): compared anyway, its bytes may be damaged",
                  ins->stored_crc);
    warnings->push_back(label + std::string(why));
  }
  return true;
}

}  // namespace

int RunDiff(int argc, char **argv) {
  const char *paths[2] = {nullptr, nullptr};
  const char *journal = nullptr;
  bool json = false;
  bool whole = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--bytes") == 0) {
      whole = true;
    } else if (std::strcmp(argv[i], "--apply-journal") == 0 && i + 1 < argc && journal == nullptr) {
      journal = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      DiffUsage();
      return kSame;
    } else if (argv[i][0] == '-' || paths[1] != nullptr) {
      return DiffUsage();
    } else {
      paths[paths[0] == nullptr ? 0 : 1] = argv[i];
    }
  }
  if (paths[1] == nullptr) return DiffUsage();

  Inspection ins[2];
  std::string journal_bytes;
  std::vector<std::string> warnings;
  const char *labels[2] = {"A", "B"};
  for (int side = 0; side < 2; ++side) {
    std::string error;
    if (!OpenSide(labels[side], paths[side], side == 1 ? journal : nullptr, &journal_bytes, &ins[side], &warnings,
                  &error)) {
      if (json) PrintJsonError(stdout, paths[side], error);
      std::fprintf(stderr, "nvbk-inspect: cannot compare %s: %s\n", labels[side], error.c_str());
      return kCannotCompare;
    }
  }

  const DiffSide a{&ins[0], ""};
  const DiffSide b{&ins[1], journal != nullptr ? journal : ""};
  auto report = json ? MakeJsonDiffReport(stdout, whole) : MakeTextDiffReport(stdout, whole);
  report->Begin(a, b, warnings);
  DiffCounts counts;
  std::string error;
  const bool compared = DiffItems(ins[0], ins[1], [&report](const ItemDiff &d) { report->Item(d); }, &counts, &error);
  report->End(a, b, counts, DiffHeaders(ins[0].header, ins[1].header), compared ? "" : error);
  if (!compared) {
    std::fprintf(stderr, "nvbk-inspect: %s\n", error.c_str());
    return kCannotCompare;
  }
  return counts.differ() ? kDiffer : kSame;
}

}  // namespace nvbk_inspect
