// The engineering operations that send one command and return the channel's
// result, in the library's order. Each function's command is fixed here and
// nowhere else.
#include "eng/eng_operations.h"

#include <cstdio>

#include "eng/eng_channel.h"
#include "store/nv_log.h"

namespace {

// Each command goes out with a null argument, which the channel sends as empty text; the channel's
// 0, 1 or -1 comes back unchanged.
int Send(const char *cmd) { return eng_qiro_nv_backup(cmd, nullptr); }

}  // namespace

extern "C" {

int eng_rf_nv_self_check(void) {
  NV_LOGD("%s: start eng_rf_nv_self_check!\n\n", __func__);
  // Command "1" is also what eng_CRCcheckDynamicNV sends, so the two calls differ only in their
  // log lines.
  const int r = Send("1");
  NV_LOGD("%s: end eng_rf_nv_self_check!\n\n", __func__);
  return r;
}

int eng_CRCcheckDynamicNV(void) {
  NV_LOGD("%s: start eng_CRCcheckDynamicNV!\n\n", __func__);
  const int r = Send("1");
  NV_LOGD("%s: end eng_CRCcheckDynamicNV!\n\n", __func__);
  return r;
}

int eng_CRCcheckStaticNV(void) {
  NV_LOGD("%s: start eng_CRCcheckStaticNV!\n\n", __func__);
  const int r = Send("6");
  NV_LOGD("%s: end eng_CRCcheckStaticNV!\n\n", __func__);
  return r;
}

int eng_CmpDynamicNV(void) {
  NV_LOGD("%s: start eng_CmpDynamicNV!\n\n", __func__);
  const int r = Send("2");
  NV_LOGD("%s: end eng_CmpDynamicNV!\n\n", __func__);
  return r;
}

int eng_CmpStaticNV(void) {
  NV_LOGD("%s: start eng_CmpStaticNV!\n\n", __func__);
  const int r = Send("7");
  NV_LOGD("%s: end eng_CmpStaticNV!\n\n", __func__);
  return r;
}

int eng_NVDump(void) {
  NV_LOGD("%s: start eng_NVDump!\n\n", __func__);
  // The timeout variant turns 120 seconds into 120 * 1000 / 200 = 600 polls, against the 50 polls
  // (10 s) of every other operation here.
  const int r = eng_qiro_nv_backup_timeout("11", nullptr, ENG_DUMP_WAIT_SECONDS);
  NV_LOGD("%s: end eng_NVDump!\n\n", __func__);
  return r;
}

int eng_restoreDynamicNv(void) {
  NV_LOGD("%s: start eng_restoreDynamicNv!\n\n", __func__);
  const int r = Send("3");
  NV_LOGD("%s: end eng_restoreDynamicNv!\n\n", __func__);
  return r;
}

int eng_restoreStaticNv(void) {
  NV_LOGD("%s: start eng_restoreStaticNv!\n\n", __func__);
  const int r = Send("8");
  NV_LOGD("%s: end eng_restoreStaticNv!\n\n", __func__);
  return r;
}

int eng_backupDynamicNv(int force) {
  NV_LOGD("%s: start eng_backupDynamicNv force:%d!\n\n", __func__, force);
  // Only force 0 picks "4"; any other value, negative ones included, picks "5".
  const int r = Send(force == 0 ? "4" : "5");
  NV_LOGD("%s: end eng_backupDynamicNv!\n\n", __func__);
  return r;
}

int eng_backupStaticNv(int force) {
  NV_LOGD("%s: start eng_backupStaticNv force:%d!\n\n", __func__, force);
  // As with the dynamic set, only force 0 picks "9"; every other value sends "10".
  const int r = Send(force == 0 ? "9" : "10");
  NV_LOGD("%s: end eng_backupStaticNv!\n\n", __func__);
  return r;
}

// eng_rf_nv_check lives with the other file reader, in eng_readers.cpp.

int eng_rf_nv_restore(void) {
  NV_LOGD("%s: start eng_rf_nv_restore!\n\n", __func__);
  // Same command as eng_restoreDynamicNv.
  const int r = Send("3");
  NV_LOGD("%s: end eng_rf_nv_restore!\n\n", __func__);
  return r;
}

int eng_check_backup(void) {
  NV_LOGD("%s: start eng_check_backup!\n\n", __func__);
  // Same command as eng_backupDynamicNv(0).
  const int r = Send("4");
  NV_LOGD("%s: end eng_check_backup!\n\n", __func__);
  return r;
}

int eng_force_backup(void) {
  NV_LOGD("%s: start eng_force_backup!\n\n", __func__);
  return Send("5");
}

// Sends "7", the command eng_CmpStaticNV also sends.
int eng_static_nv_restore(void) { return Send("7"); }

int eng_static_nv_check(void) { return Send("6"); }

}  // extern "C"

namespace {

// The value as decimal text, whole: the service only logs it, and a cut
// value would log as another one.
int SendSwitch(const char *cmd, int value) {
  // Sixteen bytes hold any int as text, the longest being "-2147483648" with 11 characters and the
  // terminator, so snprintf never cuts the value.
  char text[16] = "0";
  snprintf(text, sizeof text, "%d", value);
  return eng_qiro_nv_backup(cmd, text);
}

}  // namespace

extern "C" {

// Sends "8", the command of eng_restoreStaticNv, with the value as argument text.
int eng_set_rfnv_restore_switch(int value) { return SendSwitch("8", value); }

// Sends "9", the command eng_backupStaticNv(0) sends, with the value as argument text.
int eng_set_staticnv_restore_switch(int value) { return SendSwitch("9", value); }

// eng_get_status: in eng_readers.cpp.

}  // extern "C"
