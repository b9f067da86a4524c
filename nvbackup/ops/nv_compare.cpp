// Whole-set compare of a backup partition against the modem's live items, and
// its report file. Reads the partition and the modem; writes only the report.
#include "ops/nv_compare.h"

#include <fcntl.h>
#include <nv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ops/whole_set_partition.h"
#include "qiro/sysroot.h"
#include "store/hardware_match.h"
#include "store/nv_log.h"
#include "store/partition_update.h"
#include "store/nv_records.h"
#include "store/nv_types.h"
#include "store/partition_header.h"

namespace {

constexpr char kName[] = "nv_backup_cmp";
constexpr int kReportLineMax = 127;  // what the report line writer keeps of a line
constexpr int kHexBytesShown = 8;    // bytes of a differing item shown per side

// Scratch storage of the compare, process-wide like the other whole-set
// operations' own: the current record head and the item value.
static_nv_item_header g_record_head;
nv_item_type g_value;

// The open report, or null. Every write goes through the report line writer.
FILE *g_report = nullptr;

// Recreates the report file and makes it the report stream. When it cannot be
// created the comparison still runs and its report lines are discarded.
void InitNvcmpFile() {
  static const char kStep[] = "init_nvcmp_file";
  const char *path = qiro_sysroot_path(NVCMP_FILE_PATH);
  const int ret = unlink(path);
  NV_LOGD("%s: unlink NVCMP_FILE_PATH ret %d\n", kStep, ret);
  // A link planted at the path is not followed.
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  g_report = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (g_report == nullptr) {
    if (fd >= 0) close(fd);
    NV_LOGE("%s: cannot create NVCMP_FILE_PATH, the report is lost\n", kStep);
  } else {
    setvbuf(g_report, nullptr, _IONBF, 0);
  }
  nv_report_set_stream(g_report);
}

// Closes the report, if one is open, and opens it to the engineering tools.
void FinalizeNvcmpFile() {
  static const char kStep[] = "finalize_nvcmp_file";
  if (g_report == nullptr) return;
  nv_report_set_stream(nullptr);
  // The mode is set on the open report, never through its path.
  const int ret = fchmod(fileno(g_report), 0664);
  fclose(g_report);
  g_report = nullptr;
  NV_LOGD("%s: chmod NVCMP_FILE_PATH ret %d\n", kStep, ret);
}

// The report is closed on every path once it has been created, including the
// fatal modem failure, whose report then simply lacks the totals.
struct ReportFile {
  ReportFile() { InitNvcmpFile(); }
  ~ReportFile() { FinalizeNvcmpFile(); }
  ReportFile(const ReportFile &) = delete;
  ReportFile &operator=(const ReportFile &) = delete;
};

// One hex line of the report: "[Modem] " or "[NVBK] ", then "0x%02x " per
// byte. Lines that could exceed the report's line length (more than 11
// bytes) are not written: -1, as for missing bytes.
int WriteHexLine(const uint8_t *bytes, int count, int modem_side) {
  if (bytes == nullptr || count < 0 || (count + 1) * 10 > kReportLineMax) return -1;
  char line[kReportLineMax + 1];
  int len = snprintf(line, sizeof line, "[%s] ", modem_side != 0 ? "Modem" : "NVBK");
  for (int i = 0; i < count; ++i) {
    len += snprintf(line + len, sizeof line - static_cast<size_t>(len), "0x%02x ", bytes[i]);
  }
  return nv_report_line("%s\n", line);
}

struct Counters {
  int total = 0;     // records of this hardware
  int valid = 0;     // of those, records whose last backup succeeded
  int equal = 0;
  int diff = 0;
  int inactive = 0;  // modem read failed
};

// Compares one record with the live item. False on a fatal modem failure.
bool CompareRecord(uint8_t *record, int stride, Counters &n) {
  memcpy(&g_record_head, record, sizeof g_record_head);
  const uint32_t attr = g_record_head.attr;
  const uint32_t nv_id = g_record_head.nv_id;
  if (!hardware_matches(NV_ATTR_CAT(attr))) {
    NV_LOGD("%s: NV_%d hardware %s does not match this platform.\n", kName, static_cast<int>(nv_id),
            "pig");
    return true;
  }
  n.total += 1;
  if (NV_ATTR_BACKUP(attr) != 0) return true;  // no good backup value to compare with
  n.valid += 1;

  const uint8_t *payload = record + NV_ITEM_HEADER_SIZE;
  int payload_len = stride - NV_ITEM_HEADER_SIZE;
  if (payload_len > NV_ITEM_TYPE_SIZE) payload_len = NV_ITEM_TYPE_SIZE;
  const int item_size = NV_ATTR_SIZE(attr);
  const int n_cmp = item_size < payload_len ? item_size : payload_len;

  memcpy(g_value.data, payload, static_cast<size_t>(payload_len));
  const int status = nv_qiro_cmd_remote(NV_READ_F, nv_id, &g_value, static_cast<uint32_t>(n_cmp));
  if (status == NV_RPC_FAIL_S) {
    NV_LOGE("%s: Fatal error in RPC\n", kName);
    return false;
  }
  if (status != NV_DONE_S) {
    n.inactive += 1;
    NV_LOGE("%s: Read (nv_id = %d) to EFS failed\n\n", kName, static_cast<int>(nv_id));
    return true;
  }
  NV_LOGD("%s: Read NV_%d succeed.\n", kName, static_cast<int>(nv_id));
  if (n_cmp == 0) return true;  // nothing to compare: neither equal nor different
  if (memcmp(g_value.data, payload, static_cast<size_t>(n_cmp)) == 0) {
    n.equal += 1;
    return true;
  }
  NV_LOGD("%s: NV_%d  cmp no equal.\n", kName, static_cast<int>(nv_id));
  n.diff += 1;
  nv_report_line("NV_%d diff.\n", static_cast<int>(nv_id));
  const int shown = n_cmp < kHexBytesShown ? n_cmp : kHexBytesShown;
  WriteHexLine(g_value.data, shown, 1);
  WriteHexLine(payload, shown, 0);
  return true;
}

}  // namespace

