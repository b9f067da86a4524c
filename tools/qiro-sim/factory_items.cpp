// Parser of the factory NV item list.
#include "factory_items.h"

#include <sstream>

#include "nv.h"
#include "text_util.h"

namespace qirosim {

// Lines are numbered from 1; a blank line or one whose first field starts with '#' is skipped.
// Every other line needs exactly five whitespace-separated fields, and the first bad line ends the
// parse with nullopt.
std::optional<std::vector<FactoryItem>> ParseFactoryItems(std::string_view text,
                                                          std::string *error) {
  std::vector<FactoryItem> items;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    std::istringstream fields(line);
    std::string part, id, cat, size, payload, extra;
    if (!(fields >> part) || part[0] == '#') continue;
    auto fail = [&](const std::string &why) {
      if (error != nullptr) *error = "line " + std::to_string(line_no) + ": " + why;
      return std::nullopt;
    };
    // A sixth field is an error as well as a missing one.
    if (!(fields >> id >> cat >> size >> payload) || (fields >> extra)) {
      return fail("expected PARTITION NV_ID CAT SIZE PAYLOAD");
    }
    if (part != "dynamic" && part != "static") return fail("partition must be dynamic or static");
    auto nv_id = ParseNumber(id, UINT32_MAX);
    auto cat_value = ParseNumber(cat, 0xFF);
    auto size_value = ParseNumber(size, NV_ITEM_TYPE_SIZE);
    if (!nv_id) return fail("bad item id \"" + id + "\"");
    if (!cat_value) return fail("bad category byte \"" + cat + "\"");
    // Size 0 is refused here because it passes ParseNumber's bound check.
    if (!size_value || *size_value == 0) return fail("size must be 1 to 411");
    FactoryItem item{part == "static", static_cast<uint32_t>(*nv_id),
                     static_cast<uint8_t>(*cat_value), std::vector<uint8_t>(*size_value)};
    // With "-" the bytes follow a pattern from id and index, truncated to 8 bits: byte i =
    // nv_id*31 + i*7, so item 2 gets 62, 69, 76, ...
    if (payload == "-") {
      for (size_t i = 0; i < item.payload.size(); ++i) {
        item.payload[i] = static_cast<uint8_t>(item.nv_id * 31 + i * 7);
      }
    } else {
      auto bytes = ParseHex(payload, item.payload.size());
      if (!bytes) return fail("payload must be hex of at most SIZE bytes, or -");
      // Hex shorter than SIZE fills only the front; the remaining bytes stay zero from the
      // vector's construction.
      std::copy(bytes->begin(), bytes->end(), item.payload.begin());
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace qirosim
