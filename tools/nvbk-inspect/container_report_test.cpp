// nvbk-inspect as a field engineer runs it: on partitions pulled from a
// simulated handset, on the service's dump, and on damaged copies, in text
// and JSON, with no sysroot in its environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inspect_run.h"
#include "qiro/testing/handset.h"
#include "store/nv_journal.h"
#include "store/nv_types.h"

namespace {

using nvbk_inspect_test::Contains;
using nvbk_inspect_test::Inspect;
using nvbk_inspect_test::Inspected;
using nvbk_inspect_test::Reseal;

// Counts every match, overlapping ones too, because each search resumes one character past the
// last match: "aaa" holds "aa" twice.
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test gets its own simulated handset, and SetUp stops the test when that handset is not ok.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(phone_.ok()); }
  // A copy of the handset's dynamic partition, changed by `edit`.
  template <typename Edit>
  std::string PulledCopy(const std::string &name, Edit edit) {
    // The whole dynamic partition is read from its block device, changed in place by `edit`, and
    // written under /data. The returned host path is what the inspector is given. A failed write
    // only marks the test failed and does not stop it.
    std::string image = phone_.ReadFile("/dev/block/mmcblk0p6");
    edit(image);
    EXPECT_TRUE(phone_.WriteFile("/data/" + name, image));
    return phone_.Path("/data/" + name);
  }
  qiro::testing::Handset phone_;
};

TEST_F(InspectTest, ProvisionedPartition) {
  // The edit does nothing, so this is the partition exactly as provisioned.
  const std::string image = PulledCopy("dyc.img", [](std::string &) {});

  Inspected text = Inspect(image + " --records");
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_TRUE(Contains(text.output, "  name: QIRO_DYC_NVBK\n")) << text.output;
  // The text report shows the raw version word and its decoded parts; the test expects 0x00000400
  // to read as backup sequence 0, main version 4.
  EXPECT_TRUE(Contains(text.output, "  version: 0x00000400 (backup sequence 0, main version 4)\n"));
  EXPECT_TRUE(Contains(text.output, "  size: 419\n  start_offset: 0x44\n"));
  // The CRC verdict line ends in ", pass" and is followed directly by the record count.
  EXPECT_TRUE(Contains(text.output, ", pass\nrecords: 21\n"));
  // The pattern includes a leading newline and a trailing space, so it matches the 21 "record N:"
  // lines but not "records: 21", where "record" is followed by "s".
  EXPECT_EQ(Count(text.output, "\nrecord "), 21u);
  EXPECT_TRUE(Contains(text.output,
                       "record 8: id 550, cat 0x08 (hardware tag 0), size 9, backup yes, "
                       "payload 08 3a 65 10 32 54 76 98 f0\n"));
  EXPECT_TRUE(Contains(text.output, "verdict: valid\n"));

  Inspected json = Inspect(image + " --json");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_TRUE(Contains(json.output, "\"name\": \"QIRO_DYC_NVBK\""));
  EXPECT_TRUE(Contains(json.output, "\"record_count\": 21,"));
  // The JSON report gives only the record count; the record list appears with --records.
  EXPECT_FALSE(Contains(json.output, "\"records\""));  // only on request
  EXPECT_TRUE(Contains(json.output, "\"valid\": true\n}\n"));
}

