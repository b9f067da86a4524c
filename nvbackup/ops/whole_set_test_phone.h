// Test support for the whole-set operations: one simulated handset per test
// process (made by qiro-sim, its modem simulator running), put back to its
// factory state before every test: both backup partitions byte for byte, the
// modem's items, no faults, a fresh log, the partition table as discovery
// fills it. Include only from tests.
#ifndef NVBACKUP_OPS_WHOLE_SET_TEST_PHONE_H
#define NVBACKUP_OPS_WHOLE_SET_TEST_PHONE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <nv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qiro/sysroot.h"
#include "qiro/testing/handset.h"
#include "store/file_size_limit.h"
#include "store/nv_log.h"
#include "store/nv_types.h"
#include "store/partition_header.h"
#include "store/partition_table.h"
#include "store/test_sysroot.h"

namespace wholeset_test {

constexpr int kDynamic = 0;  // entries of part_lookup_table
constexpr int kStatic = 1;

struct Phone {
  qiro::testing::Handset *handset = nullptr;
  std::vector<uint8_t> factory[2];  // both partitions as qiro-sim made them
};

// The process's handset (test_sysroot.h), with its factory partitions taken
// on first use.
inline Phone &ThePhone() {
  static Phone phone = [] {
    Phone p;
    p.handset = &nvtest::ProcessHandset();
    if (!p.handset->ok()) return p;
    if (parse_partition(NV_EMMC_DEVICE) != 2) {
      ADD_FAILURE() << "partition discovery did not find both backup partitions";
      return p;
    }
    for (int entry : {kDynamic, kStatic}) {
      const part_lookup_entry &e = part_lookup_table[entry];
      p.factory[entry].resize(static_cast<size_t>(e.size) * SECTOR_SIZE);
      EXPECT_EQ(pread(e.fd, p.factory[entry].data(), p.factory[entry].size(), 0),
                static_cast<ssize_t>(p.factory[entry].size()));
    }
    return p;
  }();
  return phone;
}

using ::FileSizeLimit;

class WholeSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Phone &p = ThePhone();
    ASSERT_TRUE(p.handset->ok() && !p.factory[kDynamic].empty());
    phone_ = p.handset;
    ASSERT_TRUE(phone_->Fault({"clear"}));
    ASSERT_TRUE(phone_->StartModem());
    ResetPartitionTable();
    ASSERT_EQ(parse_partition(NV_EMMC_DEVICE), 2);
    for (int entry : {kDynamic, kStatic}) {
      RestoreFactoryImage(entry);
      ForEachRecord(entry, [](const static_nv_item_header &head, const uint8_t *payload) {
        nv_item_type item;
        memset(&item, 0, sizeof item);
        memcpy(&item, payload, NV_ATTR_SIZE(head.attr));
        ASSERT_EQ(nv_qiro_cmd_remote(NV_WRITE_F, head.nv_id, &item, NV_ATTR_SIZE(head.attr)), 0)
            << "seeding item " << head.nv_id;
      });
    }
    ASSERT_EQ(init_log(), 0);
  }
  void TearDown() override {
    finalize_log();
    ResetPartitionTable();
  }

  static void ResetPartitionTable() {
    uninit_partition_fd();
    part_lookup_table[0] = {0xE0, QIRO_DYC_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
    part_lookup_table[1] = {0xE1, QIRO_STA_NVBK, "", -1, NV_PARTITION_EXPECTED_SECTORS, 0};
  }

  static int Fd(int entry) { return part_lookup_table[entry].fd; }
  static uint32_t Bytes(int entry) { return part_lookup_table[entry].size * SECTOR_SIZE; }
  static const std::vector<uint8_t> &Factory(int entry) { return ThePhone().factory[entry]; }

  // The partition as it is now.
  static std::vector<uint8_t> Image(int entry) {
    std::vector<uint8_t> bytes(Bytes(entry));
    EXPECT_EQ(pread(Fd(entry), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }
  // Writes back only the blocks that differ from the factory image.
  static void RestoreFactoryImage(int entry) {
    const std::vector<uint8_t> now = Image(entry);
    const std::vector<uint8_t> &want = Factory(entry);
    constexpr size_t kBlock = 65536;
    for (size_t at = 0; at < want.size(); at += kBlock) {
      const size_t n = std::min(kBlock, want.size() - at);
      if (memcmp(now.data() + at, want.data() + at, n) != 0) {
        ASSERT_EQ(pwrite(Fd(entry), want.data() + at, n, at), static_cast<ssize_t>(n));
      }
    }
  }

  static nv_partition_header Header(int entry) {
    nv_partition_header h;
    EXPECT_EQ(pread(Fd(entry), &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    return h;
  }
  // Writes a crafted header and, unless told otherwise, seals the partition
  // with a CRC that passes: what a hostile writer with raw access can do.
  static void PutHeader(int entry, const nv_partition_header &h, bool seal = true) {
    ASSERT_EQ(pwrite(Fd(entry), &h, sizeof h, 0), static_cast<ssize_t>(sizeof h));
    if (seal) Seal(entry);
  }
  static void Seal(int entry) { ASSERT_EQ(nv_partition_crc_gen(Fd(entry), Bytes(entry)), 1); }
  static bool CrcPasses(int entry) { return nv_partition_crc_check(Fd(entry), Bytes(entry)) == 1; }

  // Byte offset of the record of `nv_id` in the factory layout.
  static size_t RecordOffset(int entry, uint32_t nv_id) {
    const nv_partition_header h = Header(entry);
    const std::vector<uint8_t> img = Image(entry);
    for (int i = 0; i < h.number; ++i) {
      const size_t at = static_cast<size_t>(h.start_offset) + static_cast<size_t>(i) * h.size;
      static_nv_item_header head;
      memcpy(&head, img.data() + at, sizeof head);
      if (head.nv_id == nv_id) return at;
    }
    ADD_FAILURE() << "no record of NV " << nv_id;
    return 0;
  }
  static static_nv_item_header RecordHead(int entry, uint32_t nv_id) {
    static_nv_item_header head;
    EXPECT_EQ(pread(Fd(entry), &head, sizeof head, RecordOffset(entry, nv_id)), 8);
    return head;
  }
  static std::vector<uint8_t> RecordPayload(int entry, uint32_t nv_id, size_t len) {
    std::vector<uint8_t> bytes(len);
    EXPECT_EQ(pread(Fd(entry), bytes.data(), len, RecordOffset(entry, nv_id) + 8),
              static_cast<ssize_t>(len));
    return bytes;
  }
  static void PutRecord(int entry, uint32_t nv_id, const static_nv_item_header &head,
                        const std::vector<uint8_t> &payload) {
    const size_t at = RecordOffset(entry, nv_id);
    ASSERT_EQ(pwrite(Fd(entry), &head, sizeof head, at), 8);
    ASSERT_EQ(pwrite(Fd(entry), payload.data(), payload.size(), at + 8),
              static_cast<ssize_t>(payload.size()));
    Seal(entry);
  }

  template <typename F>
  static void ForEachRecord(int entry, F f) {
    const std::vector<uint8_t> &img = Factory(entry);
    nv_partition_header h;
    memcpy(&h, img.data(), sizeof h);
    for (int i = 0; i < h.number; ++i) {
      const uint8_t *rec = img.data() + h.start_offset + static_cast<size_t>(i) * h.size;
      static_nv_item_header head;
      memcpy(&head, rec, sizeof head);
      f(head, rec + 8);
    }
  }

  // The live item through the NV client, its first `len` bytes.
  static std::vector<uint8_t> Live(uint32_t nv_id, size_t len) {
    nv_item_type item;
    memset(&item, 0, sizeof item);
    EXPECT_EQ(nv_qiro_cmd_remote(NV_READ_F, nv_id, &item, static_cast<uint32_t>(len)), 0)
        << "reading NV " << nv_id;
    return std::vector<uint8_t>(item.data, item.data + len);
  }
  static void SetLive(uint32_t nv_id, const std::vector<uint8_t> &bytes) {
    nv_item_type item;
    memset(&item, 0, sizeof item);
    memcpy(&item, bytes.data(), bytes.size());
    ASSERT_EQ(nv_qiro_cmd_remote(NV_WRITE_F, nv_id, &item, static_cast<uint32_t>(bytes.size())), 0);
  }

  std::string Log() const { return phone_->ReadFile(NV_LOG_FILE); }
  bool Logged(const std::string &text) const { return Log().find(text) != std::string::npos; }

  qiro::testing::Handset *phone_ = nullptr;
};

}  // namespace wholeset_test

#endif
