// The two output forms of `nvbk-inspect diff`: text for people, JSON for
// scripts. Both say what each side is, the warnings, every item that is not
// the same, the counts, the header fields that differ and the CRC verdicts.
#ifndef NVBK_INSPECT_DIFF_REPORT_H
#define NVBK_INSPECT_DIFF_REPORT_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "container_diff.h"

namespace nvbk_inspect {

// At most this many bytes of each side are shown from a change's offset.
constexpr size_t kShownChangeBytes = 8;

struct DiffSide {
  const Inspection *ins;
  std::string journal;  // the journal laid over it, or empty
};

class DiffReport {
 public:
  virtual ~DiffReport() = default;
  virtual void Begin(const DiffSide &a, const DiffSide &b, const std::vector<std::string> &warnings) = 0;
  virtual void Item(const ItemDiff &d) = 0;
  // After the items; `error` is set when the walk stopped on a read failure.
  virtual void End(const DiffSide &a, const DiffSide &b, const DiffCounts &counts,
                   const std::vector<HeaderDifference> &headers, const std::string &error) = 0;
};

// With `whole_payloads`, every listed item shows all its bytes.
std::unique_ptr<DiffReport> MakeTextDiffReport(FILE *out, bool whole_payloads);
std::unique_ptr<DiffReport> MakeJsonDiffReport(FILE *out, bool whole_payloads);

}  // namespace nvbk_inspect

#endif