TEST_F(InspectTest, DumpWrittenByTheService) {
  // The test expects this property value plus a run of `nvbkd eng` to leave a dump at
  // /data/qiro_dump_nv.bin.
  ASSERT_TRUE(phone_.SetProp("persist.sys.qiro.nvbkp.engcmd", "11"));
  const qiro::testing::ProgramResult run = phone_.Run({"nvbkd", "eng"});
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string dump = phone_.Path("/data/qiro_dump_nv.bin");

  Inspected text = Inspect(dump + " --records");
  EXPECT_EQ(text.status, 0) << text.output;
  EXPECT_TRUE(Contains(text.output, "  name: QIRO_NV_DUMP\n"));
  EXPECT_TRUE(Contains(text.output, "  size: 300\n"));
  // The dump shows the same item 550 with the same payload bytes as the partition, but with cat
  // 0x01 where the partition has 0x08.
  EXPECT_TRUE(Contains(text.output, ": id 550, cat 0x01 (hardware tag 0), size 9, backup yes, payload 08 3a"));

  Inspected json = Inspect(dump + " --json --records");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_TRUE(Contains(json.output, "\"name\": \"QIRO_NV_DUMP\""));
  EXPECT_TRUE(Contains(json.output, "\"nv_id\": 550, \"cat\": 1, \"hardware_tag\": 0, \"size\": 9"));
  EXPECT_TRUE(Contains(json.output, "\"valid\": true\n}\n"));
}

TEST_F(InspectTest, DamagedCopiesAreInvalid) {
  // One bit is flipped deep inside the image, so the CRC fails. Exit status 1 means the file was
  // read but is not valid; status 2 is kept for files that cannot be read.
  const std::string flipped = PulledCopy("flipped.img", [](std::string &img) { img[2000000] ^= 0x01; });
  Inspected text = Inspect(flipped);
  EXPECT_EQ(text.status, 1) << text.output;
  EXPECT_TRUE(Contains(text.output, ", FAIL\n"));
  EXPECT_TRUE(Contains(text.output, "verdict: INVALID\n"));
  Inspected json = Inspect(flipped + " --json");
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(Contains(json.output, "\"pass\": false"));
  EXPECT_TRUE(Contains(json.output, "\"valid\": false\n}\n"));

  // Cut after its records: the header still reads, the CRC is gone.
  const std::string cut = PulledCopy("cut.img", [](std::string &img) { img.resize(1 << 20); });
  // A copy cut to 1 MiB still holds its header but loses its CRC bytes, so it is invalid (status
  // 1) rather than unreadable.
  EXPECT_EQ(Inspect(cut + " --records").status, 1);

  // A header whose records run far past the end, with a matching CRC: not
  // sane, and its records are not read.
  const std::string hostile = PulledCopy("hostile.img", [](std::string &img) {
    // The count is written into the header's number field in host byte order. Reseal then
    // recomputes the CRC, so the CRC passes and only the header sanity check fails.
    const int32_t number = 100000;
    memcpy(&img[offsetof(nv_partition_header, number)], &number, sizeof number);
    Reseal(img);
  });
  text = Inspect(hostile + " --records");
  EXPECT_EQ(text.status, 1) << text.output;
  EXPECT_TRUE(Contains(text.output, "header sane: no"));
  EXPECT_TRUE(Contains(text.output, ", pass\n"));
  EXPECT_TRUE(Contains(text.output, "records: not listed, the header is not sane\n"));
  json = Inspect(hostile + " --records --json");
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(Contains(json.output, "\"header_sane\": false,"));
  EXPECT_FALSE(Contains(json.output, "\"records\""));
}

