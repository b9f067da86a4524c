// Text form of `nvbk-inspect diff`: one line per item that is not the same,
// then the counts, the header fields that differ side by side, the CRC
// verdicts and the verdict.
#include <algorithm>

#include "diff_report.h"
#include "item_info.h"
#include "report.h"

namespace nvbk_inspect {
namespace {

// Builds for example "item 550 (ue_imei, 9 bytes in the catalogue)"; "#n" is added only after the
// first occurrence of an id, and the parentheses are left out when the id has neither a name nor a
// catalogue size.
std::string ItemLabel(const ItemDiff &d) {
  std::string s = "item " + std::to_string(d.nv_id);
  if (d.occurrence > 0) s += "#" + std::to_string(d.occurrence);
  const char *name = ItemName(d.nv_id);
  const uint32_t size = CatalogueSize(d.nv_id);
  if (name != nullptr || size != 0) {
    s += " (";
    if (name != nullptr) s += name;
    if (name != nullptr && size != 0) s += ", ";
    if (size != 0) s += std::to_string(size) + (size == 1 ? " byte" : " bytes") + " in the catalogue";
    s += ")";
  }
  return s;
}

// Up to kShownChangeBytes bytes of a payload from `offset`, or "(ends)".
std::string Window(const ItemSide &side, uint32_t offset) {
  // The other side may be longer, so a change at or past this side's end shows "(ends)" instead of
  // bytes.
  if (offset >= side.length) return "(ends)";
  // For example, a 4-byte payload compared from offset 0 shows all 4 bytes, and one of 20 bytes
  // compared from offset 10 shows 8.
  const size_t n = std::min<size_t>(kShownChangeBytes, side.length - offset);
  return HexBytes(side.payload + offset, n, " ");
}

class TextDiffReport : public DiffReport {
 public:
  TextDiffReport(FILE *out, bool whole) : out_(out), whole_(whole) {}

  void Begin(const DiffSide &a, const DiffSide &b, const std::vector<std::string> &warnings) override {
    Describe("A", a);
    Describe("B", b);
    for (const std::string &w : warnings) std::fprintf(out_, "warning: %s\n", w.c_str());
  }

  void Item(const ItemDiff &d) override {
    std::string what;
    // A changed item shows both sides' bytes from the first differing offset; an item found on one
    // side only shows that side's size.
    if (d.change == Change::kChanged) {
      what = "changed at byte " + std::to_string(d.offset) + ": A " + Window(d.a, d.offset) + ", B " +
             Window(d.b, d.offset);
      if (d.a.size != d.b.size) what += "; size " + std::to_string(d.a.size) + " -> " + std::to_string(d.b.size);
    } else {
      const ItemSide &s = d.change == Change::kOnlyInA ? d.a : d.b;
      what = std::string("only in ") + (d.change == Change::kOnlyInA ? "A" : "B") + ", size " + std::to_string(s.size);
    }
    for (const auto &[side, label] : {std::pair{&d.a, "A"}, std::pair{&d.b, "B"}})
      if (side->present && side->backup != 0) what += std::string("; ") + label + "'s last backup could not read it";
    std::fprintf(out_, "%s: %s\n", ItemLabel(d).c_str(), what.c_str());
    // The full payloads follow on extra lines only with whole_payloads, one line for each side
    // that has the item.
    if (!whole_) return;
    for (const auto &[side, label] : {std::pair{&d.a, "A"}, std::pair{&d.b, "B"}})
      if (side->present)
        std::fprintf(out_, "  %s: %s\n", label, HexBytes(side->payload, side->length, " ").c_str());
  }

  void End(const DiffSide &a, const DiffSide &b, const DiffCounts &c, const std::vector<HeaderDifference> &headers,
           const std::string &error) override {
    // The counts and headers are still printed after a stopped walk, but the final verdict line is
    // left out.
    if (!error.empty()) std::fprintf(out_, "items: comparison stopped: %s\n", error.c_str());
    std::fprintf(out_, "items: %u same, %u changed, %u only in A, %u only in B\n", c.same, c.changed, c.only_in_a,
                 c.only_in_b);
    if (headers.empty()) {
      std::fprintf(out_, "headers: the same\n");
    } else {
      // The A column is 48 characters wide, the same padding as the value rows below, so the B
      // values line up under "B".
      std::fprintf(out_, "headers:          %-48s B\n", "A");
      for (const HeaderDifference &h : headers)
        std::fprintf(out_, "  %-15s %-48s %s\n", h.field, h.a.c_str(), h.b.c_str());
    }
    std::fprintf(out_, "crc: A %s (stored 0x%04x), B %s (stored 0x%04x)\n", a.ins->crc_pass ? "pass" : "FAIL",
                 a.ins->stored_crc, b.ins->crc_pass ? "pass" : "FAIL", b.ins->stored_crc);
    if (error.empty())
      std::fprintf(out_, "verdict: %s\n", c.differ() ? "the items differ" : "the items are the same");
  }

 private:
  // Prints two lines: the path with any journal laid over it, then the header's name, record
  // count, record size and CRC result.
  void Describe(const char *label, const DiffSide &s) {
    const nv_partition_header &h = s.ins->header;
    std::fprintf(out_, "%s: %s", label, s.ins->path.c_str());
    if (!s.journal.empty()) std::fprintf(out_, " with the journal %s applied", s.journal.c_str());
    std::fprintf(out_, "\n   %s, %d records of %d bytes, CRC %s\n", PrintableName(h.name).c_str(), h.number, h.size,
                 s.ins->crc_pass ? "pass" : "FAIL");
  }

  FILE *out_;
  bool whole_;
};

}  // namespace

std::unique_ptr<DiffReport> MakeTextDiffReport(FILE *out, bool whole_payloads) {
  return std::make_unique<TextDiffReport>(out, whole_payloads);
}

}  // namespace nvbk_inspect
