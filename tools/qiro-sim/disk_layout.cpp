// The eMMC image and partition nodes of a simulated handset.
#include "disk_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace qirosim {
namespace {

struct PlannedPartition {
  uint8_t type;
  uint32_t sectors;
};

// Primary partitions: modem firmware, boot loaders, boot image.
constexpr std::array<PlannedPartition, 3> kPrimaries{{{0x0C, 131072}, {0x4D, 1024}, {0x48, 20480}}};
// Logical partitions in chain order: system, the dynamic NV backup, cache,
// the static NV backup, userdata. The backups become p6 and p8.
constexpr std::array<PlannedPartition, 5> kLogicals{{{0x83, 262144},
                                                     {kDynamicBackupType, 6144},
                                                     {0x83, 65536},
                                                     {kStaticBackupType, 6144},
                                                     {0x83, 131072}}};
constexpr uint64_t kFirstPartition = 2048;  // 1 MiB alignment of the primaries
constexpr uint32_t kEbrGap = 1;             // a logical partition starts right after its EBR

void PutEntry(uint8_t *record, int slot, uint8_t type, uint64_t start, uint64_t sectors) {
  uint8_t *e = record + 446 + 16 * slot;
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
  }
}

bool WriteSector(int fd, uint64_t sector, const uint8_t *record) {
  return pwrite(fd, record, kSectorSize, static_cast<off_t>(sector * kSectorSize)) ==
         static_cast<ssize_t>(kSectorSize);
}

bool MakeSparseFile(const std::string &path, uint64_t bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

DiskLayout HandsetDiskLayout() {
  DiskLayout d{};
  uint64_t next = kFirstPartition;
  int number = 1;
  for (const PlannedPartition &p : kPrimaries) {
    d.partitions.push_back({number++, p.type, next, p.sectors});
    next += p.sectors;
  }
  number = 5;  // logical partitions count from 5 whatever the primaries
  d.extended_start = next;
  for (const PlannedPartition &p : kLogicals) {
    d.ebr_sectors.push_back(next);
    d.partitions.push_back({number++, p.type, next + kEbrGap, p.sectors});
    next += kEbrGap + p.sectors;
  }
  d.extended_sectors = next - d.extended_start;
  d.disk_sectors = next + 2048;
  return d;
}

bool WriteDisk(const DiskLayout &layout, const std::string &block_dir, std::string *error) {
  std::string disk = block_dir + "/mmcblk0";
  auto fail = [&](const std::string &what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  };
  if (!MakeSparseFile(disk, layout.disk_sectors * kSectorSize)) return fail(disk);
  int fd = open(disk.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(disk);

  uint8_t mbr[kSectorSize] = {};
  size_t primaries = layout.partitions.size() - layout.ebr_sectors.size();
  for (size_t i = 0; i < primaries; ++i) {
    const Partition &p = layout.partitions[i];
    PutEntry(mbr, static_cast<int>(i), p.type, p.start, p.sectors);
  }
  PutEntry(mbr, 3, kExtendedType, layout.extended_start, layout.extended_sectors);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  bool ok = WriteSector(fd, 0, mbr);

  // Each EBR: its logical partition (start relative to the EBR), then the
  // link to the next EBR (start relative to the extended partition), or an
  // empty entry at the end of the chain.
  for (size_t i = 0; ok && i < layout.ebr_sectors.size(); ++i) {
    const Partition &p = layout.partitions[primaries + i];
    uint8_t ebr[kSectorSize] = {};
    PutEntry(ebr, 0, p.type, p.start - layout.ebr_sectors[i], p.sectors);
    if (i + 1 < layout.ebr_sectors.size()) {
      const Partition &next = layout.partitions[primaries + i + 1];
      PutEntry(ebr, 1, kExtendedType, layout.ebr_sectors[i + 1] - layout.extended_start,
               next.start + next.sectors - layout.ebr_sectors[i + 1]);
    }
    ebr[510] = 0x55;
    ebr[511] = 0xAA;
    ok = WriteSector(fd, layout.ebr_sectors[i], ebr);
  }
  if (!ok) {
    close(fd);
    return fail(disk);
  }
  if (close(fd) != 0) return fail(disk);

  for (const Partition &p : layout.partitions) {
    std::string node = disk + "p" + std::to_string(p.number);
    if (!MakeSparseFile(node, uint64_t{p.sectors} * kSectorSize)) return fail(node);
  }
  return true;
}

}  // namespace qirosim
