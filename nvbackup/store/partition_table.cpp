// Partition discovery: walks the MBR and the chain of EBRs of the eMMC and
// registers the logical partitions whose type marks a backup partition.
//
// The boot records come from a device that anyone with raw access can write,
// so the walk is bounded: it never follows a link outside the extended
// partition's device, never visits an EBR twice, stops after a number of
// records no real disk holds, and does not register a partition that runs
// past the end of the device. Whatever it registered before stopping stays.
#include "store/partition_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "qiro/sysroot.h"
#include "store/nv_log.h"
#include "store/nv_types.h"

namespace {

constexpr int kEntryOffsets[4] = {446, 462, 478, 494};
constexpr uint8_t kTypeEmpty = 0;
constexpr uint8_t kTypeExtended = 5;
// Linux numbers at most 256 partitions on one block device.
constexpr int kMaxBootRecords = 256;

struct BootEntry {
  uint8_t type;
  uint32_t start;
  uint32_t count;
};

uint32_t ReadLe32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

BootEntry EntryAt(const uint8_t *rec, int index) {
  const uint8_t *e = rec + kEntryOffsets[index];
  return BootEntry{e[4], ReadLe32(e + 8), ReadLe32(e + 12)};
}

// Size of the device in sectors, or 0 when it cannot be told. In 64 bits
// whatever off_t is: every handset's eMMC is larger than 2 GiB.
uint64_t DeviceSectors(int fd) {
  const off64_t end = lseek64(fd, 0, SEEK_END);
  return end > 0 ? static_cast<uint64_t>(end) / SECTOR_SIZE : 0;
}

void Register(part_lookup_entry &entry, int number, uint32_t sectors) {
  snprintf(entry.devpath, sizeof entry.devpath, "%sp%d", NV_EMMC_DEVICE, number);
  // A second partition of the same type replaces the first; its descriptor
  // is not kept open behind the table's back.
  if (entry.fd >= 0) close(entry.fd);
  // Not O_SYNC: the write seam (partition_update.h) orders and syncs writes.
  entry.fd = open(qiro_sysroot_path(entry.devpath), O_RDWR | O_CLOEXEC);
  if (entry.size != sectors) {
    NV_LOGE("%s: partition size does not match! expect %d, real %d\n", "parse_partition",
            static_cast<int>(entry.size), static_cast<int>(sectors));
    entry.size = sectors;
  }
  NV_LOGD("%s: Registering p%d: 0x%x %s %s %d\n", "parse_partition", number,
          entry.partition_type, entry.path, entry.devpath, static_cast<int>(entry.size));
}

part_lookup_entry *EntryForType(uint8_t type) {
  for (auto &entry : part_lookup_table)
    if (entry.partition_type == type) return &entry;
  return nullptr;
}

}  // namespace

