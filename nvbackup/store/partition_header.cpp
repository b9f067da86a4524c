// Container header access and the version rules.
#include "store/partition_header.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/nv_log.h"
#include "store/partition_table.h"
#include "store/partition_update.h"

namespace {

// True only when lseek lands exactly on `offset`. Any other result, including -1, is logged under
// the caller's operation name, so the log names the public entry point and not this helper.
bool SeekTo(int fd, off_t offset, const char *op) {
  const off_t ret = lseek(fd, offset, SEEK_SET);
  if (ret == offset) return true;
  NV_LOGE("%s: Error seeking 0x%llx bytes in partition. ret=0x%llx errno=%d\n\n", op,
          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(ret), errno);
  return false;
}

// Seeks to offset 0, then reads the whole 68-byte header through nv_partition_read. Returns -1 on
// a null `out`, a failed seek, an error or a short read, and 0 otherwise. A negative read count is
// logged as 0 bytes.
int ReadHeader(int fd, nv_partition_header *out, const char *op) {
  if (out == nullptr || !SeekTo(fd, 0, op)) return -1;
  const ssize_t got = nv_partition_read(fd, out, sizeof *out);
  if (got != static_cast<ssize_t>(sizeof *out)) {
    NV_LOGE("%s: Error reading 0x%x bytes < 0x%x\n\n", op, static_cast<unsigned>(got < 0 ? 0 : got),
            static_cast<unsigned>(sizeof *out));
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

// Not const: header_main_version_check compares byte 1 of a header's version against the current
// value, so with 4 a version of 0x00000405 passes and 0x00000505 fails.
uint8_t SUPPORTTED_MAIN_VER = 4;

int nv_partition_read_header(int fd, nv_partition_header *out) {
  return ReadHeader(fd, out, "nv_partition_read_header");
}

// Succeeds only when the header reads and its name equals QIRO_STA_NVBK within 32 bytes. A dynamic
// container gives -1, even though `out` already holds its header bytes.
int static_nv_partition_read_header(int fd, nv_partition_header *out) {
  if (ReadHeader(fd, out, "static_nv_partition_read_header") != 0) return -1;
  return strncmp(out->name, QIRO_STA_NVBK, NV_PARTITION_NAME_LEN) == 0 ? 0 : -1;
}

// Writes the header at offset 0 through the write seam and leaves the CRC untouched. Callers
// regenerate it afterwards with nv_partition_crc_gen, as the tests do after each header write.
int nv_partition_write_header(int fd, const nv_partition_header *in) {
  static const char kName[] = "nv_partition_write_header";
  if (in == nullptr) return -1;
  if (nv_partition_pwrite(fd, in, sizeof *in, 0, kName) != 0) {
    // The seam reports only a status and no byte count, so the log line shows 0 bytes written.
    NV_LOGE("%s: Error writing 0x%x bytes < 0x%x\n\n", kName, 0u, static_cast<unsigned>(sizeof *in));
    return -1;
  }
  return 0;
}

// Only the all-ones value counts as unset. A version of 0 is valid.
int header_version_valid(uint32_t version) { return version != NV_VERSION_INVALID; }

int header_main_version_check(const nv_partition_header *h) {
  // A null header gives 0. For a non-null one, version 0x00000405 yields byte 1 = 4.
  return h != nullptr && ((h->version >> 8) & 0xFF) == SUPPORTTED_MAIN_VER;
}

// Returns 1 and copies the three flag bytes. Returns 0 and leaves the outputs alone when any
// output pointer is null, the label is null or unregistered, or the header cannot be read. No CRC
// check is made, so a corrupted container still gives its flags.
int check_header_info(const char *label, uint8_t *force_restore, uint8_t *prog_ver,
                      uint8_t *force_backup) {
  static const char kName[] = "check_header_info";
  if (force_restore == nullptr || prog_ver == nullptr || force_backup == nullptr) return 0;
  nv_partition_header h;
  if (!nv_read_labelled_header(label, kName, &h)) return 0;
  *force_restore = h.force_restore;
  *prog_ver = h.prog_ver;
  *force_backup = h.force_backup;
  return 1;
}

int nv_read_labelled_header(const char *label, const char *op, nv_partition_header *out) {
  if (label == nullptr || out == nullptr) return 0;
  // The descriptor comes from part_lookup_table. It is -1 when no entry has this label or the
  // entry was never opened.
  const int fd = qiro_open_partition(label);
  if (fd < 0) {
    NV_LOGE("%s: open partion %s failed!\n\n", op, label);
    return 0;
  }
  // The lock is built before the header read and destroyed on return, so it spans the read and
  // every early exit after it.
  const nvstore::PartitionReadLock lock(fd, op);
  if (nv_partition_read_header(fd, out) != 0) {
    NV_LOGE("%s: read partion %s header failed!\n\n", op, label);
    return 0;
  }
  return 1;
}

void dump_nv_parti_header(const nv_partition_header *h) {
  static const char kName[] = "dump_nv_parti_header";
  if (h == nullptr) {
    NV_LOGE("%s: no nv_partition_header to dump.\n", kName);
    return;
  }
  NV_LOGD("%s: ======== dump nv_partition_header =======\n", kName);
  // %.32s bounds the print, because a name that fills all 32 bytes has no terminator.
  NV_LOGD("%s:  name: %.32s\n", kName, h->name);
  NV_LOGD("%s:  version: 0x%x\n", kName, h->version);
  NV_LOGD("%s:  restore_t: %d\n", kName, h->restore_t);
  NV_LOGD("%s:  number: %d\n", kName, h->number);
  NV_LOGD("%s:  size: %d\n", kName, h->size);
  NV_LOGD("%s:  start_offset: 0x%x\n", kName, static_cast<unsigned>(h->start_offset));
  NV_LOGD("%s:  force_restore: %d\n", kName, h->force_restore);
  NV_LOGD("%s:  prog_ver: 0x%02x\n", kName, h->prog_ver);
  NV_LOGD("%s:  force_backup: 0x%02x\n", kName, h->force_backup);
}

// The checks run in order and only the first failing reason is logged. Example: start 68, 10
// records of 419 bytes end at 68 + 4190 = 4258. The container therefore needs at least 4260 bytes,
// so the last two bytes stay free for the CRC.
int nv_partition_header_fits(const nv_partition_header *h, uint64_t container_bytes,
                             const char *op) {
  if (h == nullptr) return 0;
  const char *why = nullptr;
  if (h->number < 0) {
    why = "negative record count";
  } else if (h->size < NV_RECORD_SIZE_MIN || h->size > NV_RECORD_SIZE_MAX) {
    why = "record size outside 8..419";
  } else if (h->start_offset < NV_PARTITION_HEADER_SIZE) {
    why = "records start inside the header";
  } else {
    // Every term is below 2^31, so the sum cannot overflow 64 bits.
    const uint64_t end = static_cast<uint64_t>(h->start_offset) +
                         static_cast<uint64_t>(h->number) * static_cast<uint64_t>(h->size);
    // The `container_bytes < 2` test comes first so that `container_bytes - 2` cannot wrap around
    // as an unsigned value.
    if (container_bytes < 2 || end > container_bytes - 2) why = "records run past the CRC bytes";
  }
  if (why == nullptr) return 1;
  NV_LOGE("%s: refusing header: %s (number %d, size %d, start_offset 0x%x, container 0x%llx bytes)\n\n",
          op, why, h->number, h->size, static_cast<unsigned>(h->start_offset),
          static_cast<unsigned long long>(container_bytes));
  return 0;
}

}  // extern "C"
