// Item sizes of the simulated modem, from the NV store's item catalogue.
#include "item_size.h"

#include "nv.h"
#include "store/nv_catalogue.h"

namespace qirosim {

size_t StoredItemSize(uint32_t nv_id, size_t requested) {
  if (nv_id >= NVIM_ITEM_INFO_TABLE_SIZE || !nvim_item_info_table[nv_id].defined) return requested;
  const nvim_item_info &info = nvim_item_info_table[nv_id];
  size_t size = info.size + (info.array_count > 0 ? 1 : 0);
  if (size > NV_ITEM_TYPE_SIZE) size = NV_ITEM_TYPE_SIZE;
  return size < requested ? size : requested;
}

}  // namespace qirosim
