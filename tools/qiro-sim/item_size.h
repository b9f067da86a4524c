// How many bytes of an item the simulated modem keeps.
#ifndef QIRO_SIM_ITEM_SIZE_H
#define QIRO_SIM_ITEM_SIZE_H

#include <cstddef>
#include <cstdint>

namespace qirosim {

// The bytes of item `nv_id` that a write of `requested` bytes stores: the
// item's size from the NV item catalogue (with the index byte of an array
// item), or all the bytes given for an id the catalogue does not size.
size_t StoredItemSize(uint32_t nv_id, size_t requested);

}  // namespace qirosim

#endif
