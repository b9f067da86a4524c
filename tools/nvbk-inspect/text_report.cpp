// Text form of the inspector's report.
#include <cctype>

#include "report.h"

namespace nvbk_inspect {

// Copying stops at the first NUL or at the end of the array. A backslash is escaped as well as
// unprintable bytes, so every \x in the output stands for one escaped byte: byte 0x01 gives \x01,
// and a backslash gives \x5c.
std::string PrintableName(const char (&name)[NV_PARTITION_NAME_LEN]) {
  std::string s;
  for (char c : name) {
    if (c == '\0') break;
    // std::isprint needs an unsigned char value; a negative char would be undefined behaviour.
    const auto u = static_cast<unsigned char>(c);
    if (std::isprint(u) && c != '\\') {
      s += c;
    } else {
      // Backslash, x, two hex digits and the NUL.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      s += esc;
    }
  }
  return s;
}

std::string VersionText(uint32_t version) {
  char text[80];
  if (version == NV_VERSION_INVALID) {
    std::snprintf(text, sizeof text, "0x%08x (no backup)", version);
  } else {
    // The low byte is the backup sequence and the next byte is the main version; the upper 16 bits
    // are not decoded. For example, 0x00000203 prints as sequence 3, main version 2.
    std::snprintf(text, sizeof text, "0x%08x (backup sequence %u, main version %u)", version, version & 0xFFu,
                  (version >> 8) & 0xFFu);
  }
  return text;
}

// Prints the same fields as the JSON form, one per line. When records are asked for on a header
// that is not sane, a note replaces them. After a read failure, a failure line is printed, and the
// verdict line still closes the report.
bool PrintTextReport(FILE *out, const Inspection &ins, bool with_records, std::string *error) {
  const nv_partition_header &h = ins.header;
  std::fprintf(out, "file: %s\n", ins.path.c_str());
  std::fprintf(out, "file size: %llu bytes\n", static_cast<unsigned long long>(ins.file_size));
  std::fprintf(out, "header:\n");
  std::fprintf(out, "  name: %s\n", PrintableName(h.name).c_str());
  std::fprintf(out, "  version: %s\n", VersionText(h.version).c_str());
  std::fprintf(out, "  restore_t: %d\n", h.restore_t);
  std::fprintf(out, "  number: %d\n", h.number);
  std::fprintf(out, "  size: %d\n", h.size);
  std::fprintf(out, "  start_offset: 0x%x\n", static_cast<unsigned>(h.start_offset));
  std::fprintf(out, "  force_restore: 0x%02x\n", h.force_restore);
  std::fprintf(out, "  prog_ver: 0x%02x\n", h.prog_ver);
  std::fprintf(out, "  force_backup: 0x%02x\n", h.force_backup);
  std::fprintf(out, "  reserved: %s\n", HexBytes(h.reserved, sizeof h.reserved, " ").c_str());
  std::fprintf(out, "header sane: %s\n",
               ins.header_sane ? "yes" : "no (its records do not fit between header and CRC)");
  std::fprintf(out, "crc: stored 0x%04x, %s\n", ins.stored_crc, ins.crc_pass ? "pass" : "FAIL");
  std::fprintf(out, "records: %d\n", h.number);
  bool ok = true;
  if (with_records && ins.header_sane) {
    ok = ForEachRecord(
        ins,
        [out](const Record &r) {
          std::fprintf(out, "record %u: id %u, cat 0x%02x (hardware tag %u), size %u, backup %s, payload%s%s\n",
                       r.index, r.nv_id, r.cat, r.cat >> 4, r.item_size, BackupWord(r.backup),
                       r.first_bytes.empty() ? "" : " ",
                       HexBytes(r.first_bytes.data(), r.first_bytes.size(), " ").c_str());
        },
        error);
    // The records printed before the failure stay in the output.
    if (!ok) std::fprintf(out, "records: read failed: %s\n", error->c_str());
  } else if (with_records) {
    std::fprintf(out, "records: not listed, the header is not sane\n");
  }
  std::fprintf(out, "verdict: %s\n", ins.valid() ? "valid" : "INVALID");
  return ok;
}

}  // namespace nvbk_inspect