extern "C" int nv_backup_cmp(const char *label, int /*unused*/, int crc_check) {
  if (label == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", kName);
    return 40;
  }
  NV_LOGD("%s: start nv comparation %s!\n", kName, label);

  nvops::WholeSetPartition part;
  if (const int rc = nvops::OpenWholeSetPartition(kName, label, &part); rc != 0) return rc;
  // The records compared are those of one committed state of the partition.
  const nvstore::PartitionReadLock lock(part.fd, kName);
  if (crc_check != 0 && nv_partition_crc_check(part.fd, part.bytes) != 1) {
    NV_LOGE("%s: partion %s CRC check failed!\n", kName, label);
    return 70;
  }

  nv_partition_header h;
  if (nv_partition_read_header(part.fd, &h) != 0) {
    NV_LOGE("%s: read partition %s header failed!\n", kName, label);
    return 45;
  }
  if (nvops::IsPartition(label, QIRO_STA_NVBK) && !header_main_version_check(&h)) {
    return 48;
  }
  if (h.version == NV_VERSION_INVALID) {
    NV_LOGE("%s: partion %s has NO valid backup data!\n", kName, label);
    return 61;
  }

  dump_nv_parti_header(&h);
  // The header comes from a raw partition: its records must fit before any
  // is read.
  if (!nv_partition_header_fits(&h, part.bytes, kName)) return 43;
  std::unique_ptr<uint8_t[]> records = nvops::AllocateRecords(h);
  if (records == nullptr) {
    NV_LOGE("%s: no memory for %d records of %d bytes\n", kName, h.number, h.size);
    return 43;
  }
  if (nv_partition_read_nv(part.fd, records.get(), &h, 0, h.number) != 0) return 43;

  ReportFile report;
  nv_report_line("===== Nv cmp result =====\n");
  Counters n;
  for (int i = 0; i < h.number; ++i) {
    if (!CompareRecord(records.get() + static_cast<size_t>(i) * h.size, h.size, n)) return 47;
  }
  NV_LOGD("%s: real_nv_num_hardware is = %d, all in parti %d\n", kName, n.total, h.number);
  nv_report_line("ToTol Nv : %d\n", n.total);
  nv_report_line("Valid Nv : %d\n", n.valid);
  nv_report_line("Equal Nv : %d\n", n.equal);
  nv_report_line("Diff  Nv : %d\n", n.diff);
  nv_report_line("Inactive  Nv : %d\n", n.inactive);
  return 0;
}
