// The simulated handset's eMMC: an MBR with three primary partitions and an
// extended partition in its fourth entry, holding a chain of EBRs with the
// logical partitions, the two NV backup partitions (types 0xE0 and 0xE1)
// among them. The disk image carries the boot records; each partition's
// contents live in its own node file, dev/block/mmcblk0pN, exactly as large
// as the partition, as the kernel's partition devices are.
#ifndef QIRO_SIM_DISK_LAYOUT_H
#define QIRO_SIM_DISK_LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qirosim {

constexpr uint32_t kSectorSize = 512;
constexpr uint8_t kExtendedType = 0x05;
constexpr uint8_t kDynamicBackupType = 0xE0;
constexpr uint8_t kStaticBackupType = 0xE1;

struct Partition {
  int number;  // the N of mmcblk0pN
  uint8_t type;
  uint64_t start;  // first sector on the disk
  uint32_t sectors;
};

struct DiskLayout {
  std::vector<Partition> partitions;  // primaries, then logicals in chain order
  std::vector<uint64_t> ebr_sectors;  // one per logical partition
  uint64_t extended_start;
  uint64_t extended_sectors;
  uint64_t disk_sectors;
};

// The fixed layout of every simulated handset.
DiskLayout HandsetDiskLayout();

// Writes `block_dir`/mmcblk0 (sparse, boot records only) and one empty node
// file per partition. False with `error` set on failure.
bool WriteDisk(const DiskLayout &layout, const std::string &block_dir, std::string *error);

}  // namespace qirosim

#endif