extern "C" {

part_lookup_entry part_lookup_table[PART_LOOKUP_ENTRIES] = {
    {0xE0, QIRO_DYC_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0},
    {0xE1, QIRO_STA_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0},
};

int is_valid_boot_rec(const uint8_t *buf512) {
  if (buf512[510] == 0x55 && buf512[511] == 0xAA) return 1;
  NV_LOGE("%s: Invalid boot rec\n\n", "is_valid_boot_rec");
  return 0;
}

int read_partition_rec(int fd, uint8_t *buf512, uint32_t sector) {
  const off64_t offset = static_cast<off64_t>(sector) * SECTOR_SIZE;
  const off64_t ret = lseek64(fd, offset, SEEK_SET);
  if (ret != offset) {
    NV_LOGE("%s: Error seeking 0x%llx bytes in partition. ret=0x%llx errno=%d\n\n",
            "read_partition_rec", static_cast<unsigned long long>(offset),
            static_cast<unsigned long long>(ret), errno);
    return -1;
  }
  const ssize_t got = read(fd, buf512, SECTOR_SIZE);
  if (got < SECTOR_SIZE) {
    NV_LOGE("%s: Error reading 0x%x bytes < 0x%x\n\n", "read_partition_rec",
            static_cast<unsigned>(got < 0 ? 0 : got), SECTOR_SIZE);
    return -1;
  }
  return is_valid_boot_rec(buf512) ? 0 : -1;
}

int parse_partition(const char *device) {
  if (device == nullptr) return -1;
  const int fd = open(qiro_sysroot_path(device), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    NV_LOGE("%s: Unable to open %s\n\n", "parse_partition", device);
    return -1;
  }
  uint8_t rec[SECTOR_SIZE];
  if (read_partition_rec(fd, rec, 0) != 0) {
    close(fd);
    return -1;
  }
  int number = 0;
  uint32_t ext_start = 0;
  for (int i = 0; i < 4 && number == 0; ++i) {
    const BootEntry e = EntryAt(rec, i);
    if (e.type == kTypeExtended) {
      ext_start = e.start;
      number = i + 1;
    }
  }
  if (number == 0) {
    NV_LOGE("%s: No EBR found\n\n", "parse_partition");
    close(fd);
    return -1;
  }

  const uint64_t device_sectors = DeviceSectors(fd);
  std::set<uint64_t> visited;
  uint64_t link = 0;
  int count = 0;
  for (int records = 0;; ++records) {
    const uint64_t ebr = static_cast<uint64_t>(ext_start) + link;
    if (records >= kMaxBootRecords) {
      NV_LOGE("%s: more than %d boot records in the chain, stopping\n\n", "parse_partition",
              kMaxBootRecords);
      break;
    }
    if (!visited.insert(ebr).second) {
      NV_LOGE("%s: EBR at sector %llu links back into the chain, stopping\n\n",
              "parse_partition", static_cast<unsigned long long>(ebr));
      break;
    }
    if (ebr >= device_sectors || ebr > UINT32_MAX) {
      NV_LOGE("%s: EBR at sector %llu lies beyond the device (%llu sectors), stopping\n\n",
              "parse_partition", static_cast<unsigned long long>(ebr),
              static_cast<unsigned long long>(device_sectors));
      break;
    }
    if (read_partition_rec(fd, rec, static_cast<uint32_t>(ebr)) != 0) break;

    bool follow = false;
    bool stop = false;
    for (int i = 0; i < 2 && !follow && !stop; ++i) {
      const BootEntry e = EntryAt(rec, i);
      if (e.type == kTypeEmpty) {
        stop = true;
      } else if (e.type == kTypeExtended) {
        link = e.start;
        follow = true;
      } else {
        ++number;
        const uint64_t end = ebr + e.start + e.count;
        if (end > device_sectors) {
          NV_LOGE("%s: partition p%d (sectors %llu..%llu) runs past the device (%llu sectors), "
                  "stopping\n\n",
                  "parse_partition", number, static_cast<unsigned long long>(ebr + e.start),
                  static_cast<unsigned long long>(end), static_cast<unsigned long long>(device_sectors));
          stop = true;
        } else if (part_lookup_entry *entry = EntryForType(e.type)) {
          Register(*entry, number, e.count);
          ++count;
        }
      }
    }
    // A record without a link (two ordinary entries, or an empty one) is the
    // last of the chain.
    if (!follow) break;
  }
  close(fd);
  return count;
}

int qiro_open_partition(const char *label) {
  if (label == nullptr) return -1;
  for (const auto &entry : part_lookup_table)
    if (strncmp(entry.path, label, sizeof entry.path) == 0) return entry.fd;
  return -1;
}

uint32_t qiro_get_partition_size(const char *label, int fd) {
  for (const auto &entry : part_lookup_table) {
    if (label != nullptr) {
      if (strncmp(entry.path, label, sizeof entry.path) == 0) return entry.size;
    } else if (fd > 0 && entry.fd == fd) {
      return entry.size;
    }
  }
  return 0;
}

void dump_partition_tbl(void) {
  static const char kName[] = "dump_partition_tbl";
  NV_LOGD("%s: ==== dump part_lookup_table =====\n", kName);
  for (int i = 0; i < PART_LOOKUP_ENTRIES; ++i) {
    const part_lookup_entry &e = part_lookup_table[i];
    NV_LOGD("%s: Partition %d:\n", kName, i + 1);
    NV_LOGD("%s:   path: %.32s\n", kName, e.path);
    NV_LOGD("%s:   devpath: %.32s\n", kName, e.devpath);
    NV_LOGD("%s:   fd: %d\n", kName, e.fd);
    NV_LOGD("%s:   partition_type: 0x%x\n", kName, e.partition_type);
    NV_LOGD("%s:   crc_pass: 0x%x\n", kName, e.crc_pass);
  }
}

int uninit_partition_fd(void) {
  int rc = 0;
  for (auto &entry : part_lookup_table) {
    if (entry.fd >= 0) {
      rc = close(entry.fd);
      entry.fd = -1;
    } else {
      rc = entry.fd;
    }
  }
  return rc;
}

}  // extern "C"
