// A backup partition as the factory image provisions it: container header,
// one record per item, zeroed free space and the container CRC in the last
// two bytes.
#ifndef QIRO_SIM_FACTORY_CONTAINER_H
#define QIRO_SIM_FACTORY_CONTAINER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "factory_items.h"

namespace qirosim {

constexpr uint32_t kRecordStride = 8 + 411;
constexpr uint32_t kFactoryMainVersion = 4;
constexpr uint8_t kFactoryProgVer = 1;

// The whole partition image, `partition_bytes` long, holding the items whose
// is_static matches `is_static` in list order; nullopt when they do not fit.
std::optional<std::vector<uint8_t>> BuildFactoryContainer(const std::vector<FactoryItem> &items,
                                                          bool is_static, size_t partition_bytes);

// crc_16_step, seed 0, over a buffer of any length.
uint16_t ContainerCrc(const uint8_t *data, size_t len);

}  // namespace qirosim

#endif
