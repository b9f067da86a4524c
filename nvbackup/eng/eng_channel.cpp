// The engineering command channel: the properties shared with the service,
// the busy test, the wait for the service's answer and the run of one
// command from start to reset.
#include "eng/eng_channel.h"

#include <cutils/properties.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "eng/eng_channel_testing.h"
#include "store/nv_log.h"

namespace {

EngPauseFn g_pause = nullptr;

void PauseBetweenPolls() {
  if (g_pause != nullptr) {
    g_pause(ENG_POLL_INTERVAL_US);
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(ENG_POLL_INTERVAL_US));
  }
}

constexpr int kNoAnswer = -2;

// One read of the result property: 0 for "ok", 1 for "failed", kNoAnswer for
// anything else (still "idle", unset, or a value the service never writes).
int PollOnce() {
  char value[PROPERTY_VALUE_MAX] = {0};
  if (property_get(ENG_RESULT_PROPERTY, value, nullptr) > 0) {
    if (strcmp(value, ENG_RESULT_OK) == 0) return 0;
    if (strcmp(value, ENG_RESULT_FAILED) == 0) return 1;
  }
  return kNoAnswer;
}

// Up to `polls` reads, the first at once and a pause between two; gives up
// with "timeout" and -1 after the last one.
int WaitForAnswer(uint64_t polls) {
  for (uint64_t i = 0; i < polls; ++i) {
    if (i > 0) PauseBetweenPolls();
    const int answer = PollOnce();
    if (answer != kNoAnswer) return answer;
  }
  property_set(ENG_RESULT_PROPERTY, ENG_RESULT_TIMEOUT);
  return -1;
}

// The two ways of running a command differ only in their wait and in the
// wording of their messages.
enum class Variant { kDefault, kTimeout };

const char *NameOf(Variant v) {
  return v == Variant::kDefault ? "eng_qiro_nv_backup" : "eng_qiro_nv_backup_timeout";
}

void LogStart(Variant v, const char *cmd) {
  if (v == Variant::kDefault) {
    NV_LOGD("%s: start eng_qiro_nv_backup cmd = %s!\n\n", NameOf(v), cmd);
  } else {
    NV_LOGD("%s: start eng_qiro_nv_backup_timeout cmd = %s!\n", NameOf(v), cmd);
  }
}

void LogBusy(Variant v) {
  if (v == Variant::kDefault) {
    NV_LOGD("%s: qiro nv backup service busy, try it later!\n\n", NameOf(v));
  } else {
    NV_LOGD("%s: qiro nv backup service busy, try it later!\n", NameOf(v));
  }
}

void LogStarting(Variant v) {
  if (v == Variant::kDefault) {
    NV_LOGD("%s: start qiro_nv_backup service\n\n", NameOf(v));
  } else {
    NV_LOGD("%s: start qiro_nv_backup service\n", NameOf(v));
  }
}

void LogEnd(Variant v) {
  if (v == Variant::kDefault) {
    NV_LOGD("%s: end eng_qiro_nv_backup!\n\n", NameOf(v));
  } else {
    NV_LOGD("%s: end eng_qiro_nv_backup_timeout!\n", NameOf(v));
  }
}

// Writes the command and its argument and has init start the service; false,
// after logging why, when the service must not be waited for. A command that
// could not be written would leave the idle "0" in place, which the service
// answers with "ok" without doing anything.
bool SendAndStart(Variant v, const char *cmd, const char *arg) {
  if (property_set(ENG_CMD_PROPERTY, cmd) != 0) {
    NV_LOGE("%s: could not set %s to '%.32s'!\n\n", NameOf(v), ENG_CMD_PROPERTY, cmd);
    return false;
  }
  const char *arg_text = arg != nullptr ? arg : "";
  if (property_set(ENG_ARG_PROPERTY, arg_text) != 0) {
    NV_LOGE("%s: could not set %s to '%.32s'!\n\n", NameOf(v), ENG_ARG_PROPERTY, arg_text);
    return false;
  }
  if (property_set("ctl.start", ENG_SERVICE_NAME) != 0) {
    NV_LOGE("%s: could not start the service %s!\n\n", NameOf(v), ENG_SERVICE_NAME);
    return false;
  }
  return true;
}

int RunCommand(Variant v, const char *cmd, const char *arg, uint64_t polls) {
  if (cmd == nullptr) {
    NV_LOGE("%s: parameters error!\n\n", NameOf(v));
    return -1;
  }
  LogStart(v, cmd);
  int result = -1;
  if (check_nvbackup_result() != 0) {
    LogBusy(v);
  } else {
    LogStarting(v);
    if (SendAndStart(v, cmd, arg)) result = WaitForAnswer(polls);
    // Whatever the wait gave, the service is stopped and the channel reset,
    // so that a "timeout" never outlives the call.
    property_set("ctl.stop", ENG_SERVICE_NAME);
    property_set(ENG_CMD_PROPERTY, "0");
    reset_nvbackup_argc();
    reset_nvbackup_result();
  }
  LogEnd(v);
  return result;
}

}  // namespace

void eng_channel_set_pause_for_testing(EngPauseFn pause) { g_pause = pause; }

extern "C" {

int reset_nvbackup_result(void) {
  property_set(ENG_RESULT_PROPERTY, ENG_RESULT_IDLE);
  return 0;
}

int reset_nvbackup_argc(void) {
  property_set(ENG_ARG_PROPERTY, "0");
  return 0;
}

int check_nvbackup_result(void) {
  char value[PROPERTY_VALUE_MAX] = {0};
  property_get(ENG_RESULT_PROPERTY, value, "");
  NV_LOGD("%s: nvbackup_result = %s!\n\n", "check_nvbackup_result", value);
  return strcmp(value, ENG_RESULT_IDLE);
}

int wait_nvbackup_result(void) { return WaitForAnswer(ENG_DEFAULT_POLLS); }

int eng_qiro_nv_backup(const char *cmd, const char *arg) {
  return RunCommand(Variant::kDefault, cmd, arg, ENG_DEFAULT_POLLS);
}

int eng_qiro_nv_backup_timeout(const char *cmd, const char *arg, unsigned int seconds) {
  const uint64_t polls = static_cast<uint64_t>(seconds) * 1000u / (ENG_POLL_INTERVAL_US / 1000u);
  return RunCommand(Variant::kTimeout, cmd, arg, polls);
}

}  // extern "C"
