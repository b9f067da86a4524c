// Reads a container file with bounded reads only: every length comes from
// the file's own size or from a header that was checked against it.
#include "container_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "store/crc.h"
#include "store/partition_header.h"

namespace nvbk_inspect {
namespace {

constexpr size_t kCrcChunk = 64 * 1024;

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string &path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile &) = delete;
  ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string Reason(const std::string &what) { return what + ": " + std::strerror(errno); }

// Reads exactly `len` bytes at `offset`.
bool ReadAt(int fd, void *buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t got = pread(fd, static_cast<uint8_t *>(buf) + done, len - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file ended early
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The CRC-16 of the container routines over the whole file.
bool WholeFileCrc(int fd, uint64_t size, uint16_t *crc) {
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kCrcChunk]);
  uint16_t value = 0;
  for (uint64_t at = 0; at < size;) {
    const size_t want = size - at < kCrcChunk ? static_cast<size_t>(size - at) : kCrcChunk;
    if (!ReadAt(fd, chunk.get(), want, at)) return false;
    value = crc_16_step_block(value, chunk.get(), want);
    at += want;
  }
  *crc = value;
  return true;
}

}  // namespace

bool InspectFile(const std::string &path, Inspection *out, std::string *error) {
  ReadOnlyFile file(path);
  if (file.fd() < 0) {
    *error = Reason("cannot open " + path);
    return false;
  }
  // Works for image files and block devices alike.
  const off_t end = lseek(file.fd(), 0, SEEK_END);
  if (end < 0) {
    *error = Reason("cannot size " + path);
    return false;
  }
  Inspection ins;
  ins.path = path;
  ins.file_size = static_cast<uint64_t>(end);
  if (ins.file_size < NV_PARTITION_HEADER_SIZE + 2) {
    *error = path + ": " + std::to_string(ins.file_size) +
             " bytes, too short for a container header and its CRC";
    return false;
  }
  uint8_t crc_bytes[2];
  if (!ReadAt(file.fd(), &ins.header, sizeof ins.header, 0) ||
      !ReadAt(file.fd(), crc_bytes, sizeof crc_bytes, ins.file_size - 2)) {
    *error = Reason("cannot read " + path);
    return false;
  }
  ins.stored_crc = static_cast<uint16_t>(crc_bytes[0] << 8 | crc_bytes[1]);
  uint16_t residue = 0;
  if (!WholeFileCrc(file.fd(), ins.file_size, &residue)) {
    *error = Reason("cannot read " + path);
    return false;
  }
  ins.crc_pass = residue == PARTITION_CRC_OK;
  ins.header_sane = nv_partition_header_fits(&ins.header, ins.file_size, "nvbk-inspect") != 0;
  *out = ins;
  return true;
}

bool ForEachRecord(const Inspection &ins, const std::function<void(const Record &)> &visit,
                   std::string *error) {
  if (!ins.header_sane) return true;
  ReadOnlyFile file(ins.path);
  if (file.fd() < 0) {
    *error = Reason("cannot open " + ins.path);
    return false;
  }
  const auto stride = static_cast<uint64_t>(ins.header.size);
  const size_t payload_room = static_cast<size_t>(stride) - NV_ITEM_HEADER_SIZE;
  uint8_t raw[NV_ITEM_HEADER_SIZE + kShownPayloadBytes];
  for (int32_t i = 0; i < ins.header.number; ++i) {
    const uint64_t at = static_cast<uint64_t>(ins.header.start_offset) + stride * static_cast<uint64_t>(i);
    const size_t room = payload_room < kShownPayloadBytes ? payload_room : kShownPayloadBytes;
    if (!ReadAt(file.fd(), raw, NV_ITEM_HEADER_SIZE + room, at)) {
      *error = Reason("cannot read record " + std::to_string(i) + " of " + ins.path);
      return false;
    }
    static_nv_item_header head;
    std::memcpy(&head, raw, sizeof head);
    Record r;
    r.index = static_cast<uint32_t>(i);
    r.nv_id = head.nv_id;
    r.cat = NV_ATTR_CAT(head.attr);
    r.item_size = NV_ATTR_SIZE(head.attr);
    r.backup = NV_ATTR_BACKUP(head.attr);
    const size_t shown = r.item_size < room ? r.item_size : room;
    r.first_bytes.assign(raw + NV_ITEM_HEADER_SIZE, raw + NV_ITEM_HEADER_SIZE + shown);
    visit(r);
  }
  return true;
}

}  // namespace nvbk_inspect
