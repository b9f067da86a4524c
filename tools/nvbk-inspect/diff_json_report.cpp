// JSON form of `nvbk-inspect diff`: one object; numbers as numbers, bytes as
// hex strings, header values as numbers where the field is one.
#include <algorithm>

#include "diff_report.h"
#include "item_info.h"
#include "report.h"

namespace nvbk_inspect {
namespace {

// Any value other than kChanged and kOnlyInA, kOnlyInB included, is named "only_in_b".
const char *ChangeName(Change c) {
  switch (c) {
    case Change::kChanged: return "changed";
    case Change::kOnlyInA: return "only_in_a";
    default: return "only_in_b";
  }
}

// Begin, then any number of Item calls, then End build one JSON object. Begin opens the object and
// leaves the "items" array open, each Item adds one element, and End closes the array and the
// object. `first_` decides whether a separating comma is needed.
class JsonDiffReport : public DiffReport {
 public:
  JsonDiffReport(FILE *out, bool whole) : out_(out), whole_(whole) {}

  void Begin(const DiffSide &a, const DiffSide &b, const std::vector<std::string> &warnings) override {
    std::fprintf(out_, "{\n");
    Describe("a", a);
    Describe("b", b);
    std::fprintf(out_, "  \"warnings\": [");
    for (size_t i = 0; i < warnings.size(); ++i)
      std::fprintf(out_, "%s%s", i > 0 ? ", " : "", JsonString(warnings[i]).c_str());
    std::fprintf(out_, "],\n  \"items\": [");
  }

  void Item(const ItemDiff &d) override {
    const char *name = ItemName(d.nv_id);
    // A comma is written only before the second and later elements, and each element starts on its
    // own line. The name is JSON null when ItemName returns none.
    std::fprintf(out_, "%s\n    {\"nv_id\": %u, \"occurrence\": %u, \"name\": %s, \"catalogue_size\": %u, "
                 "\"change\": \"%s\"",
                 first_ ? "" : ",", d.nv_id, d.occurrence, name != nullptr ? JsonString(name).c_str() : "null",
                 CatalogueSize(d.nv_id), ChangeName(d.change));
    first_ = false;
    // Only changed items carry the offset of their first differing byte.
    if (d.change == Change::kChanged) std::fprintf(out_, ", \"offset\": %u", d.offset);
    Side("a", d.a, d);
    Side("b", d.b, d);
    std::fprintf(out_, "}");
  }

  void End(const DiffSide &a, const DiffSide &b, const DiffCounts &c, const std::vector<HeaderDifference> &headers,
           const std::string &error) override {
    // When no item was written this closes the array as "[]"; otherwise the bracket goes on its
    // own indented line.
    std::fprintf(out_, "%s],\n", first_ ? "" : "\n  ");
    // The items_error key appears only when the item comparison stopped with an error.
    if (!error.empty()) std::fprintf(out_, "  \"items_error\": %s,\n", JsonString(error).c_str());
    std::fprintf(out_, "  \"same\": %u, \"changed\": %u, \"only_in_a\": %u, \"only_in_b\": %u,\n", c.same, c.changed,
                 c.only_in_a, c.only_in_b);
    std::fprintf(out_, "  \"header_differences\": [");
    for (size_t i = 0; i < headers.size(); ++i) {
      const HeaderDifference &h = headers[i];
      // Numeric header fields are written as JSON numbers and the others as escaped strings.
      const std::string va = h.numeric ? std::to_string(h.a_value) : JsonString(h.a);
      const std::string vb = h.numeric ? std::to_string(h.b_value) : JsonString(h.b);
      std::fprintf(out_, "%s{\"field\": \"%s\", \"a\": %s, \"b\": %s}", i > 0 ? ", " : "", h.field, va.c_str(),
                   vb.c_str());
    }
    std::fprintf(out_, "],\n  \"crc_pass\": {\"a\": %s, \"b\": %s},\n", a.ins->crc_pass ? "true" : "false",
                 b.ins->crc_pass ? "true" : "false");
    // "differ" is true for any item difference or an item error. Header differences and CRC
    // verdicts do not set it.
    std::fprintf(out_, "  \"differ\": %s\n}\n", c.differ() || !error.empty() ? "true" : "false");
  }

 private:
  void Describe(const char *key, const DiffSide &s) {
    const Inspection &ins = *s.ins;
    std::fprintf(out_, "  \"%s\": {\"file\": %s, ", key, JsonString(ins.path).c_str());
    // The journal key appears only on a side that had a journal laid over it.
    if (!s.journal.empty()) std::fprintf(out_, "\"journal\": %s, ", JsonString(s.journal).c_str());
    std::fprintf(out_, "\"name\": %s, \"records\": %d, \"record_size\": %d, \"crc\": {\"stored\": %u, \"pass\": %s}},\n",
                 JsonString(PrintableName(ins.header.name)).c_str(), ins.header.number, ins.header.size,
                 ins.stored_crc, ins.crc_pass ? "true" : "false");
  }

  // A side's record: where it is, its head, and its bytes (from the change's
  // offset, or all of them on request).
  void Side(const char *key, const ItemSide &s, const ItemDiff &d) {
    // A side that lacks the item gets no key at all, so an only_in_a item has no "b" object.
    if (!s.present) return;
    std::fprintf(out_, ", \"%s\": {\"index\": %u, \"cat\": %u, \"size\": %u, \"backup_ok\": %s", key, s.index, s.cat,
                 s.size, s.backup == 0 ? "true" : "false");
    if (whole_) {
      std::fprintf(out_, ", \"payload\": \"%s\"", HexBytes(s.payload, s.length, "").c_str());
    } else if (d.change == Change::kChanged) {
      // The start is clamped to this side's length. When one payload is a prefix of the other, for
      // example offset 5 with length 5, the shorter side shows an empty string. At most
      // kShownChangeBytes are shown.
      const size_t from = std::min<size_t>(d.offset, s.length);
      const size_t n = std::min(kShownChangeBytes, s.length - from);
      std::fprintf(out_, ", \"from_offset\": \"%s\"", HexBytes(s.payload + from, n, "").c_str());
    }
    std::fprintf(out_, "}");
  }

  FILE *out_;
  bool whole_;
  bool first_ = true;
};

}  // namespace

// `whole_payloads` makes every present side print its whole payload instead of the bytes from the
// change offset.
std::unique_ptr<DiffReport> MakeJsonDiffReport(FILE *out, bool whole_payloads) {
  return std::make_unique<JsonDiffReport>(out, whole_payloads);
}

}  // namespace nvbk_inspect
