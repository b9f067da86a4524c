// Dump of NV items by id range into a container file, and the step that seals
// it with its CRC.
#include "ops/nv_dump.h"

#include <fcntl.h>
#include <nv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qiro/sysroot.h"
#include "store/nv_catalogue.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"

namespace {

constexpr char kName[] = "nv_dump";
constexpr char kSealName[] = "nv_dump_file_crc_gen";

// Items whose instance index does not sit in the first payload byte.
constexpr uint32_t kIndexAtByte8Item = 174;
constexpr uint32_t kIndexAtByte8TaggedItem = 561;

// Process-wide scratch of the dump: the records staged for the next block
// write, and the buffer each item is read into (not cleared between items;
// only the bytes the modem returns are stored).
uint8_t g_staging[NV_DUMP_STAGING_SIZE];
nv_item_type g_read;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes `len` bytes at the current position; returns the bytes written.
size_t WriteAll(int fd, const uint8_t *buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t put = write(fd, buf + done, len - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

// Writes the staged records; false (logged) on a short write.
bool FlushStaging(int fd, size_t fill) {
  const size_t put = WriteAll(fd, g_staging, fill);
  if (put != fill) {
    NV_LOGE("%s: Error writing 0x%x bytes < 0x%x\n\n", kName, static_cast<unsigned>(put),
            static_cast<unsigned>(fill));
    return false;
  }
  memset(g_staging, 0, sizeof g_staging);
  return true;
}

nv_partition_header DumpHeader(uint32_t number) {
  nv_partition_header h;
  memset(&h, 0, sizeof h);
  strncpy(h.name, QIRO_NV_DUMP, sizeof h.name);
  h.version = 0;
  h.restore_t = 0;
  h.number = static_cast<int32_t>(number);
  h.size = NV_DUMP_RECORD_SIZE;
  h.start_offset = NV_PARTITION_HEADER_SIZE;
  h.prog_ver = 1;
  return h;
}

// Puts the instance index where the modem looks for it.
void PlaceIndex(uint32_t nv_id, uint32_t index) {
  if (nv_id == kIndexAtByte8Item || nv_id == kIndexAtByte8TaggedItem) {
    g_read.data[8] = static_cast<uint8_t>(index);
    g_read.data[9] = static_cast<uint8_t>(index >> 8);
    if (nv_id == kIndexAtByte8TaggedItem) {
      g_read.data[10] = 0xB0;
      g_read.data[11] = 0;
    }
  } else {
    g_read.data[0] = static_cast<uint8_t>(index);
  }
}

// The dump proper, on an open, empty file. 0 or a result code.
int DumpItems(int fd, uint32_t first_id, uint32_t end_id) {
  memset(g_staging, 0, sizeof g_staging);
  size_t fill = 0;
  uint32_t count = 0;
  bool header_written = false;

  for (uint32_t id = first_id; id != end_id; ++id) {
    uint32_t item_size = 0;
    uint32_t instances = 0;
    const nv_dump_decision decision = nv_dump_item_size(id, &item_size, &instances);
    if (decision == NV_DUMP_SKIP) {
      if (id > NV_DUMP_RFNV_LAST_ID) break;  // every later id is passed over too
      continue;
    }
    if (decision == NV_DUMP_TOO_LARGE) {
      NV_LOGE("%s: [Fatal] size error: nv_id %u, item_size %u, sizeof(nv_item_type) %u \n", kName, id,
              item_size, static_cast<unsigned>(sizeof(nv_item_type)));
      return 75;
    }
    for (uint32_t i = 0; i < instances; ++i) {
      PlaceIndex(id, i);
      const int status = nv_qiro_cmd_remote(NV_READ_F, id, &g_read, item_size);
      NV_LOGD("%s: Finished read of item %d, size: %u, status %d\n", kName, static_cast<int>(id),
              item_size, status);
      // A dead modem channel would otherwise leave a sealed dump that looks
      // complete but lacks every later item.
      if (status == NV_RPC_FAIL_S) {
        NV_LOGE("%s: Fatal error in RPC\n", kName);
        return 47;
      }
      if (status != NV_DONE_S) continue;  // the modem does not have it: left out
      if (item_size + NV_ITEM_HEADER_SIZE > NV_DUMP_RECORD_SIZE) return 75;
      if (!header_written) {
        const nv_partition_header h = DumpHeader(0);
        if (nv_partition_write_header(fd, &h) != 0) return 58;
        header_written = true;
      }
      count += 1;
      if (fill + NV_DUMP_RECORD_SIZE > sizeof g_staging) {
        if (!FlushStaging(fd, fill)) return 58;
        fill = 0;
      }
      uint8_t *record = g_staging + fill;
      const static_nv_item_header head = {NV_ATTR(1, item_size, 0), id};
      memcpy(record, &head, sizeof head);
      memcpy(record + NV_ITEM_HEADER_SIZE, g_read.data, item_size);
      fill += NV_DUMP_RECORD_SIZE;
    }
  }
  if (fill > 0 && !FlushStaging(fd, fill)) return 58;
  NV_LOGD("%s: Finished dump, total nv number: %u\n", kName, count);
  const nv_partition_header h = DumpHeader(count);
  if (nv_partition_write_header(fd, &h) != 0) return 58;
  return nv_dump_file_crc_gen(fd);
}

}  // namespace

extern "C" {

int nv_dump(int /*unused*/, const char *path, uint32_t first_id, uint32_t end_id) {
  if (path == nullptr || end_id < first_id) return 40;
  NV_LOGD("%s: start nv dump,file %s, from %u to %u\n", kName, path, first_id, end_id);
  // A link planted at the path is not followed, a FIFO does not block the
  // open, and only a regular file with one link is written, so that no other
  // file is ever truncated through it. Truncated then: an older, longer dump
  // must not leave records behind the new ones with the CRC at its old end.
  const FileDescriptor file(open(qiro_sysroot_path(path),
                                 O_RDWR | O_CREAT | O_SYNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  struct stat st;
  if (file.get() < 0 || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      ftruncate(file.get(), 0) != 0) {
    NV_LOGE("%s: file %s open error.\n", kName, path);
    return 57;
  }
  return DumpItems(file.get(), first_id, end_id);
}

int nv_dump_file_crc_gen(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    NV_LOGE("%s: stat fd (%d) failed!\n", kSealName, fd);
    return 41;
  }
  NV_LOGD("%s:  size of test is :%lld\n", kSealName, static_cast<long long>(st.st_size));
  const off_t ret = lseek(fd, 0, SEEK_SET);
  if (ret != 0) {
    NV_LOGE("%s: Error seeking 0x%llx bytes in partition. ret=0x%llx errno=%d\n\n", kSealName, 0ULL,
            static_cast<unsigned long long>(ret), errno);
    return 41;
  }
  const uint16_t crc =
      static_cast<uint64_t>(st.st_size) <= UINT32_MAX ? get_file_crc(fd, static_cast<uint32_t>(st.st_size), 0) : 0;
  if (crc == 0) {
    NV_LOGE("%s: Error in CRC gen 0x%x\n", kSealName, 0u);
    return 41;
  }
  const uint8_t stored[2] = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  const ssize_t put = pwrite(fd, stored, sizeof stored, st.st_size);
  if (put != static_cast<ssize_t>(sizeof stored)) {
    NV_LOGE("%s: Write CRC to partition failed, 0x%x errno=%d\n", kSealName,
            static_cast<unsigned>(put < 0 ? 0 : put), errno);
    return 41;
  }
  NV_LOGD("%s: generate CRC succeed, 0x%x\n", kSealName, crc);
  return 0;
}

}  // extern "C"
