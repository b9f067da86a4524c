// Reading and writing a rollback journal as raw bytes (the format is in
// nv_journal.h).
#include "store/nv_journal.h"

#include <cstring>

#include "store/crc.h"
#include "store/nv_fd_io.h"

namespace {

struct Format {
  int number;
  const char *magic;
  size_t range_size;
  uint32_t max_ranges;
};

constexpr Format kFormats[] = {
    {2, NV_JOURNAL_MAGIC, NV_JOURNAL_RANGE_SIZE, NV_JOURNAL_MAX_RANGES},
    {1, NV_JOURNAL_V1_MAGIC, NV_JOURNAL_V1_RANGE_SIZE, NV_JOURNAL_V1_MAX_RANGES},
};

size_t SizeOf(const Format &f, uint32_t count, uint64_t saved_bytes) {
  return NV_JOURNAL_HEAD_SIZE + static_cast<size_t>(count) * f.range_size + static_cast<size_t>(saved_bytes) +
         NV_JOURNAL_CHECKSUM_SIZE;
}

size_t Layout(const Format &f, uint8_t *out, const char *label, uint32_t partition_bytes,
              const nv_journal_range *ranges, const uint32_t *new_crc, uint32_t count) {
  memcpy(out, f.magic, NV_JOURNAL_MAGIC_LEN);
  memset(out + NV_JOURNAL_MAGIC_LEN, 0, NV_JOURNAL_LABEL_LEN);
  memcpy(out + NV_JOURNAL_MAGIC_LEN, label, strnlen(label, NV_JOURNAL_LABEL_LEN));
  nvio::StoreLe32(out + 40, partition_bytes);
  nvio::StoreLe32(out + 44, count);
  uint8_t *entry = out + NV_JOURNAL_HEAD_SIZE;
  for (uint32_t i = 0; i < count; ++i, entry += f.range_size) {
    nvio::StoreLe32(entry, ranges[i].offset);
    nvio::StoreLe32(entry + 4, ranges[i].length);
    if (new_crc != nullptr) nvio::StoreLe32(entry + 8, new_crc[i]);
  }
  return static_cast<size_t>(entry - out);
}

// The journal checksum of `covered` bytes: the magic of a journal being
// rolled back counts as that of the journal it was.
uint32_t Checksum(const uint8_t *data, size_t covered) {
  if (covered < NV_JOURNAL_MAGIC_LEN || memcmp(data, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN) != 0)
    return crc_32_step_block(0, data, covered);
  const uint32_t head = crc_32_step_block(0, reinterpret_cast<const uint8_t *>(NV_JOURNAL_MAGIC), NV_JOURNAL_MAGIC_LEN);
  return crc_32_step_block(head, data + NV_JOURNAL_MAGIC_LEN, covered - NV_JOURNAL_MAGIC_LEN);
}

bool Cleared(const uint8_t *data, size_t size) {
  if (size == 0) return true;
  if (size < NV_JOURNAL_MAGIC_LEN) return false;
  for (size_t i = 0; i < NV_JOURNAL_MAGIC_LEN; ++i)
    if (data[i] != 0) return false;
  return true;
}

}  // namespace

