// The NV log file, the routing of NV messages to it and to the platform log,
// and the compare report's line writer.
#include "store/nv_log.h"

#include <android/log.h>
#include <cutils/properties.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "qiro/sysroot.h"

namespace {

// Opened by init_log and closed by finalize_log; while it is null, log_append returns -1, so every
// message written before init_log or after finalize_log is dropped from the file.
FILE *g_log_stream = nullptr;
// Owned by the report's writer and only borrowed here: it is set by nv_report_set_stream and never
// closed in this file.
FILE *g_report_stream = nullptr;

// vsnprintf cuts the text to this size before log_append adds the 12-character prefix, so a
// 1000-character message reaches the file as 12 + 255 characters.
constexpr size_t kLogLineSize = 256;     // file copy: 255 characters + NUL
constexpr size_t kReportLineSize = 128;  // report line: 127 characters + NUL
// The platform copy has its own, larger buffer, so it can keep up to 1023 characters while the
// file copy keeps 255.
constexpr size_t kPlatformLineSize = 1024;

void SendToPlatformLog(const char *fmt, va_list args) {
  char message[kPlatformLineSize];
  vsnprintf(message, sizeof message, fmt, args);
  // The text is passed as a "%s" argument, so any '%' left in the formatted message is printed as
  // it is and not read as a format again.
  __android_log_print(ANDROID_LOG_ERROR, NV_LOG_TAG, "%s", message);
}

int AppendFormatted(const char *fmt, va_list args) {
  char line[kLogLineSize];
  vsnprintf(line, sizeof line, fmt, args);
  char *p = line;
  // log_append takes a pointer to the line pointer, hence the local `p`; the result is fprintf's
  // count with the prefix included, e.g. 267 for a line cut to 255.
  return log_append(&p);
}

// Sends a message to the platform log when asked, then always to the file.
void Route(bool to_platform_log, const char *fmt, va_list args) {
  if (to_platform_log) {
    va_list copy;
    // vsnprintf consumes a va_list, so the platform copy gets its own copy; reusing `args` there
    // would leave the file copy reading arguments past their end.
    va_copy(copy, args);
    SendToPlatformLog(fmt, copy);
    va_end(copy);
  }
  AppendFormatted(fmt, args);
}

}  // namespace

extern "C" {

int init_log(void) {
  // A repeated init_log closes the old stream first; "w+" then truncates the file, so each init
  // starts an empty log.
  if (g_log_stream != nullptr) fclose(g_log_stream);
  g_log_stream = fopen(qiro_sysroot_path(NV_LOG_FILE), "w+");
  if (g_log_stream == nullptr) return -1;
  // Unbuffered, so each line is in the file as soon as fprintf returns and a crash loses none of
  // them.
  setvbuf(g_log_stream, nullptr, _IONBF, 0);
  return 0;
}

int finalize_log(void) {
  if (g_log_stream == nullptr) return 0;
  int rc = fclose(g_log_stream);
  // Cleared so that a second finalize_log returns 0 and later appends return -1.
  g_log_stream = nullptr;
  return rc;
}

int log_append(char **line) {
  if (g_log_stream == nullptr || line == nullptr || *line == nullptr) return -1;
  return fprintf(g_log_stream, "[NV_BACKUP] %s", *line);
}

int log_append_helper(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int rc = AppendFormatted(fmt, args);
  va_end(args);
  return rc;
}

int nv_debug_enabled(void) {
  char value[PROPERTY_VALUE_MAX] = {0};
  property_get(NV_DEBUG_PROPERTY, value, "");
  // The property is read on every call; an empty or non-numeric value parses as 0, which turns
  // debug off.
  return strtol(value, nullptr, 10) != 0;
}

void nv_log_routine(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Route(nv_debug_enabled(), fmt, args);
  va_end(args);
}

void nv_log_failure(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Route(true, fmt, args);
  va_end(args);
}

void nv_report_set_stream(FILE *stream) { g_report_stream = stream; }

int nv_report_line(const char *fmt, ...) {
  if (g_report_stream == nullptr) return -1;
  char line[kReportLineSize];
  va_list args;
  va_start(args, fmt);
  // The report line is cut to 127 characters and written with no prefix.
  vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return fprintf(g_report_stream, "%s", line);
}

}  // extern "C"
