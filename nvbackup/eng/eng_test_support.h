// Test support for the engineering API: "eng_nvbackup" served by the real
// service or by a stand-in that only sleeps, and a pause that
// plays the service's side of the channel from within the caller's wait.
// Include only from tests.
#ifndef NVBACKUP_ENG_ENG_TEST_SUPPORT_H
#define NVBACKUP_ENG_ENG_TEST_SUPPORT_H

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "eng/eng_channel.h"
#include "eng/eng_channel_testing.h"
#include "store/test_sysroot.h"

namespace engtest {

// Which program init starts as "eng_nvbackup" in the process's handset
// (test_sysroot.h): the real service, as qiro-sim configured it, or a
// stand-in that only sleeps.
inline void ServeEngWith(bool stand_in) {
  qiro::testing::Handset &phone = nvtest::ProcessHandset();
  static const std::string real = phone.ReadFile("/init.rc");
  if (!stand_in) {
    ASSERT_TRUE(phone.WriteFile("/init.rc", real));
    return;
  }
  ASSERT_TRUE(phone.WriteFile("/system/bin/eng_stand_in", "#!/bin/sh\nexec sleep 30\n"));
  std::filesystem::permissions(phone.Path("/system/bin/eng_stand_in"), std::filesystem::perms::owner_all);
  ASSERT_TRUE(phone.WriteFile("/init.rc", "service eng_nvbackup /system/bin/eng_stand_in\n"
                                          "    oneshot\n"
                                          "    disabled\n"));
}

inline std::string Slurp(const std::string &host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string Prop(const char *name) {
  char value[PROPERTY_VALUE_MAX];
  property_get(name, value, "");
  return value;
}

// The channel as a new handset has it.
inline void IdleChannel() {
  property_set(ENG_CMD_PROPERTY, "0");
  property_set(ENG_ARG_PROPERTY, "0");
  property_set(ENG_RESULT_PROPERTY, ENG_RESULT_IDLE);
}

// init records "running" when it starts the service and "stopped" once it
// has ended: a mark of our own in that property tells whether a call
// started (and stopped) the service since the mark.
inline void MarkServiceUnstarted() { property_set("init.svc." ENG_SERVICE_NAME, "unstarted"); }
inline bool ServiceStartedAndStopped() {
  return Prop("init.svc." ENG_SERVICE_NAME) == "stopped";
}
inline bool ServiceUnstarted() { return Prop("init.svc." ENG_SERVICE_NAME) == "unstarted"; }

// The service's side, played from the pause between two polls: after
// `answer_after` pauses it records the command, the argument and the
// service's state it finds and writes `answer` (nullptr: never answers). Counts every pause.
struct ScriptedService {
  static inline const char *answer = nullptr;
  static inline unsigned answer_after = 1;
  static inline unsigned pauses = 0;
  static inline unsigned pause_us = 0;
  static inline std::string cmd, arg, service_state;

  static void Pause(unsigned us) {
    ++pauses;
    pause_us = us;
    if (answer != nullptr && pauses == answer_after) {
      cmd = Prop(ENG_CMD_PROPERTY);
      arg = Prop(ENG_ARG_PROPERTY);
      service_state = Prop("init.svc." ENG_SERVICE_NAME);
      property_set(ENG_RESULT_PROPERTY, answer);
    }
  }

  static void Install(const char *result, unsigned after = 1) {
    answer = result;
    answer_after = after;
    pauses = 0;
    pause_us = 0;
    cmd = arg = service_state = "<not asked>";
    eng_channel_set_pause_for_testing(&Pause);
  }
};

// Tests on the stand-in service, each starting from an idle channel and
// with the real pause between polls.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServeEngWith(true);
    IdleChannel();
  }
  void TearDown() override { eng_channel_set_pause_for_testing(nullptr); }
  static std::string HostPath(const std::string &handset_path) { return nvtest::HostPath(handset_path); }
};

}  // namespace engtest

#endif
