// The factory NV item list (factory_items.txt, built into qiro-sim): what a
// new handset's backup partitions and modem hold.
#ifndef QIRO_SIM_FACTORY_ITEMS_H
#define QIRO_SIM_FACTORY_ITEMS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qirosim {

struct FactoryItem {
  bool is_static;  // QIRO_STA_NVBK, else QIRO_DYC_NVBK
  uint32_t nv_id;
  uint8_t cat;
  std::vector<uint8_t> payload;  // the item's bytes, its size long (1 to 411)
};

// The list text built into the program.
extern const char kFactoryItemsText[];

// Parses an item list; nullopt with `error` set ("line N: ...") on the first
// malformed line.
std::optional<std::vector<FactoryItem>> ParseFactoryItems(std::string_view text,
                                                          std::string *error);

}  // namespace qirosim

#endif
