// What the inspector can say about an NV item id beyond its bytes: a name
// for the items the NV code and its printers know by name, and the item's
// size in the modem's catalogue.
#ifndef NVBK_INSPECT_ITEM_INFO_H
#define NVBK_INSPECT_ITEM_INFO_H

#include <cstdint>

namespace nvbk_inspect {

// The item's name, or null when it has none.
const char *ItemName(uint32_t nv_id);

// Bytes of the item as a record or a dump carries it (an array item's index
// byte included), or 0 when the catalogue does not size it.
uint32_t CatalogueSize(uint32_t nv_id);

}  // namespace nvbk_inspect

#endif
