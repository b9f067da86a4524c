// Offline reading of a backup container: a backup partition image pulled
// from a handset or a dump file. Reads the header, the CRC verdict and the
// records straight from the file; needs no handset, sysroot or modem.
#ifndef NVBK_INSPECT_CONTAINER_FILE_H
#define NVBK_INSPECT_CONTAINER_FILE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/nv_types.h"

namespace nvbk_inspect {

// At most this many payload bytes of a record are shown.
constexpr size_t kShownPayloadBytes = 16;

struct Record {
  uint32_t index = 0;
  uint32_t nv_id = 0;
  uint8_t cat = 0;
  uint16_t item_size = 0;
  uint8_t backup = 0;
  std::vector<uint8_t> first_bytes;  // the payload's first bytes, at most kShownPayloadBytes
};

// A container's bytes as read from its file, with bytes laid over ranges of
// it in memory (a rollback journal's saved ranges): the file is never written.
// A file up to kResidentImageBytes is read into memory once (a partition is
// 3 MiB); a larger one is read where asked.
constexpr uint64_t kResidentImageBytes = 8u << 20;

class ContainerImage {
 public:
  // False with `error` set when the file cannot be opened, sized or read.
  // A file up to `resident_limit` bytes is read into memory.
  bool Open(const std::string &path, std::string *error, uint64_t resident_limit = kResidentImageBytes);
  ~ContainerImage();
  const std::string &path() const { return path_; }
  uint64_t size() const { return size_; }
  // Lays `len` bytes of `bytes` over the image from `offset` on; the caller
  // keeps them alive and inside the image. Later overlays win.
  void Overlay(uint64_t offset, const uint8_t *bytes, uint32_t len);
  // Reads exactly `len` bytes at `offset`; false (errno set) when the file
  // ends early or a read fails.
  bool ReadAt(void *buf, size_t len, uint64_t offset) const;

 private:
  struct Patch {
    uint64_t offset;
    const uint8_t *bytes;
    uint32_t len;
  };
  bool ReadFile(uint8_t *out, size_t len, uint64_t offset) const;

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool resident_ = false;
  std::vector<uint8_t> bytes_;  // the whole file, when resident
  std::vector<Patch> patches_;
};

struct Inspection {
  std::shared_ptr<const ContainerImage> image;
  std::string path;
  uint64_t file_size = 0;
  nv_partition_header header{};
  bool header_sane = false;  // the records fit between the header and the CRC bytes
  uint16_t stored_crc = 0;   // the last two bytes, most significant first
  bool crc_pass = false;     // the whole file leaves the container CRC residue
  bool valid() const { return header_sane && crc_pass; }
};

// Reads what the inspector reports of the file at `path`. False with `error`
// set when the file cannot be read or is too short to hold a header and a CRC.
bool InspectFile(const std::string &path, Inspection *out, std::string *error);
// The same over an image already opened (and perhaps overlaid).
bool InspectImage(std::shared_ptr<const ContainerImage> image, Inspection *out, std::string *error);

// Calls `visit` for every record of a file whose header is sane, in file
// order. False with `error` set when a read fails.
bool ForEachRecord(const Inspection &inspection, const std::function<void(const Record &)> &visit,
                   std::string *error);

// Reads the head of record `index` of a sane container and up to `room`
// bytes of its payload, never past its item size or the record's end.
// Returns the payload bytes read, or -1 (errno set) when a read fails.
int ReadRecord(const Inspection &inspection, uint32_t index, static_nv_item_header *head,
               uint8_t *payload, size_t room);

}  // namespace nvbk_inspect

#endif