// A rollback journal as an interrupted update leaves it in /persist: whole,
// torn, and with a changed byte.
TEST_F(InspectTest, Journals) {
  // The first range saves the 68-byte (0x44) header, and the second saves the last two bytes of
  // the 3145728-byte partition (3145726 = 3145728 - 2). That gives 70 saved bytes, the figure
  // passed to nv_journal_v1_size.
  const nv_journal_range ranges[2] = {{0, 68}, {3145726, 2}};
  std::string journal(nv_journal_v1_size(2, 70), '\0');
  auto *bytes = reinterpret_cast<uint8_t *>(journal.data());
  // nv_journal_v1_layout returns where the saved bytes begin; those bytes are filled with 0x5A
  // before the journal is sealed.
  const size_t saved = nv_journal_v1_layout(bytes, QIRO_DYC_NVBK, 3145728, ranges, 2);
  memset(bytes + saved, 0x5A, 70);
  nv_journal_seal(bytes, journal.size());
  ASSERT_TRUE(phone_.WriteFile("/persist/QIRO_DYC_NVBK-journal", journal));
  const std::string path = phone_.Path("/persist/QIRO_DYC_NVBK-journal");

  Inspected text = Inspect(path);
  EXPECT_EQ(text.status, 0) << text.output;
  // Range offsets and lengths are printed in hex: 0x44 is 68, and 0x2ffffe is 3145726.
  EXPECT_TRUE(Contains(text.output, "partition: QIRO_DYC_NVBK, 3145728 bytes\nranges: 2, 70 bytes saved\n"
                                    "  0x00000000 +0x44\n  0x002ffffe +0x2\n")) << text.output;
  EXPECT_TRUE(Contains(text.output, "verdict: ok")) << text.output;
  Inspected json = Inspect(path + " --json");
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(Contains(json.output, "{\"offset\": 3145726, \"length\": 2}")) << json.output;
  EXPECT_TRUE(Contains(json.output, "\"verdict\": \"ok\"}")) << json.output;

  // Dropping the last byte makes the journal torn, while flipping one bit in the full journal
  // gives a bad checksum. Both exit with status 1.
  ASSERT_TRUE(phone_.WriteFile("/persist/QIRO_DYC_NVBK-journal", journal.substr(0, journal.size() - 1)));
  text = Inspect(path);
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(Contains(text.output, "verdict: torn")) << text.output;
  journal[100] ^= 1;
  ASSERT_TRUE(phone_.WriteFile("/persist/QIRO_DYC_NVBK-journal", journal));
  text = Inspect(path);
  EXPECT_EQ(text.status, 1);
  EXPECT_TRUE(Contains(text.output, "verdict: bad checksum")) << text.output;
  // The current format tells how many sectors of each range it checks.
  const nv_journal_range current[1] = {{500, 600}};
  // The per-sector CRC list is sized by nv_journal_sectors and filled with zeros. The output shows
  // this 600-byte range at 500 (0x1f4 +0x258) as 3 sectors checked.
  const std::vector<uint32_t> crcs(nv_journal_sectors(current[0]), 0);
  std::string v3(nv_journal_size(current, 1), '\0');
  bytes = reinterpret_cast<uint8_t *>(v3.data());
  memset(bytes + nv_journal_layout(bytes, QIRO_DYC_NVBK, 3145728, current, 1, crcs.data()), 0x5A, 600);
  nv_journal_seal(bytes, v3.size());
  ASSERT_TRUE(phone_.WriteFile("/persist/QIRO_DYC_NVBK-journal", v3));
  text = Inspect(path);
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(Contains(text.output, "format: 3\n")) << text.output;
  EXPECT_TRUE(Contains(text.output, "  0x000001f4 +0x258 (3 sectors checked)\n")) << text.output;
  json = Inspect(path + " --json");
  EXPECT_TRUE(Contains(json.output, "{\"offset\": 500, \"length\": 600, \"sectors\": 3}")) << json.output;
}

TEST_F(InspectTest, UnreadableFiles) {
  // At 40 bytes the file cannot hold a header and its CRC. That is status 2 in both text and JSON,
  // as is a missing file, an empty argument or an unknown option.
  const std::string stub = PulledCopy("stub.img", [](std::string &img) { img.resize(40); });
  Inspected text = Inspect(stub);
  EXPECT_EQ(text.status, 2);
  EXPECT_TRUE(Contains(text.output, "too short for a container header and its CRC"));
  Inspected json = Inspect(stub + " --json");
  EXPECT_EQ(json.status, 2);
  EXPECT_TRUE(Contains(json.output, "\"error\": "));

  EXPECT_EQ(Inspect(phone_.Path("/data/missing.img")).status, 2);
  EXPECT_EQ(Inspect("").status, 2);                       // no file
  EXPECT_EQ(Inspect(stub + " --frobnicate").status, 2);  // unknown option
}

}  // namespace
