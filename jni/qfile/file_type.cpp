// getFileType: the kind of a file by the text after the last dot of its name.
#include "qfile/qfile.h"

#include <cstring>

namespace {

// A kind code that getFileType returns, with the extensions that map to it; the search stops at
// the list's null terminator.
struct KindExtensions {
  int kind;
  const char *const *extensions;  // null-terminated, in test order
};

constexpr const char *kImage[] = {"jpg", "png", "gif", "bmp", "jpeg", "wbmp", nullptr};
constexpr const char *kAudio[] = {"mp3", "wma", "acc", "midi", "flac", "ape", "mp2",
                                  "mid", "ogg", "oga", "ra",   "awb", "imy", "m4a",
                                  "m3u", "xmf", "pls", "rtttl", "smf", nullptr};
constexpr const char *kVideo[] = {"3gp", "mp4", "wmv", "avi", "rmvb", "rm", "flv",
                                  "mov", "asf", "m4v", "3gpp", "3g2", "3gpp2", nullptr};
constexpr const char *kText[] = {"txt", nullptr};
constexpr const char *kCsv[] = {"csv", nullptr};
constexpr const char *kVcard[] = {"vcf", nullptr};
constexpr const char *kIcs[] = {"ics", nullptr};
constexpr const char *kVcs[] = {"vcs", nullptr};
constexpr const char *kApk[] = {"apk", nullptr};
constexpr const char *kDb[] = {"db", nullptr};
constexpr const char *kDoc[] = {"doc", nullptr};
constexpr const char *kDocx[] = {"docx", nullptr};
constexpr const char *kXls[] = {"xls", nullptr};
constexpr const char *kXlsx[] = {"xlsx", nullptr};
constexpr const char *kPpt[] = {"ppt", nullptr};
constexpr const char *kPptx[] = {"pptx", nullptr};
constexpr const char *kPdf[] = {"pdf", nullptr};
constexpr const char *kBook[] = {"epub", "opub", nullptr};
constexpr const char *kTheme[] = {"theme", nullptr};

// Searched in this order and the first match wins, so an extension listed under two kinds would
// get the earlier code; no kind here has code 1 or 11.
constexpr KindExtensions kKinds[] = {
    {2, kImage}, {3, kAudio}, {4, kVideo}, {5, kText},  {6, kCsv},   {7, kVcard},
    {8, kIcs},   {9, kVcs},   {10, kApk},  {12, kDb},   {13, kDoc},  {14, kDocx},
    {15, kXls},  {16, kXlsx}, {17, kPpt},  {18, kPptx}, {19, kPdf},  {20, kBook},
    {21, kTheme},
};

constexpr int kUnknown = 99;
// Any extension longer than this matches no list, so getFileType returns kUnknown without
// searching; raise it if a longer extension is added.
constexpr size_t kLongestExtension = 5;  // "rtttl", "3gpp2", "theme"

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive in ASCII letters only, whatever the C locale says.
bool equals_ignoring_case(const char *text, const char *lower_ext) {
  for (; *text && *lower_ext; ++text, ++lower_ext) {
    if (ascii_lower(*text) != *lower_ext) return false;
  }
  // True only when both strings end together: "jp" against "jpg" stops with text at its terminator
  // and lower_ext at 'g', so they differ.
  return *text == *lower_ext;
}

}  // namespace

extern "C" int getFileType(const char *name) {
  if (name == nullptr || *name == '\0') return -1;
  const char *dot = std::strrchr(name, '.');
  // "x." has nothing after its dot and gives 99; ".txt" keeps "txt" and gives 5.
  if (dot == nullptr || dot[1] == '\0') return kUnknown;
  const char *ext = dot + 1;
  // strnlen reads at most 6 bytes, so "photo.abcdefgh" is rejected without measuring the whole
  // extension.
  if (strnlen(ext, kLongestExtension + 1) > kLongestExtension) return kUnknown;
  for (const KindExtensions &k : kKinds) {
    for (const char *const *e = k.extensions; *e; ++e) {
      if (equals_ignoring_case(ext, *e)) return k.kind;
    }
  }
  return kUnknown;
}
