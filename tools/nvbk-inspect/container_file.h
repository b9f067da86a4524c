// Offline reading of a backup container: a backup partition image pulled
// from a handset or a dump file. Reads the header, the CRC verdict and the
// records straight from the file; needs no handset, sysroot or modem.
#ifndef NVBK_INSPECT_CONTAINER_FILE_H
#define NVBK_INSPECT_CONTAINER_FILE_H

#include <cstdint>
#include <functional>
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

struct Inspection {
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

// Calls `visit` for every record of a file whose header is sane, in file
// order. False with `error` set when a read fails.
bool ForEachRecord(const Inspection &inspection, const std::function<void(const Record &)> &visit,
                   std::string *error);

}  // namespace nvbk_inspect

#endif
