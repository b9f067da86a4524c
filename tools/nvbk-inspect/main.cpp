// nvbk-inspect FILE [--json] [--records]: looks at a backup partition image, a
// dump file or a rollback journal without a handset. Exit status 0 for a
// valid container or a journal that would be rolled back, 1 for a container
// that fails its CRC or whose header is not sane or a journal that would be
// discarded, 2 for a file that cannot be read (or a wrong command line).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "report.h"
#include "store/nv_journal.h"

namespace {

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kUnreadable = 2;

int Usage() {
  std::fprintf(stderr,
               "usage: nvbk-inspect FILE [--json] [--records]\n"
               "  Prints the header, CRC verdict and record count of a backup partition\n"
               "  image or NV dump file; --records adds one line per record. Of a rollback\n"
               "  journal (/persist/<label>-journal): its partition, ranges and checksum verdict.\n"
               "  Exit status: 0 valid, 1 CRC, header or journal bad, 2 file unreadable.\n");
  return kUnreadable;
}

// A journal is told by its magic; it is read whole, up to the largest size a
// journal can have.
bool ReadJournal(const char *path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  char magic[NV_JOURNAL_MAGIC_LEN] = {};
  if (!in.read(magic, sizeof magic) || (std::memcmp(magic, NV_JOURNAL_MAGIC, sizeof magic) != 0 &&
                                         std::memcmp(magic, NV_JOURNAL_V1_MAGIC, sizeof magic) != 0))
    return false;
  const size_t limit = nv_journal_max_size();
  in.seekg(0);
  bytes->resize(limit + 1);
  in.read(bytes->data(), static_cast<std::streamsize>(bytes->size()));
  bytes->resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const char *path = nullptr;
  bool json = false;
  bool records = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--records") == 0) {
      records = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage();
      return kValid;
    } else if (argv[i][0] == '-' || path != nullptr) {
      return Usage();
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) return Usage();

  if (std::string journal; ReadJournal(path, &journal))
    return nvbk_inspect::PrintJournalReport(stdout, path, journal, json) ? kValid : kInvalid;

  nvbk_inspect::Inspection ins;
  std::string error;
  if (!nvbk_inspect::InspectFile(path, &ins, &error)) {
    if (json) nvbk_inspect::PrintJsonError(stdout, path, error);
    std::fprintf(stderr, "nvbk-inspect: %s\n", error.c_str());
    return kUnreadable;
  }
  const bool printed = json ? nvbk_inspect::PrintJsonReport(stdout, ins, records, &error)
                            : nvbk_inspect::PrintTextReport(stdout, ins, records, &error);
  if (!printed) {
    std::fprintf(stderr, "nvbk-inspect: %s\n", error.c_str());
    return kUnreadable;
  }
  return ins.valid() ? kValid : kInvalid;
}
