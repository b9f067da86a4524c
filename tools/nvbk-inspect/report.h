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

// True when the file at `path` is a rollback journal (it starts with the
// journal's magic); then `bytes` holds it, read up to the largest size a
// journal can have.
bool ReadJournalFile(const char *path, std::string *bytes);

// A rollback journal (store/nv_journal.h) instead of a container: its
// partition, ranges and checksum verdict. `bytes` is the whole file. Returns
// true when the journal would be rolled back (verdict ok).
bool PrintJournalReport(FILE *out, const std::string &path, const std::string &bytes, bool json);

// Hex of `n` bytes, two digits each, with `separator` between them.
std::string HexBytes(const uint8_t *bytes, size_t n, const char *separator);

// The header's name up to its first NUL, unprintable bytes as \xNN.
std::string PrintableName(const char (&name)[NV_PARTITION_NAME_LEN]);

// A header's version word with its backup sequence and main version.
std::string VersionText(uint32_t version);

// `nvbk-inspect diff ARGS...` (the arguments after "diff"); returns the exit status.
int RunDiff(int argc, char **argv);

// How a record's backup byte reads: 0 is a good backup.
inline const char *BackupWord(uint8_t backup) { return backup == 0 ? "yes" : "no"; }

}  // namespace nvbk_inspect

#endif
