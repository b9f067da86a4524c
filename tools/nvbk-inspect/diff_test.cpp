// nvbk-inspect diff over pairs of containers that a simulated handset made:
// its factory partition, the partition after a forced backup, two dumps
// around an erased item, a restore flag, a damaged copy and a journal laid
// over a partition; text, JSON and exit status of each.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inspect_run.h"
#include "qiro/testing/handset.h"
#include "store/crc.h"
#include "store/nv_journal.h"
#include "store/nv_types.h"

namespace {

using nvbk_inspect_test::Contains;
using nvbk_inspect_test::Inspect;
using nvbk_inspect_test::Inspected;

// One comparison run twice, as text and as JSON: `status` is the exit status both runs must give,
// and every string in `text` and `json` must occur somewhere in that run's output.
struct Pair {
  const char *what;
  std::string a, b, options;  // files under the handset's /data
  int status;
  std::vector<std::string> text, json;
};

// The files are built in order on one handset, so each image differs from the one before it by one
// known step.
TEST(InspectDiff, PairsFromAHandset) {
  qiro::testing::Handset phone;
  ASSERT_TRUE(phone.ok());
  // Stores `bytes` as a file under /data, where every pair's paths point.
  auto keep = [&phone](const std::string &name, const std::string &bytes) {
    EXPECT_TRUE(phone.WriteFile("/data/" + name, bytes));
  };
  // Each dump comes out under the same name, /data/qiro_dump_nv.bin, so it is renamed at once;
  // otherwise the next dump would overwrite it.
  auto dump = [&phone](const std::string &name) {
    EXPECT_TRUE(phone.SetProp("persist.sys.qiro.nvbkp.engcmd", "11"));
    const qiro::testing::ProgramResult run = phone.Run({"nvbkd", "eng"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(std::rename(phone.Path("/data/qiro_dump_nv.bin").c_str(), phone.Path("/data/" + name).c_str()), 0);
  };
  // Read before any item is written, so factory.img holds item 4 as 78 56 34 12 in the cases
  // below.
  const std::string factory = phone.ReadFile("/dev/block/mmcblk0p6");
  keep("factory.img", factory);
  keep("factory-copy.img", factory);
  // Changed in the modem only; the backup that follows copies it into the partition, which gives
  // the one changed item between factory.img and backed.img.
  ASSERT_TRUE(phone.WriteItem(4, {0x0a, 0x0b, 0x0c, 0x0d}));
  ASSERT_EQ(phone.Run({"nvbkd", "diag", "/qiro_cmd/backup_all"}).status, 0);
  const std::string backed = phone.ReadFile("/dev/block/mmcblk0p6");
  keep("backed.img", backed);
  dump("dump1.bin");
  // dump1 has item 4 and dump2 does not, which gives the "only in A" and "only in B" cases.
  ASSERT_TRUE(phone.EraseItem(4));
  dump("dump2.bin");
  // Sets the header's force_restore byte to 0xff and leaves the items as they were, so flagged.img
  // differs from backed.img in its header only.
  ASSERT_EQ(phone.Run({"nvbkd", "diag", "/qiro_cmd/restore"}).status, 0);
  keep("flagged.img", phone.ReadFile("/dev/block/mmcblk0p6"));

  // The first payload byte of item 550 (record 8) changed, the CRC not redone.
  std::string torn = backed;
  // Flipping the lowest bit turns the first payload byte 0x08 into 0x09, the "A 08 3a, B 09 3a"
  // expected below; the stored CRC no longer matches.
  torn[NV_PARTITION_HEADER_SIZE + 8 * 419 + NV_ITEM_HEADER_SIZE] ^= 0x01;
  keep("torn.img", torn);
  // The journal of a backup cut short: the factory bytes of the header, the
  // records and the CRC, which a rollback puts back over the new ones.
  const nv_journal_range ranges[2] = {{0, NV_PARTITION_HEADER_SIZE + 21 * 419},
                                      {static_cast<uint32_t>(factory.size() - 2), 2}};
  // Sized for both ranges; the two ranges are the header plus all 21 records, and the two trailing
  // CRC bytes that Reseal in inspect_run.h writes.
  std::string journal(nv_journal_size(ranges, 2), '\0');
  auto *j = reinterpret_cast<uint8_t *>(journal.data());
  // One slot for each sector of both ranges; the loop lays each range's sector checksums after the
  // previous range's, with `first` counting the slots already used.
  std::vector<uint32_t> sector_crc(nv_journal_sectors(ranges[0]) + nv_journal_sectors(ranges[1]));
  for (int i = 0, first = 0; i < 2; first += nv_journal_sectors(ranges[i]), ++i)
    nv_journal_sector_crcs(ranges[i], reinterpret_cast<const uint8_t *>(backed.data()) + ranges[i].offset,
                           sector_crc.data() + first);
  // Checksums are taken over backed.img, the new bytes, while the saved bytes copied after the
  // layout are factory.img's; applying the journal to backed.img should give factory.img back.
  const size_t saved =
      nv_journal_layout(j, QIRO_DYC_NVBK, static_cast<uint32_t>(factory.size()), ranges, 2, sector_crc.data());
  std::memcpy(j + saved, factory.data(), ranges[0].length);
  std::memcpy(j + saved + ranges[0].length, factory.data() + ranges[1].offset, 2);
  // Runs last, once the layout and both saved ranges are in place.
  nv_journal_seal(j, journal.size());
  keep("QIRO_DYC_NVBK-journal", journal);
  // 40 bytes is too short for a container, and no journal made for the full-size partition fits
  // it.
  keep("stub.img", factory.substr(0, 40));
  std::string hostile = factory;
  const int32_t number = 100000;
  // Claims 100000 records while the file holds the factory's 21, so the records would run past the
  // end of the file.
  std::memcpy(&hostile[offsetof(nv_partition_header, number)], &number, sizeof number);
  keep("hostile.img", hostile);

  // Item 4 has no name in ItemName, so its label shows only the catalogue size.
  const std::string item4 = "item 4 (4 bytes in the catalogue): ";
  const std::vector<Pair> pairs = {
      {"the same", "factory.img", "factory-copy.img", "", 0,
       {"items: 21 same, 0 changed, 0 only in A, 0 only in B\nheaders: the same\n", "verdict: the items are the same"},
       {"\"items\": [],", "\"header_differences\": [],", "\"differ\": false"}},
      {"one item changed by a forced backup", "factory.img", "backed.img", "", 1,
       {item4 + "changed at byte 0: A 78 56 34 12, B 0a 0b 0c 0d\n",
        "items: 20 same, 1 changed, 0 only in A, 0 only in B\n",
        "  version         0x00000400 (backup sequence 0, main version 4)   0x00000401 (backup sequence 1"},
       {"{\"nv_id\": 4, \"occurrence\": 0, \"name\": null, \"catalogue_size\": 4, \"change\": \"changed\", "
        "\"offset\": 0, \"a\": {\"index\": 3, \"cat\": 1, \"size\": 4, \"backup_ok\": true, \"from_offset\": "
        "\"78563412\"}, \"b\": {\"index\": 3,",
        "{\"field\": \"version\", \"a\": 1024, \"b\": 1025}", "\"differ\": true"}},
      {"whole payloads", "factory.img", "backed.img", "--bytes", 1,
       {item4 + "changed at byte 0: A 78 56 34 12, B 0a 0b 0c 0d\n  A: 78 56 34 12\n  B: 0a 0b 0c 0d\n"},
       {"\"payload\": \"78563412\"}, \"b\": {\"index\": 3, \"cat\": 1, \"size\": 4, \"backup_ok\": true, "
        "\"payload\": \"0a0b0c0d\"}"}},
      // Positions and record heads differ; items match by id.
      {"partition against its dump", "backed.img", "dump1.bin", "", 1,
       {"items: 21 same, 0 changed, 0 only in A, ", "  name            QIRO_DYC_NVBK   ",
        "  size            419   "},
       {"\"same\": 21, \"changed\": 0, \"only_in_a\": 0,", "\"change\": \"only_in_b\""}},
      {"an item erased in the modem", "dump1.bin", "dump2.bin", "", 1,
       {item4 + "only in A, size 4\n", " 0 changed, 1 only in A, 0 only in B\n", "  number  "},
       {"{\"nv_id\": 4, \"occurrence\": 0, \"name\": null, \"catalogue_size\": 4, \"change\": \"only_in_a\", \"a\": "
        "{\"index\": 3,"}},
      {"an item added", "dump2.bin", "dump1.bin", "", 1,
       {item4 + "only in B, size 4\n", " 0 changed, 0 only in A, 1 only in B\n"}, {"\"change\": \"only_in_b\""}},
      {"headers only: a restore flag", "backed.img", "flagged.img", "", 0,
       {"items: 21 same, 0 changed, 0 only in A, 0 only in B\nheaders:",
        "  force_restore   0x00                                             0xff\n"},
       {"\"header_differences\": [{\"field\": \"force_restore\", \"a\": 0, \"b\": 255}],", "\"differ\": false"}},
      {"a torn CRC is compared with a warning", "backed.img", "torn.img", "", 1,
       {"warning: B fails its CRC check (stored 0x",
        "item 550 (ue_imei, 9 bytes in the catalogue): changed at byte 0: A 08 3a 65 10 32 54 76 98, B 09 3a",
        "headers: the same\ncrc: A pass (stored 0x", "B FAIL (stored 0x"},
       {"compared anyway", "\"crc_pass\": {\"a\": true, \"b\": false}", "\"pass\": false}},"}},
      {"a journal laid over B gives back the factory partition", "factory.img", "backed.img",
       "--apply-journal " + phone.Path("/data/QIRO_DYC_NVBK-journal"), 0,
       {"backed.img with the journal ", "QIRO_DYC_NVBK-journal applied\n", "items: 21 same, 0 changed, 0 only in A, 0 only in B\nheaders: the same\n"},
       {"\"journal\": ", "\"differ\": false"}},
      {"a journal is no container", "QIRO_DYC_NVBK-journal", "backed.img", "", 2,
       {"a rollback journal, not a container"}, {"\"error\": "}},
      {"a journal for no partition of B's size", "factory.img", "stub.img",
       "--apply-journal " + phone.Path("/data/QIRO_DYC_NVBK-journal"), 2,
       {"the journal is for a partition of 3145728 bytes"}, {"\"error\": "}},
      {"too short", "stub.img", "factory.img", "", 2, {"cannot compare A: ", "too short"}, {"\"error\": "}},
      {"records past the end", "factory.img", "hostile.img", "", 2,
       {"cannot compare B: ", "not a container: its header's 100000 records of 419 bytes"}, {"\"error\": "}},
      {"missing", "factory.img", "missing.img", "", 2, {"cannot compare B: cannot open "}, {"\"error\": "}},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.what);
    // An empty `options` leaves a trailing space, which the command line ignores.
    const std::string args = "diff " + phone.Path("/data/" + p.a) + " " + phone.Path("/data/" + p.b) + " " + p.options;
    const Inspected text = Inspect(args);
    EXPECT_EQ(text.status, p.status) << text.output;
    for (const std::string &part : p.text) EXPECT_TRUE(Contains(text.output, part)) << part << "\n" << text.output;
    // Same arguments with --json; the exit status must not depend on the output form.
    const Inspected json = Inspect(args + " --json");
    EXPECT_EQ(json.status, p.status) << json.output;
    for (const std::string &part : p.json) EXPECT_TRUE(Contains(json.output, part)) << part << "\n" << json.output;
  }
  // A single file is a usage error, status 2.
  EXPECT_EQ(Inspect("diff " + phone.Path("/data/factory.img")).status, 2);  // one file only
  // --apply-journal as the last word has no path after it, so this is status 2, whatever a and b
  // are.
  EXPECT_EQ(Inspect("diff a b --apply-journal").status, 2);                // no journal named
}

}  // namespace
