// JSON form of the inspector's report: one object, numbers as numbers,
// payload bytes as a hex string.
#include "report.h"

namespace nvbk_inspect {

std::string JsonString(const std::string &bytes) {
  std::string s = "\"";
  for (char c : bytes) {
    // The unsigned copy is needed because char may be signed: a byte such as 0xC3 would compare as
    // negative and fail the >= 0x7F test.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (u < 0x20 || u >= 0x7F) {
      // Seven bytes hold the backslash, the u, four hex digits and the NUL.
      char esc[7];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      s += esc;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

// The separator goes only between bytes, and zero bytes give an empty string. For example, {0x0a,
// 0xff} with " " gives "0a ff".
std::string HexBytes(const uint8_t *bytes, size_t n, const char *separator) {
  std::string s;
  // Two hex digits and a NUL.
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += separator;
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    s += two;
  }
  return s;
}

namespace {

// Stops at the first NUL or at the end of the field, so a name that fills the whole field with no
// NUL still stays in bounds. Bytes stay raw here; JsonString escapes them afterwards.
std::string NameOf(const nv_partition_header &h) {
  size_t len = 0;
  while (len < sizeof h.name && h.name[len] != '\0') ++len;
  return std::string(h.name, len);
}

}  // namespace

// Every key before "valid" ends with a comma, and "valid" always comes last, so the object parses
// both with and without the records part. On a record read failure, the array is still closed and
// "records_error" is added before "valid". The function then returns false.
bool PrintJsonReport(FILE *out, const Inspection &ins, bool with_records, std::string *error) {
  const nv_partition_header &h = ins.header;
  std::fprintf(out, "{\n  \"file\": %s,\n", JsonString(ins.path).c_str());
  std::fprintf(out, "  \"file_size\": %llu,\n", static_cast<unsigned long long>(ins.file_size));
  std::fprintf(out, "  \"header\": {\n");
  std::fprintf(out, "    \"name\": %s,\n", JsonString(NameOf(h)).c_str());
  std::fprintf(out, "    \"version\": %u,\n", h.version);
  std::fprintf(out, "    \"restore_t\": %d,\n", h.restore_t);
  std::fprintf(out, "    \"number\": %d,\n", h.number);
  std::fprintf(out, "    \"size\": %d,\n", h.size);
  std::fprintf(out, "    \"start_offset\": %d,\n", h.start_offset);
  std::fprintf(out, "    \"force_restore\": %u,\n", h.force_restore);
  std::fprintf(out, "    \"prog_ver\": %u,\n", h.prog_ver);
  std::fprintf(out, "    \"force_backup\": %u,\n", h.force_backup);
  std::fprintf(out, "    \"reserved\": \"%s\"\n  },\n", HexBytes(h.reserved, sizeof h.reserved, "").c_str());
  std::fprintf(out, "  \"header_sane\": %s,\n", ins.header_sane ? "true" : "false");
  std::fprintf(out, "  \"crc\": {\"stored\": %u, \"pass\": %s},\n", ins.stored_crc,
               ins.crc_pass ? "true" : "false");
  // Repeats the header's number field, so scripts need not look inside "header".
  std::fprintf(out, "  \"record_count\": %d,\n", h.number);
  bool ok = true;
  if (with_records && ins.header_sane) {
    std::fprintf(out, "  \"records\": [");
    // The first entry is preceded by a newline only, and every later entry by a comma and newline.
    // With no records, the array prints as "[", a newline and "  ]".
    const char *sep = "\n";
    ok = ForEachRecord(
        ins,
        [out, &sep](const Record &r) {
          std::fprintf(out,
                       "%s    {\"index\": %u, \"nv_id\": %u, \"cat\": %u, \"hardware_tag\": %u, "
                       "\"size\": %u, \"backup\": %u, \"backup_ok\": %s, \"payload\": \"%s\"}",
                       sep, r.index, r.nv_id, r.cat, r.cat >> 4u, r.item_size, r.backup,
                       r.backup == 0 ? "true" : "false",
                       HexBytes(r.first_bytes.data(), r.first_bytes.size(), "").c_str());
          sep = ",\n";
        },
        error);
    std::fprintf(out, "\n  ],\n");
    // On failure, ForEachRecord is relied on to have set *error.
    if (!ok) std::fprintf(out, "  \"records_error\": %s,\n", JsonString(*error).c_str());
  }
  // The verdict comes from the inspection alone, not from whether the records could be read.
  std::fprintf(out, "  \"valid\": %s\n}\n", ins.valid() ? "true" : "false");
  return ok;
}

void PrintJsonError(FILE *out, const std::string &path, const std::string &error) {
  std::fprintf(out, "{\n  \"file\": %s,\n  \"error\": %s,\n  \"valid\": false\n}\n",
               JsonString(path).c_str(), JsonString(error).c_str());
}

}  // namespace nvbk_inspect
