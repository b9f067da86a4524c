// Provisioning of a backup partition in the container format.
#include "factory_container.h"

#include <cstring>

#include "store/crc.h"
#include "store/nv_types.h"

namespace qirosim {

// Runs crc_16_step over the buffer in chunks of at most 0x8000 bytes, feeding each chunk's result
// in as the seed of the next, so buffers longer than a 16-bit length are covered; for len 0 the
// loop never runs and the result is the seed 0.
uint16_t ContainerCrc(const uint8_t *data, size_t len) {
  uint16_t crc = 0;
  constexpr size_t kChunk = 0x8000;  // crc_16_step takes a 16-bit length
  for (size_t done = 0; done < len; done += kChunk) {
    // The last chunk takes whatever is left: len 0x11000 gives chunks of 0x8000, 0x8000 and
    // 0x1000.
    size_t n = len - done < kChunk ? len - done : kChunk;
    crc = crc_16_step(crc, data + done, static_cast<uint16_t>(n));
  }
  return crc;
}

std::optional<std::vector<uint8_t>> BuildFactoryContainer(const std::vector<FactoryItem> &items,
                                                          bool is_static, size_t partition_bytes) {
  std::vector<const FactoryItem *> mine;
  for (const auto &item : items) {
    if (item.is_static == is_static) mine.push_back(&item);
  }
  // Each item takes a fixed 419-byte slot after the header, and the +2 keeps room for the CRC in
  // the last two bytes; with 3 items the partition must hold the header plus 1257 + 2 bytes.
  size_t records_end = NV_PARTITION_HEADER_SIZE + mine.size() * kRecordStride;
  if (records_end + 2 > partition_bytes) return std::nullopt;

  std::vector<uint8_t> image(partition_bytes, 0);
  nv_partition_header header{};
  std::strncpy(header.name, is_static ? QIRO_STA_NVBK : QIRO_DYC_NVBK, sizeof header.name);
  // The main version sits in the high byte and the backup sequence in the low byte: 4 << 8 gives
  // 0x400.
  header.version = kFactoryMainVersion << 8;  // backup sequence 0
  header.restore_t = 0;
  header.number = static_cast<int32_t>(mine.size());
  header.size = kRecordStride;
  header.start_offset = NV_PARTITION_HEADER_SIZE;
  header.prog_ver = kFactoryProgVer;
  std::memcpy(image.data(), &header, sizeof header);

  uint8_t *record = image.data() + NV_PARTITION_HEADER_SIZE;
  for (const FactoryItem *item : mine) {
    // A record is its item header followed by the payload; the rest of the 419-byte slot stays
    // zero because the image was zero-filled.
    static_nv_item_header head{NV_ATTR(item->cat, item->payload.size(), 0), item->nv_id};
    std::memcpy(record, &head, sizeof head);
    std::memcpy(record + sizeof head, item->payload.data(), item->payload.size());
    record += kRecordStride;
  }

  // The CRC covers every byte but the last two and is stored high byte first.
  uint16_t crc = ContainerCrc(image.data(), partition_bytes - 2);
  image[partition_bytes - 2] = static_cast<uint8_t>(crc >> 8);
  image[partition_bytes - 1] = static_cast<uint8_t>(crc & 0xFF);
  return image;
}

}  // namespace qirosim
