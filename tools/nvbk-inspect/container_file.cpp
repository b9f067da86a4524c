// Reads a container file with bounded reads only: every length comes from
// the file's own size or from a header that was checked against it.
#include "container_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/crc.h"
#include "store/partition_header.h"

namespace nvbk_inspect {
namespace {

constexpr size_t kCrcChunk = 64 * 1024;

std::string Reason(const std::string &what) { return what + ": " + std::strerror(errno); }

// The CRC-16 of the container routines over the whole image.
bool WholeImageCrc(const ContainerImage &image, uint16_t *crc) {
  // The 64 KiB buffer is on the heap rather than the stack.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kCrcChunk]);
  uint16_t value = 0;
  // The CRC starts at 0 and runs over every byte, including the stored CRC at the end.
  // InspectImage compares the result with PARTITION_CRC_OK.
  for (uint64_t at = 0; at < image.size();) {
    const size_t want = image.size() - at < kCrcChunk ? static_cast<size_t>(image.size() - at) : kCrcChunk;
    if (!image.ReadAt(chunk.get(), want, at)) return false;
    value = crc_16_step_block(value, chunk.get(), want);
    at += want;
  }
  *crc = value;
  return true;
}

}  // namespace

bool ContainerImage::Open(const std::string &path, std::string *error, uint64_t resident_limit) {
  path_ = path;
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = Reason("cannot open " + path);
    return false;
  }
  // Works for image files and block devices alike.
  const off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    *error = Reason("cannot size " + path);
    return false;
  }
  size_ = static_cast<uint64_t>(end);
  // An image no larger than resident_limit is read into memory once. A larger one is read with
  // pread on every ReadAt.
  if (size_ <= resident_limit) {
    bytes_.resize(static_cast<size_t>(size_));
    if (!ReadFile(bytes_.data(), bytes_.size(), 0)) {
      *error = Reason("cannot read " + path);
      return false;
    }
    resident_ = true;
  }
  return true;
}

ContainerImage::~ContainerImage() {
  if (fd_ >= 0) close(fd_);
}

void ContainerImage::Overlay(uint64_t offset, const uint8_t *bytes, uint32_t len) {
  // Only the pointer is kept, so the bytes must outlive the image. Patches are applied in the
  // order they were added, so a later patch wins where two overlap.
  patches_.push_back(Patch{offset, bytes, len});
}

bool ContainerImage::ReadAt(void *buf, size_t len, uint64_t offset) const {
  auto *out = static_cast<uint8_t *>(buf);
  // The bounds are checked as len > size_ - offset, so offset + len cannot overflow.
  if (offset > size_ || len > size_ - offset) {
    errno = EIO;  // past the end
    return false;
  }
  if (resident_) {
    if (len > 0) std::memcpy(out, bytes_.data() + offset, len);
  } else if (!ReadFile(out, len, offset)) {
    return false;
  }
  // Only the overlap of the read and the patch is copied. For example, a read of 100 bytes at 100
  // with a patch of 100 bytes at 150 copies patch bytes 0 to 49 into out + 50.
  for (const Patch &p : patches_) {
    const uint64_t from = std::max(offset, p.offset);
    const uint64_t to = std::min(offset + len, p.offset + p.len);
    if (from < to) std::memcpy(out + (from - offset), p.bytes + (from - p.offset), static_cast<size_t>(to - from));
  }
  return true;
}

bool ContainerImage::ReadFile(uint8_t *out, size_t len, uint64_t offset) const {
  size_t done = 0;
  // Short reads are continued from where they stopped. Only an error or end of file stops the
  // loop.
  while (done < len) {
    const ssize_t got = pread(fd_, out + done, len - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file ended early
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool InspectFile(const std::string &path, Inspection *out, std::string *error) {
  auto image = std::make_shared<ContainerImage>();
  if (!image->Open(path, error)) return false;
  return InspectImage(std::move(image), out, error);
}

bool InspectImage(std::shared_ptr<const ContainerImage> image, Inspection *out, std::string *error) {
  Inspection ins;
  ins.path = image->path();
  ins.file_size = image->size();
  // The image must hold at least the header and its 2-byte trailing CRC before any read is tried.
  if (ins.file_size < NV_PARTITION_HEADER_SIZE + 2) {
    *error = ins.path + ": " + std::to_string(ins.file_size) +
             " bytes, too short for a container header and its CRC";
    return false;
  }
  uint8_t crc_bytes[2];
  uint16_t residue = 0;
  if (!image->ReadAt(&ins.header, sizeof ins.header, 0) ||
      !image->ReadAt(crc_bytes, sizeof crc_bytes, ins.file_size - 2) || !WholeImageCrc(*image, &residue)) {
    *error = Reason("cannot read " + ins.path);
    return false;
  }
  // The stored CRC is big-endian, so the trailing bytes 0x12 0x34 give 0x1234.
  ins.stored_crc = static_cast<uint16_t>(crc_bytes[0] << 8 | crc_bytes[1]);
  ins.crc_pass = residue == PARTITION_CRC_OK;
  // header_sane controls ReadRecord and ForEachRecord, while the CRC result is only reported.
  ins.header_sane = nv_partition_header_fits(&ins.header, ins.file_size, "nvbk-inspect") != 0;
  ins.image = std::move(image);
  *out = std::move(ins);
  return true;
}

int ReadRecord(const Inspection &ins, uint32_t index, static_nv_item_header *head, uint8_t *payload,
               size_t room) {
  if (!ins.header_sane || index >= static_cast<uint32_t>(ins.header.number)) {
    errno = EINVAL;
    return -1;
  }
  // One read of the head and as much of the payload as fits `room`, inside
  // the record; the payload is then cut at the item's size.
  const size_t stride = static_cast<size_t>(ins.header.size);
  const uint64_t at = static_cast<uint64_t>(ins.header.start_offset) + static_cast<uint64_t>(stride) * index;
  uint8_t raw[NV_RECORD_SIZE_MAX];
  // The payload that is returned is limited by room, by the record's stride and by the item size
  // from the head, whichever is smallest.
  const size_t len = std::min(stride, NV_ITEM_HEADER_SIZE + room);
  if (!ins.image->ReadAt(raw, len, at)) return -1;
  std::memcpy(head, raw, sizeof *head);
  const size_t got = std::min<size_t>(NV_ATTR_SIZE(head->attr), len - NV_ITEM_HEADER_SIZE);
  if (got > 0) std::memcpy(payload, raw + NV_ITEM_HEADER_SIZE, got);
  return static_cast<int>(got);
}

bool ForEachRecord(const Inspection &ins, const std::function<void(const Record &)> &visit,
                   std::string *error) {
  // A container with a header that is not sane has no records to visit, and this is not treated as
  // an error.
  if (!ins.header_sane) return true;
  // Each record's first_bytes is limited to kShownPayloadBytes.
  uint8_t shown[kShownPayloadBytes];
  for (int32_t i = 0; i < ins.header.number; ++i) {
    static_nv_item_header head;
    const int got = ReadRecord(ins, static_cast<uint32_t>(i), &head, shown, sizeof shown);
    if (got < 0) {
      *error = Reason("cannot read record " + std::to_string(i) + " of " + ins.path);
      return false;
    }
    Record r;
    r.index = static_cast<uint32_t>(i);
    r.nv_id = head.nv_id;
    r.cat = NV_ATTR_CAT(head.attr);
    r.item_size = NV_ATTR_SIZE(head.attr);
    r.backup = NV_ATTR_BACKUP(head.attr);
    r.first_bytes.assign(shown, shown + got);
    visit(r);
  }
  return true;
}

}  // namespace nvbk_inspect
