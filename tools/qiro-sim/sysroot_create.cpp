// The making of a new simulated handset.
#include "sysroot_create.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "disk_layout.h"
#include "factory_container.h"
#include "factory_items.h"
#include "modem_db.h"

namespace qirosim {
namespace {

namespace fs = std::filesystem;

// Properties of a new device. The hardware id's second field, 12, is a
// device of hardware family 1.
constexpr const char *kNewDeviceProperties[][2] = {
    {"persist.sys.qiro.nvbk.engres", "idle"}, {"persist.sys.qiro.nvbkp.engcmd", "0"},
    {"persist.sys.qiro.nvbk.engarg", "0"},    {"ro.build.id.hardware", "QRD_12_V1"},
    {"ro.build.date.Ymd", "20131015"},
};

// Under Android init, `disabled` keeps the service from starting with its class, so it runs only
// when asked for through ctl.start, and `oneshot` keeps it from being restarted when it exits.
constexpr const char *kInitConfig =
    "# init configuration of the simulated handset\n"
    "service eng_nvbackup /system/bin/nvbkd eng\n"
    "    oneshot\n"
    "    disabled\n";

// Relative to the sysroot; CreateSysroot makes its directory and then the empty file.
constexpr const char *kEfsSyncNode = "sys/devices/platform/rs300000a7.65536/force_sync";

// Writes `data` over the start of the file at `path`, skipping blocks of
// zeros so that the file stays sparse.
bool WriteSparse(const std::string &path, const uint8_t *data, size_t len, std::string *error) {
  constexpr size_t kBlock = 4096;
  static const uint8_t kZeros[kBlock] = {};
  // Opened without O_CREAT or O_TRUNC: the file must already exist, and its length and every
  // skipped block keep their present contents.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < len; at += kBlock) {
    // The last block may be short: for 10000 bytes the writes cover 4096, 4096 and 1808 bytes,
    // each compared against the same number of zeros.
    size_t n = len - at < kBlock ? len - at : kBlock;
    if (std::memcmp(data + at, kZeros, n) == 0) continue;
    ok = pwrite(fd, data + at, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  // A failed close also fails the call, even when every write succeeded.
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok) *error = path + ": " + std::strerror(errno);
  return ok;
}

bool Provision(const std::string &root, std::string *error) {
  DiskLayout layout = HandsetDiskLayout();
  // The disk and its partition nodes are written first, since WriteSparse opens the nodes without
  // creating them.
  if (!WriteDisk(layout, root + "/dev/block", error)) return false;
  auto items = ParseFactoryItems(kFactoryItemsText, error);
  if (!items) {
    *error = "factory item list, " + *error;
    return false;
  }
  for (const Partition &p : layout.partitions) {
    if (p.type != kDynamicBackupType && p.type != kStaticBackupType) continue;
    size_t bytes = size_t{p.sectors} * kSectorSize;
    // The boolean is true only for the static backup partition; an empty result means the items
    // did not fit the partition's byte count.
    auto image = BuildFactoryContainer(*items, p.type == kStaticBackupType, bytes);
    if (!image) {
      *error = "the factory items do not fit a partition of " + std::to_string(bytes) + " bytes";
      return false;
    }
    std::string node = root + "/dev/block/mmcblk0p" + std::to_string(p.number);
    if (!WriteSparse(node, image->data(), image->size(), error)) return false;
  }
  ModemDb db(root);
  if (!db.ok()) {
    *error = db.error();
    return false;
  }
  // Every item, static or dynamic, is seeded into the modem database, so the modem starts with the
  // same payload bytes the partitions hold.
  for (const FactoryItem &item : *items) {
    if (!db.WriteItem(item.nv_id, item.payload.data(), item.payload.size())) {
      *error = "modem database: cannot seed item " + std::to_string(item.nv_id);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ProgramDir() {
  std::error_code ec;
  // /proc/self/exe names the running binary; when it cannot be read, the current directory is used
  // instead.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

int CreateSysroot(const std::string &dir) {
  std::error_code ec;
  // A missing directory skips is_empty; an existing one must hold nothing.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    std::fprintf(stderr, "qiro-sim create: %s exists and is not empty\n", dir.c_str());
    return 1;
  }
  fs::create_directories(dir, ec);
  char real[PATH_MAX];
  // realpath makes the root absolute, so QIRO_SYSROOT and the paths built below do not depend on
  // the working directory.
  if (ec || realpath(dir.c_str(), real) == nullptr) {
    std::fprintf(stderr, "qiro-sim create: cannot make %s\n", dir.c_str());
    return 1;
  }
  std::string root = real;
  setenv("QIRO_SYSROOT", root.c_str(), 1);
  for (const char *sub : {"dev/block", "data", "persist", "system/bin", "modem",
                          "sys/devices/platform/rs300000a7.65536"}) {
    fs::create_directories(root + "/" + sub, ec);
  }
  // Plain files that stand for devices: the shared-memory handshake words,
  // the modem file system's flush node, the platform log.
  for (const char *file : {"dev/qiro_smem", "dev/smem_vendor1", kEfsSyncNode, "dev/logcat"}) {
    // Each temporary stream creates the file empty, or truncates it.
    std::ofstream(root + "/" + file);
  }
  std::string error;
  if (!Provision(root, &error)) {
    std::fprintf(stderr, "qiro-sim create: %s\n", error.c_str());
    return 1;
  }
  for (const auto &prop : kNewDeviceProperties) {
    if (property_set(prop[0], prop[1]) != 0) {
      std::fprintf(stderr, "qiro-sim create: cannot set %s\n", prop[0]);
      return 1;
    }
  }
  std::ofstream(root + "/init.rc") << kInitConfig;
  // The link points at the nvbkd beside this program rather than at a copy, so the handset runs
  // whichever build sits there.
  fs::create_symlink(ProgramDir() + "/nvbkd", root + "/system/bin/nvbkd", ec);
  if (ec) {
    std::fprintf(stderr, "qiro-sim create: /system/bin/nvbkd: %s\n", ec.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace qirosim
