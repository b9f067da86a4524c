// Fuzz target: the inspector's reader and both of its reports over a fuzzed
// partition image or dump file, as nvbk-inspect FILE --records reads it, and
// its diff of two such files.
//
// Input: one flag byte, then the file. With the flag's low bit set the file's
// last two bytes are resealed with the container CRC first, so that the
// fuzzer reaches what lies past the CRC verdict. Checks that a resealed file
// passes, and that a sane header yields exactly its records, each showing
// at most the bytes it holds.
//
// With the flag's second bit set the rest holds two files: a 16-bit
// little-endian length, that many bytes of A (or what there is), and B (each
// resealed on the low bit). Checks that every record of each side is counted
// once (same, changed or only on its side), that a change points into both
// payloads at a byte that differs, that a file compared with itself is the
// same, and runs both diff reports. B is also read where asked with A laid
// over it, and must read as B with A written there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container_diff.h"
#include "container_file.h"
#include "diff_report.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "report.h"
#include "store/crc.h"
#include "store/partition_header.h"

namespace {
FILE *g_sink = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  g_sink = std::fopen("/dev/null", "w");
  return g_sink == nullptr ? -1 : 0;
}

namespace {

std::vector<uint8_t> FileOf(const uint8_t *data, size_t size, bool reseal) {
  std::vector<uint8_t> file(data, data + size);
  if (reseal && file.size() >= 2) {
    const uint16_t crc = crc_16_step_block(0, file.data(), file.size() - 2);
    file[file.size() - 2] = static_cast<uint8_t>(crc >> 8);
    file[file.size() - 1] = static_cast<uint8_t>(crc);
  }
  return file;
}

// Compares `a` with `b` and checks what the diff reports.
void CheckDiff(const nvbk_inspect::Inspection &a, const nvbk_inspect::Inspection &b) {
  using nvbk_inspect::Change;
  const nvbk_inspect::DiffSide sa{&a, ""}, sb{&b, ""};
  auto text = nvbk_inspect::MakeTextDiffReport(g_sink, true);
  auto json = nvbk_inspect::MakeJsonDiffReport(g_sink, false);
  text->Begin(sa, sb, {"a warning"});
  json->Begin(sa, sb, {});
  nvbk_inspect::DiffCounts counts;
  std::string error;
  const bool ok = nvbk_inspect::DiffItems(
      a, b,
      [&](const nvbk_inspect::ItemDiff &d) {
        for (const nvbk_inspect::ItemSide *s : {&d.a, &d.b})
          if (s->length > s->size || s->length > NV_RECORD_SIZE_MAX - NV_ITEM_HEADER_SIZE) std::abort();
        if (d.a.present != (d.change != Change::kOnlyInB) || d.b.present != (d.change != Change::kOnlyInA))
          std::abort();
        if (d.change == Change::kChanged) {
          const size_t na = d.a.length, nb = d.b.length;
          if ((na == nb && std::memcmp(d.a.payload, d.b.payload, na) == 0) || d.offset > na || d.offset > nb ||
              (d.offset < na && d.offset < nb && d.a.payload[d.offset] == d.b.payload[d.offset]))
            std::abort();
        }
        text->Item(d);
        json->Item(d);
      },
      &counts, &error);
  // Memory files never fail a read; only a record count over the cap stops it.
  if (!ok) {
    if (a.header.number <= static_cast<int32_t>(nvbk_inspect::kMaxDiffRecords) &&
        b.header.number <= static_cast<int32_t>(nvbk_inspect::kMaxDiffRecords))
      std::abort();
    return;
  }
  if (counts.same + counts.changed + counts.only_in_a != static_cast<uint32_t>(a.header.number) ||
      counts.same + counts.changed + counts.only_in_b != static_cast<uint32_t>(b.header.number))
    std::abort();
  const auto headers = nvbk_inspect::DiffHeaders(a.header, b.header);
  text->End(sa, sb, counts, headers, "");
  json->End(sa, sb, counts, headers, "");
}

// B read where asked with A's bytes laid over it (as a journal's range is)
// reads as B with those bytes written: the same CRC verdict, header and items.
void CheckOverlay(const std::vector<uint8_t> &fa, const std::vector<uint8_t> &fb, const std::string &b_path) {
  if (fa.empty() || fb.empty()) return;
  const size_t at = fa[0] * 7u % fb.size();
  const auto len = static_cast<uint32_t>(std::min(fa.size(), fb.size() - at));
  std::vector<uint8_t> written = fb;
  std::memcpy(written.data() + at, fa.data(), len);
  qiro::fuzz::MemFile mw(written.data(), written.size());
  auto image = std::make_shared<nvbk_inspect::ContainerImage>();
  std::string error;
  if (!image->Open(b_path, &error, 0)) std::abort();
  image->Overlay(at, fa.data(), len);
  nvbk_inspect::Inspection laid, plain;
  const bool read_laid = nvbk_inspect::InspectImage(image, &laid, &error);
  if (read_laid != nvbk_inspect::InspectFile(mw.path(), &plain, &error)) std::abort();
  if (!read_laid) return;
  if (laid.crc_pass != plain.crc_pass || laid.stored_crc != plain.stored_crc ||
      std::memcmp(&laid.header, &plain.header, sizeof laid.header) != 0)
    std::abort();
  nvbk_inspect::DiffCounts counts;
  if (laid.header_sane &&
      (!nvbk_inspect::DiffItems(laid, plain, [](const nvbk_inspect::ItemDiff &) { std::abort(); }, &counts, &error) ||
       counts.same != static_cast<uint32_t>(laid.header.number)))
    std::abort();
}

void FuzzDiff(const uint8_t *data, size_t size, bool reseal) {
  if (size < 2) return;
  const size_t a_len = std::min<size_t>(static_cast<size_t>(data[0] | data[1] << 8), size - 2);
  const std::vector<uint8_t> fa = FileOf(data + 2, a_len, reseal);
  const std::vector<uint8_t> fb = FileOf(data + 2 + a_len, size - 2 - a_len, reseal);
  qiro::fuzz::MemFile ma(fa.data(), fa.size());
  qiro::fuzz::MemFile mb(fb.data(), fb.size());
  CheckOverlay(fa, fb, mb.path());
  nvbk_inspect::Inspection a, b;
  std::string error;
  if (!nvbk_inspect::InspectFile(ma.path(), &a, &error) || !nvbk_inspect::InspectFile(mb.path(), &b, &error) ||
      !a.header_sane || !b.header_sane)
    return;
  CheckDiff(a, b);
  nvbk_inspect::DiffCounts self;
  if (!nvbk_inspect::DiffItems(a, a, [](const nvbk_inspect::ItemDiff &) { std::abort(); }, &self, &error) ||
      self.same != static_cast<uint32_t>(a.header.number))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool reseal = (data[0] & 1) != 0;
  if ((data[0] & 2) != 0) {
    FuzzDiff(data + 1, size - 1, reseal);
    return 0;
  }
  std::vector<uint8_t> file = FileOf(data + 1, size - 1, reseal);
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
