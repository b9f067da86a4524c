// Fuzz target: the inspector's reader and both of its reports over a fuzzed
// partition image or dump file, as nvbk-inspect FILE --records reads it.
//
// Input: one flag byte, then the file. With the flag's low bit set the file's
// last two bytes are resealed with the container CRC first, so that the
// fuzzer reaches what lies past the CRC verdict. Checks that a resealed file
// passes, and that a sane header yields exactly its records, each showing
// at most the bytes it holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "container_file.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "report.h"
#include "store/crc.h"

namespace {
FILE *g_sink = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  g_sink = std::fopen("/dev/null", "w");
  return g_sink == nullptr ? -1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool reseal = (data[0] & 1) != 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (reseal && file.size() >= 2) {
    const uint16_t crc = crc_16_step_block(0, file.data(), file.size() - 2);
    file[file.size() - 2] = static_cast<uint8_t>(crc >> 8);
    file[file.size() - 1] = static_cast<uint8_t>(crc);
  }
  qiro::fuzz::MemFile mem(file.data(), file.size());

  nvbk_inspect::Inspection ins;
  std::string error;
  if (!nvbk_inspect::InspectFile(mem.path(), &ins, &error)) return 0;
  if (reseal && !ins.crc_pass) std::abort();

  int32_t records = 0;
  const bool read = nvbk_inspect::ForEachRecord(
      ins,
      [&](const nvbk_inspect::Record &r) {
        if (r.index != static_cast<uint32_t>(records) || r.first_bytes.size() > r.item_size ||
            r.first_bytes.size() > nvbk_inspect::kShownPayloadBytes)
          std::abort();
        ++records;
      },
      &error);
  if (read && records != (ins.header_sane ? ins.header.number : 0)) std::abort();

  nvbk_inspect::PrintTextReport(g_sink, ins, true, &error);
  nvbk_inspect::PrintJsonReport(g_sink, ins, true, &error);
  return 0;
}
