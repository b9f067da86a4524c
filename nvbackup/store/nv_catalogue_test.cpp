// The generated item catalogue against the item definitions the NV store
// relies on, the dump's size rule and the static item tables.
#include "store/nv_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "store/static_nv_tables.h"

namespace {

using Range = std::pair<uint32_t, uint32_t>;

// Each pair is an inclusive [first, second] range, so {22, 23} adds ids 22 and 23, and {28, 28}
// adds only 28.
std::set<uint32_t> Expand(std::initializer_list<Range> ranges) {
  std::set<uint32_t> ids;
  for (const Range &r : ranges)
    for (uint32_t id = r.first; id <= r.second; ++id) ids.insert(id);
  return ids;
}

TEST(Catalogue, UndefinedIdsAreExactlyTheGapsOfTheModemDefinitions) {
  // These ranges are the only ids the catalogue may leave undefined. Every other id in 0 to 7232
  // must be defined with a nonzero size.
  const std::set<uint32_t> undefined = Expand({
      {22, 23}, {28, 28}, {30, 30}, {41, 41}, {60, 61}, {88, 89}, {94, 94}, {96, 106},
      {115, 117}, {131, 131}, {147, 147}, {160, 160}, {167, 167}, {172, 175}, {180, 183},
      {185, 189}, {201, 201}, {205, 205}, {208, 208}, {214, 214}, {216, 217}, {224, 224},
      {234, 236}, {238, 239}, {244, 244}, {252, 254}, {257, 257}, {271, 274}, {276, 283},
      {288, 289}, {294, 295}, {302, 302}, {316, 316}, {359, 366}, {456, 458}, {560, 561},
      {575, 576}, {578, 578}, {582, 582}, {711, 711}, {918, 918}, {1350, 1350}, {1390, 1390},
      {1468, 1468}, {1546, 1546}, {1556, 1556}, {1625, 1625}, {1656, 1665}, {1688, 1688},
      {1714, 1714}, {1793, 1793}, {1804, 1804}, {1851, 1859}, {1928, 1928}, {1938, 1939},
      {3055, 3058}, {3757, 3757}, {4550, 4550},
  });
  // The expected total guards against a typo in the list above: a mistyped or overlapping range
  // changes the count.
  ASSERT_EQ(undefined.size(), 133u);
  for (uint32_t id = 0; id < NVIM_ITEM_INFO_TABLE_SIZE; ++id) {
    const nvim_item_info &e = nvim_item_info_table[id];
    const bool want_defined = undefined.count(id) == 0;
    EXPECT_EQ(e.defined, want_defined ? 1 : 0) << "item " << id;
    EXPECT_EQ(e.size != 0, want_defined) << "item " << id;
    EXPECT_EQ(e.reserved, 0) << "item " << id;
    if (!want_defined) {
      // Only undefined ids are checked for array_count here; defined arrays are checked against
      // their exact counts in ArrayItemsAndTheirCounts.
      EXPECT_EQ(e.array_count, 0) << "item " << id;
    }
  }
}

// Counts how many defined items share each size. No item but 313 may exceed 128 bytes.
TEST(Catalogue, SizesAndTheirFrequencies) {
  std::map<uint32_t, uint32_t> frequency;
  for (uint32_t id = 0; id < NVIM_ITEM_INFO_TABLE_SIZE; ++id) {
    const uint32_t size = nvim_item_info_table[id].size;
    if (size == 0) continue;
    ++frequency[size];
    if (id != NV_LARGE_ITEM_ID) {
      EXPECT_LE(size, 128u) << "item " << id;
    }
  }
  EXPECT_EQ(nvim_item_info_table[NV_LARGE_ITEM_ID].size, 2048u);

  std::vector<std::pair<uint32_t, uint32_t>> by_count;  // (count, size)
  for (const auto &[size, count] : frequency) by_count.emplace_back(count, size);
  // Reverse iterators sort the (count, size) pairs in descending order. Equal counts therefore put
  // the larger size first.
  std::sort(by_count.rbegin(), by_count.rend());
  const std::vector<std::pair<uint32_t, uint32_t>> top_ten = {
      {1585, 2}, {1487, 1}, {768, 4}, {549, 128}, {503, 16},
      {497, 32}, {286, 60}, {281, 8}, {247, 30}, {236, 64},
  };
  // There must be at least eleven distinct sizes, so that by_count[10] below exists.
  ASSERT_GT(by_count.size(), top_ten.size());
  EXPECT_EQ(std::vector(by_count.begin(), by_count.begin() + 10), top_ten);
  // The eleventh size's count must be below the tenth's 236. Otherwise the top ten would depend on
  // how ties sort.
  EXPECT_LT(by_count[10].first, 236u) << "an eleventh size ties with the tenth";
}

TEST(Catalogue, ArrayItemsAndTheirCounts) {
  const std::map<uint16_t, std::set<uint32_t>> arrays = {
      {1, Expand({{218, 218}})},
      {2, Expand({{10, 21}, {24, 27}, {29, 29}, {31, 39}, {43, 43}, {51, 55}, {168, 169},
                  {176, 178}, {209, 213}, {215, 215}, {231, 231}, {242, 242}, {255, 256},
                  {258, 266}, {285, 285}, {299, 299}, {441, 442}, {451, 451}, {581, 581},
                  {921, 922}, {945, 946}, {1958, 1958}, {2000, 2000}, {2003, 2003},
                  {3432, 3439}, {4259, 4259}, {6429, 6429}})},
      {3, Expand({{1806, 1806}, {2954, 2954}})},
      {4, Expand({{848, 850}, {1206, 1206}})},
      {6, Expand({{303, 303}, {465, 466}, {494, 494}, {854, 854}, {889, 889}, {2825, 2825}})},
      {9, Expand({{267, 267}, {5281, 5283}})},
      {17, Expand({{3534, 3534}, {5451, 5451}, {5454, 5455}, {7156, 7156}})},
      {20, Expand({{58, 58}, {87, 87}, {847, 847}})},
      {32, Expand({{307, 307}})},
      {35, Expand({{315, 315}})},
      {110, Expand({{57, 57}})},
      {128, Expand({{373, 373}, {721, 721}})},
      {200, Expand({{1014, 1014}})},
  };
  std::map<uint32_t, uint16_t> want;
  for (const auto &[count, ids] : arrays)
    for (uint32_t id : ids) want[id] = count;
  // The map keys each id once, so an id listed under two counts would collapse to one entry and
  // miss this total of 111.
  ASSERT_EQ(want.size(), 111u);
  for (uint32_t id = 0; id < NVIM_ITEM_INFO_TABLE_SIZE; ++id) {
    const auto it = want.find(id);
    // Every id missing from the list must be a plain item with array_count 0.
    EXPECT_EQ(nvim_item_info_table[id].array_count, it == want.end() ? 0 : it->second)
        << "item " << id;
  }
}

TEST(Catalogue, RowsTheStoreTreatsSpecially) {
  const std::map<uint32_t, uint32_t> sizes = {
      {2497, 128}, {2500, 128}, {550, 9}, {4953, 43}, {5454, 127}, {6856, 124}, {930, 36}, {10, 2},
  };
  for (const auto &[id, size] : sizes) EXPECT_EQ(nvim_item_info_table[id].size, size) << id;
  EXPECT_EQ(nvim_item_info_table[5454].array_count, 17);
  EXPECT_EQ(nvim_item_info_table[174].defined, 0);
  EXPECT_EQ(nvim_item_info_table[561].defined, 0);
  // The table has 7233 entries of 8 bytes each, which is 57864 bytes.
  EXPECT_EQ(sizeof nvim_item_info_table, 57864u);
}

TEST(Catalogue, MakerTableAndFlatBackupCount) {
  EXPECT_EQ(nvbackup_num, 4);
  ASSERT_EQ(nvim_item_qiro_info_talbe_size, 100u);
  for (uint32_t i = 0; i < nvim_item_qiro_info_talbe_size; ++i) {
    const nvim_item_info &e = nvim_item_qiro_info_table[i];
    EXPECT_EQ(e.size, i < 50 ? 1u : 30u) << i;
    // Only entries 0 to 3 and 50 are defined; the sizes still run 1 byte for 0 to 49 and 30 bytes
    // for 50 to 99.
    EXPECT_EQ(e.defined, (i <= 3 || i == 50) ? 1 : 0) << i;
    EXPECT_EQ(e.array_count, 0) << i;
  }
}

TEST(DumpSizeRule, ChoosesSizeAndInstancesById) {
  uint32_t size = 0;
  uint32_t instances = 0;
  EXPECT_EQ(nv_dump_item_size(10, &size, &instances), NV_DUMP_ITEM);
  // Item 10 has catalogue size 2 and array_count 2, so the dump adds the index byte (2 + 1 = 3)
  // and reads two instances.
  EXPECT_EQ(size, 3u);  // two bytes and the index byte
  EXPECT_EQ(instances, 2u);
  EXPECT_EQ(nv_dump_item_size(2497, &size, &instances), NV_DUMP_ITEM);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(instances, 1u);
  // Item 5454 is 127 bytes plus the index byte, 128 in all, with 17 instances.
  EXPECT_EQ(nv_dump_item_size(5454, &size, &instances), NV_DUMP_ITEM);
  EXPECT_EQ(size, 128u);
  EXPECT_EQ(instances, 17u);
  // Both ends of 20622 to 21587 are included.
  for (uint32_t id : {20622u, 21000u, 21587u}) {
    EXPECT_EQ(nv_dump_item_size(id, &size, &instances), NV_DUMP_ITEM) << id;
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(instances, 1u);
  }
  // Item 313 is skipped although it is in the catalogue. 7233 is the first id past the table, and
  // 20621 and 21588 lie just outside the 256-byte range.
  for (uint32_t id : {313u, 7233u, 8000u, 20621u, 21588u, 0xFFFFFFFFu})
    EXPECT_EQ(nv_dump_item_size(id, &size, &instances), NV_DUMP_SKIP) << id;
  // An undefined id is still dumped, with size 0, and both output pointers may be null.
  EXPECT_EQ(nv_dump_item_size(22, nullptr, nullptr), NV_DUMP_ITEM);  // undefined: size 0
}

TEST(StaticTables, PayloadsAndClassification) {
  EXPECT_EQ(static_nv_items_list[0].nv_id, 5454u);
  EXPECT_EQ(static_nv_items_list[1].nv_id, 6856u);
  EXPECT_EQ(check_if_rf_nv(5454), 1);
  EXPECT_EQ(check_if_rf_nv(6856), 0);

  // The 0xAA fill marks every byte the copy does not write, so the checks can see exactly how far
  // each copy reaches.
  uint8_t buf[411];
  memset(buf, 0xAA, sizeof buf);
  // Item 5454's payload is 128 bytes, its dump size: a five-byte head and zeros after it, with
  // byte 128 left untouched.
  ASSERT_EQ(static_nv_table_copy(5454, buf), 1);
  const uint8_t rf_head[] = {1, 0x05, 0x5C, 0x5D, 0x5E};
  EXPECT_EQ(memcmp(buf, rf_head, sizeof rf_head), 0);
  EXPECT_TRUE(std::all_of(buf + 5, buf + 128, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(buf[128], 0xAA);

  memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(static_nv_table_copy(6856, buf), 1);
  // Item 6856 starts with seven 32-bit words holding 1 to 7, read here in host byte order. The
  // rest of its 124 bytes are zero.
  for (uint32_t i = 0; i < 7; ++i) {
    uint32_t word;
    memcpy(&word, buf + 4 * i, 4);
    EXPECT_EQ(word, i + 1);
  }
  EXPECT_TRUE(std::all_of(buf + 28, buf + 124, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(buf[124], 0xAA) << "copies exactly 124 bytes";

  memset(buf, 0xAA, sizeof buf);
  // An id with no static entry returns 0 and writes nothing, and so does a null buffer.
  EXPECT_EQ(static_nv_table_copy(5455, buf), 0);
  EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](uint8_t b) { return b == 0xAA; }));
  EXPECT_EQ(static_nv_table_copy(5454, nullptr), 0);
}

}  // namespace