extern "C" {

size_t nv_journal_size(uint32_t count, uint64_t saved_bytes) { return SizeOf(kFormats[0], count, saved_bytes); }

size_t nv_journal_v1_size(uint32_t count, uint64_t saved_bytes) { return SizeOf(kFormats[1], count, saved_bytes); }

size_t nv_journal_max_size(void) { return nv_journal_size(NV_JOURNAL_MAX_RANGES, NV_JOURNAL_MAX_SAVED); }

int nv_journal_parse(const uint8_t *data, size_t size, nv_journal_view *out) {
  if (out == nullptr) return NV_JOURNAL_TORN;
  memset(out, 0, sizeof *out);
  if (data != nullptr && Cleared(data, size)) return NV_JOURNAL_CLEAR;
  if (data == nullptr || size < NV_JOURNAL_HEAD_SIZE + NV_JOURNAL_CHECKSUM_SIZE) return NV_JOURNAL_TORN;
  const Format *f = nullptr;
  for (const Format &candidate : kFormats)
    if (memcmp(data, candidate.magic, NV_JOURNAL_MAGIC_LEN) == 0) f = &candidate;
  if (memcmp(data, NV_JOURNAL_ROLLBACK_MAGIC, NV_JOURNAL_MAGIC_LEN) == 0) {
    f = &kFormats[0];
    out->rolling_back = 1;
  }
  if (f == nullptr) return NV_JOURNAL_TORN;
  out->format = f->number;
  memcpy(out->label, data + NV_JOURNAL_MAGIC_LEN, NV_JOURNAL_LABEL_LEN);
  out->label[NV_JOURNAL_LABEL_LEN] = '\0';
  out->partition_bytes = nvio::LoadLe32(data + 40);
  const uint32_t count = nvio::LoadLe32(data + 44);
  if (count == 0 || count > f->max_ranges) return NV_JOURNAL_BAD_RANGES;
  const size_t table_end = NV_JOURNAL_HEAD_SIZE + static_cast<size_t>(count) * f->range_size;
  if (size < table_end + NV_JOURNAL_CHECKSUM_SIZE) return NV_JOURNAL_TORN;

  uint64_t saved = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *entry = data + NV_JOURNAL_HEAD_SIZE + static_cast<size_t>(i) * f->range_size;
    const nv_journal_range r{nvio::LoadLe32(entry), nvio::LoadLe32(entry + 4)};
    if (r.length == 0 || static_cast<uint64_t>(r.offset) + r.length > out->partition_bytes)
      return NV_JOURNAL_BAD_RANGES;
    out->ranges[i] = r;
    if (f->number == 2) out->new_crc[i] = nvio::LoadLe32(entry + 8);
    saved += r.length;
  }
  out->count = count;
  if (saved > NV_JOURNAL_MAX_SAVED) return NV_JOURNAL_BAD_RANGES;
  if (size != SizeOf(*f, count, saved)) return NV_JOURNAL_TORN;

  const uint8_t *at = data + table_end;
  for (uint32_t i = 0; i < count; ++i) {
    out->saved[i] = at;
    at += out->ranges[i].length;
  }
  const size_t covered = size - NV_JOURNAL_CHECKSUM_SIZE;
  out->checksum_stored = nvio::LoadLe32(data + covered);
  out->checksum_computed = Checksum(data, covered);
  return out->checksum_stored == out->checksum_computed ? NV_JOURNAL_OK : NV_JOURNAL_BAD_CHECKSUM;
}

size_t nv_journal_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                         const nv_journal_range *ranges, const uint32_t *new_crc, uint32_t count) {
  return Layout(kFormats[0], out, label, partition_bytes, ranges, new_crc, count);
}

size_t nv_journal_v1_layout(uint8_t *out, const char *label, uint32_t partition_bytes,
                            const nv_journal_range *ranges, uint32_t count) {
  return Layout(kFormats[1], out, label, partition_bytes, ranges, nullptr, count);
}

void nv_journal_seal(uint8_t *journal, size_t size) {
  const size_t covered = size - NV_JOURNAL_CHECKSUM_SIZE;
  nvio::StoreLe32(journal + covered, Checksum(journal, covered));
}

const char *nv_journal_verdict_name(int verdict) {
  switch (verdict) {
    case NV_JOURNAL_OK: return "ok";
    case NV_JOURNAL_TORN: return "torn";
    case NV_JOURNAL_BAD_RANGES: return "bad ranges";
    case NV_JOURNAL_BAD_CHECKSUM: return "bad checksum";
    case NV_JOURNAL_CLEAR: return "clear";
    default: return "unknown";
  }
}

}  // extern "C"
