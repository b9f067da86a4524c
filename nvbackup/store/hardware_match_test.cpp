// Hardware match of backup records: the family comes from the second field of
// "ro.build.id.hardware", read once per process.
#include "store/hardware_match.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <string>

#include "store/test_sysroot.h"

namespace {

// The tests show what each tag matches: kTag0 matches whatever the property holds, kTag1 only
// family 1, kTag2 only family 2, and kTag3 only when no family is known.
constexpr uint8_t kTag0 = 0x01;
constexpr uint8_t kTag1 = 0x11;
constexpr uint8_t kTag2 = 0x21;
constexpr uint8_t kTag3 = 0x37;

class HardwareMatch : public ::testing::Test {
 protected:
  // A fresh log comes first so Log() sees only this test's lines; the reset then drops the cached
  // family so this test reads the property again.
  void SetUp() override {
    log_ = nvtest::FreshLog();
    hardware_match_reset();
  }
  void TearDown() override {
    // Resetting here too keeps this test's cached family from reaching the next test, even if a
    // later SetUp step fails.
    hardware_match_reset();
    finalize_log();
  }
  // An ASSERT inside a helper ends only the helper, not the test, so a failed property_set still
  // lets the calling test run on.
  static void SetHardware(const char *value) { ASSERT_EQ(property_set(HARDWARE_PROPERTY, value), 0); }
  std::string Log() const { return nvtest::ReadFile(log_); }
  std::string log_;
};

TEST_F(HardwareMatch, SecondFieldTwelveIsFamilyOneAndIsReadOnce) {
  SetHardware("qiro_12_evt");
  EXPECT_EQ(hardware_matches(kTag1), 1);
  EXPECT_EQ(hardware_matches(kTag0), 1);
  EXPECT_EQ(hardware_matches(kTag2), 0);
  EXPECT_EQ(hardware_matches(kTag3), 0);
  // A later change of the property is not seen by this process.
  SetHardware("qiro_14");
  EXPECT_EQ(hardware_matches(kTag1), 1);
  EXPECT_EQ(hardware_matches(kTag2), 0);
  // The global cache still holds family 1 from the first read, even though the property now names
  // a 14.
  EXPECT_EQ(hardware_code, 1u);
  const std::string log = Log();
  const std::string line = "[NV_BACKUP] hardware_matches: [hardware_matches] load hardware code 1\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // Searching again from one past the first hit finds nothing, so the load line appears exactly
  // once and the property was read only once.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";
}

TEST_F(HardwareMatch, SecondFieldFourteenIsFamilyTwo) {
  SetHardware("qiro_14");
  EXPECT_EQ(hardware_matches(kTag2), 1);
  EXPECT_EQ(hardware_matches(kTag1), 0);
  EXPECT_NE(Log().find("load hardware code 2\n"), std::string::npos);
}

TEST_F(HardwareMatch, UnknownOrMissingFamilyMatchesTagsZeroAndThree) {
  // Three cases: an unknown number, no second field at all, and a second field that is not purely
  // numeric.
  for (const char *value : {"qiro_7", "qiro", "qiro_x12"}) {
    // Each value needs its own reset, or the first value's cached result would answer for the
    // others.
    hardware_match_reset();
    SetHardware(value);
    EXPECT_EQ(hardware_matches(kTag1), 0) << value;
    EXPECT_EQ(hardware_matches(kTag2), 0) << value;
    EXPECT_EQ(hardware_matches(kTag3), 1) << value;
    EXPECT_EQ(hardware_matches(kTag0), 1) << value;
  }
  // No value here yields a family, so none of them logs a load line.
  EXPECT_EQ(Log().find("load hardware code"), std::string::npos);
}

TEST_F(HardwareMatch, EmptyPropertyFailsTheFirstTaggedQueryOnly) {
  SetHardware("");
  EXPECT_EQ(hardware_matches(kTag0), 1);  // tag 0 never looks at the property
  // No read-failure line appears after the kTag0 query, which confirms that tag 0 is answered
  // without the property.
  EXPECT_EQ(Log().find("HardVersion"), std::string::npos);
  // The first tagged query hits the failed read and returns 0. The next identical query returns 1
  // because the failure has left the family unknown, and an unknown family is what kTag3 matches.
  EXPECT_EQ(hardware_matches(kTag3), 0);
  EXPECT_EQ(hardware_matches(kTag3), 1);
  EXPECT_EQ(hardware_matches(kTag1), 0);
  EXPECT_NE(Log().find("hardware_matches: [hardware_matches]read HardVersion from "
                       "ro.build.id.hardware failed!\n\n"),
            std::string::npos);
}

}  // namespace
