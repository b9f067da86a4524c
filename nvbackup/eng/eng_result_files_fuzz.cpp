// Fuzz target: the result files that the engineering readers take back, as
// the service, another component or an attacker with write access to
// /persist may leave them: the RF check entries (read by eng_rf_nv_check and
// printed by `nvbk rf-check`) and the restore status records (read by
// eng_read_status_file), of any length and bytes, or something else planted
// at their path: a link, a directory, a FIFO, a file with a second name.
//
// The channel answers "busy" (the result property is not idle), so that the
// readers go straight to the files. Checks what the readers promise: the RF
// entries are the file's little-endian pairs, never more than the buffer
// holds; the status values are those of the file's last record; a regular
// file is deleted once read (or refused when too long), anything else is
// left in place and read as nothing.
#include <cutils/properties.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "eng/eng_channel.h"
#include "eng/eng_operations.h"
#include "nvbk_commands.h"
#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"
#include "qiro/sysroot.h"
#include "store/nv_data.h"
#include "store/nv_status.h"

namespace {

using qiro::fuzz::FuzzInput;

enum Planted : uint8_t { kRegular, kLink, kDirectory, kFifo, kTwoNames, kMissing };

uint32_t U32At(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

[[noreturn]] void Violated(const char *what) {
  std::fprintf(stderr, "engineering result file: %s\n", what);
  std::abort();
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

// Plants `how` at the host path `path`; the contents go to a regular file
// when there is one.
void Plant(const std::string &path, Planted how, const std::vector<uint8_t> &bytes) {
  switch (how) {
    case kRegular: WriteFile(path, bytes); break;
    case kLink:
      WriteFile(path + ".target", bytes);
      if (symlink((path + ".target").c_str(), path.c_str()) != 0) std::abort();
      break;
    case kDirectory:
      if (mkdir(path.c_str(), 0700) != 0) std::abort();
      break;
    case kFifo:
      if (mkfifo(path.c_str(), 0600) != 0) std::abort();
      break;
    case kTwoNames:
      WriteFile(path, bytes);
      if (link(path.c_str(), (path + ".second").c_str()) != 0) std::abort();
      break;
    case kMissing: break;
  }
}

bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Clean(const std::string &path) {
  std::error_code ignored;
  for (const char *suffix : {"", ".target", ".second"}) std::filesystem::remove_all(path + suffix, ignored);
}

const nvbk::Command *RfCheckCommand() {
  for (const nvbk::Command *c = nvbk::kCommands; c->name != nullptr; ++c)
    if (std::strcmp(c->name, "rf-check") == 0) return c;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::EnterSysroot();
  // Anything but "idle": the channel is busy and the command is not sent.
  if (property_set(ENG_RESULT_PROPERTY, "busy") != 0) std::abort();
  // `nvbk rf-check` prints every entry: not on the fuzzer's terminal.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t how = in.U8();
  const bool rf = (how & 1) == 0;
  const Planted planted = static_cast<Planted>((how >> 1) % 6);
  const bool through_nvbk = how & 0x10;
  // Up to a few records more than a reader holds, from a pattern the input
  // gives (a file longer than the input itself when it repeats).
  const std::vector<uint8_t> pattern = in.Bytes(in.Range(0, 512));
  const uint32_t length = in.Range(0, rf ? ENG_RF_CHECK_MAX_ENTRIES * ENG_RF_CHECK_ENTRY_SIZE + 64 : 4 * NV_STATUS_RECORD_SIZE);
  std::vector<uint8_t> bytes(pattern.empty() ? 0 : length);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(pattern[i % pattern.size()] + i / pattern.size());

  const std::string path = qiro_sysroot_path(rf ? ENG_RF_CHECK_FILE : NV_STATUS_FILE);
  Clean(path);
  Plant(path, planted, bytes);
  const bool regular = planted == kRegular;

  if (rf) {
    static eng_rf_check_entry entries[ENG_RF_CHECK_MAX_ENTRIES];
    int count = -1;
    if (through_nvbk) {
      RfCheckCommand()->run(nvbk::Options{});
    } else {
      std::memset(entries, 0xA5, sizeof entries);
      if (eng_rf_nv_check(entries, &count) != -1) Violated("a busy channel ran the command");
      const size_t capacity = ENG_RF_CHECK_MAX_ENTRIES * ENG_RF_CHECK_ENTRY_SIZE;
      const int expected = regular && bytes.size() <= capacity ? static_cast<int>(bytes.size() / ENG_RF_CHECK_ENTRY_SIZE) : 0;
      if (count != expected) Violated("the RF check gave another number of entries than the file holds");
      for (int i = 0; i < count; ++i)
        if (entries[i].nv_id != U32At(&bytes[i * ENG_RF_CHECK_ENTRY_SIZE]) ||
            entries[i].status != U32At(&bytes[i * ENG_RF_CHECK_ENTRY_SIZE + 4]))
          Violated("an RF check entry is not the file's");
    }
  } else {
    int status[ENG_STATUS_VALUES] = {-1, -1, -1, -1};
    eng_read_status_file(status);
    uint8_t record[NV_STATUS_RECORD_SIZE] = {};
    if (regular) {
      const size_t n = std::min<size_t>(bytes.size(), NV_STATUS_RECORD_SIZE);
      if (n > 0) std::memcpy(record, bytes.data() + bytes.size() - n, n);
    }
    nv_data d{};
    std::memcpy(&d, record, NV_STATUS_RECORD_SIZE);
    if (status[0] != static_cast<int>(d.RfRestoreSwitch) || status[2] != static_cast<int>(d.rf_restore_times) ||
        status[1] != d.StaRestoreSwitch || status[3] != d.static_restore_times)
      Violated("the status values are not the last record's");
  }
  if (regular && Exists(path)) Violated("a regular result file was left after it was read");
  if (!regular && planted != kMissing && !Exists(path)) Violated("something that is not a result file was removed");
  if (planted == kLink && !Exists(path + ".target")) Violated("the file behind a link was removed");
  Clean(path);
  return 0;
}
