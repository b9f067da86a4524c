// Test support for nvbkd end to end: finding and editing the backup
// partitions of a simulated handset. Include only from tests.
#ifndef NVBACKUP_SERVICE_NVBKD_TEST_SUPPORT_H
#define NVBACKUP_SERVICE_NVBKD_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qiro/testing/handset.h"
#include "store/crc.h"
#include "store/nv_types.h"

namespace nvbkd_test {

// The handset path of the partition node whose header carries `label`.
inline std::string PartitionNode(const qiro::testing::Handset &phone, const std::string &label) {
  for (int n = 1; n < 32; ++n) {
    const std::string node = "/dev/block/mmcblk0p" + std::to_string(n);
    const std::string head = phone.ReadFile(node).substr(0, NV_PARTITION_NAME_LEN);
    if (head.size() == NV_PARTITION_NAME_LEN && strncmp(head.c_str(), label.c_str(), NV_PARTITION_NAME_LEN) == 0)
      return node;
  }
  return "";
}

inline nv_partition_header HeaderOf(const std::string &image) {
  nv_partition_header h;
  memset(&h, 0, sizeof h);
  if (image.size() >= sizeof h) memcpy(&h, image.data(), sizeof h);
  return h;
}

// Rewrites the header of the partition at `node` through `edit` and
// regenerates its CRC, as a factory tool would.
template <typename Edit>
void EditHeader(qiro::testing::Handset &phone, const std::string &node, Edit edit) {
  std::string image = phone.ReadFile(node);
  ASSERT_GT(image.size(), sizeof(nv_partition_header) + 2);
  nv_partition_header h = HeaderOf(image);
  edit(h);
  memcpy(image.data(), &h, sizeof h);
  const uint16_t crc =
      crc_16_step_block(0, reinterpret_cast<const uint8_t *>(image.data()), image.size() - 2);
  image[image.size() - 2] = static_cast<char>(crc >> 8);
  image[image.size() - 1] = static_cast<char>(crc & 0xFF);
  ASSERT_TRUE(phone.WriteFile(node, image));
}

// The 32-bit words written to a shared-memory device, in order.
inline std::vector<int32_t> Words(const std::string &bytes) {
  std::vector<int32_t> words(bytes.size() / 4);
  if (!words.empty()) memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

inline bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace nvbkd_test

#endif
