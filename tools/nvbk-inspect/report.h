// The inspector's two output forms of one container: text for people, JSON
// for scripts. Both print the header (every field), the CRC verdict, the
// record count and, on request, one entry per record.
#ifndef NVBK_INSPECT_REPORT_H
#define NVBK_INSPECT_REPORT_H

#include <cstdio>
#include <string>

#include "container_file.h"

namespace nvbk_inspect {

// Each returns false with `error` set when a record could not be read; what
// was printed up to then stays well-formed.
bool PrintTextReport(FILE *out, const Inspection &ins, bool with_records, std::string *error);
bool PrintJsonReport(FILE *out, const Inspection &ins, bool with_records, std::string *error);

// The JSON object printed for a file that cannot be read at all.
void PrintJsonError(FILE *out, const std::string &path, const std::string &error);

// A JSON string literal of `bytes`; control and non-ASCII bytes as \u00NN.
std::string JsonString(const std::string &bytes);

// A rollback journal (store/nv_journal.h) instead of a container: its
// partition, ranges and checksum verdict. `bytes` is the whole file. Returns
// true when the journal would be rolled back (verdict ok).
bool PrintJournalReport(FILE *out, const std::string &path, const std::string &bytes, bool json);

// How a record's backup byte reads: 0 is a good backup.
inline const char *BackupWord(uint8_t backup) { return backup == 0 ? "yes" : "no"; }

}  // namespace nvbk_inspect

#endif
