// The catalogue's rows and their look-up.
#include "CodecCatalogue.h"

#include <media/stagefright/MediaDefs.h>
#include <strings.h>

namespace android {

// Pasted in through KIND, so a row with KIND AUDIO and SUFFIX "aac" gets the component name
// "OMX.qiro.audio.decoder.aac".
#define QIRO_KIND_NAME_VIDEO "video"
#define QIRO_KIND_NAME_AUDIO "audio"
#define QIRO_KIND_NAME_SUBTITLE "subtitle"

// Every table here expands the same .def rows in the same order, so index i of each table refers
// to the same codec. The row count must equal kCodecCatalogueSize.
CodecCatalogueEntry sCodecCatalogue[kCodecCatalogueSize] = {
#define QIRO_CODEC(KIND, SUFFIX, CODEC, ID) \
  {static_cast<int32_t>(ID), nullptr, "OMX.qiro." QIRO_KIND_NAME_##KIND ".decoder." SUFFIX},
#include "CodecCatalogue.def"
#undef QIRO_CODEC
};

namespace {

// The platform constants, row by row: their values are only known once the
// platform library is loaded.
const char *const *const kMimeConstants[kCodecCatalogueSize] = {
#define QIRO_CODEC(KIND, SUFFIX, CODEC, ID) &QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC,
#include "CodecCatalogue.def"
#undef QIRO_CODEC
};

struct CodecName {
  int32_t codecId;
  const char *name;
};

// #CODEC turns each row's CODEC token into the string that codecNameForId returns.
const CodecName kCodecNames[kCodecCatalogueSize] = {
#define QIRO_CODEC(KIND, SUFFIX, CODEC, ID) {static_cast<int32_t>(ID), #CODEC},
#include "CodecCatalogue.def"
#undef QIRO_CODEC
};

struct ComponentRole {
  const char *componentName;
  const char *role;
};

// The codecs for which OpenMAX IL 1.1.2 defines a decoder role.
const ComponentRole kStandardRoles[] = {
    {"OMX.qiro.video.decoder.h264", "video_decoder.avc"},
    {"OMX.qiro.video.decoder.mpeg4", "video_decoder.mpeg4"},
    {"OMX.qiro.video.decoder.h263", "video_decoder.h263"},
    {"OMX.qiro.video.decoder.rv10", "video_decoder.rv"},
    {"OMX.qiro.video.decoder.rv20", "video_decoder.rv"},
    {"OMX.qiro.video.decoder.rv30", "video_decoder.rv"},
    {"OMX.qiro.video.decoder.rv40", "video_decoder.rv"},
    {"OMX.qiro.video.decoder.wmv1", "video_decoder.wmv"},
    {"OMX.qiro.video.decoder.wmv2", "video_decoder.wmv"},
    {"OMX.qiro.video.decoder.wmv3", "video_decoder.wmv"},
    {"OMX.qiro.audio.decoder.aac", "audio_decoder.aac"},
    {"OMX.qiro.audio.decoder.mp3", "audio_decoder.mp3"},
    {"OMX.qiro.audio.decoder.amr-nb", "audio_decoder.amrnb"},
    {"OMX.qiro.audio.decoder.amr-wb", "audio_decoder.amrwb"},
    {"OMX.qiro.audio.decoder.wmav1", "audio_decoder.wma"},
    {"OMX.qiro.audio.decoder.wmav2", "audio_decoder.wma"},
    {"OMX.qiro.audio.decoder.cook", "audio_decoder.ra"},
};

// Its constructor fills the MIME column when this object is built during static initialisation.
struct CatalogueInitialiser {
  CatalogueInitialiser() { initCodecCatalogue(); }
} sCatalogueInitialiser;

}  // namespace

void initCodecCatalogue() {
  // Copies each constant's pointer value. Running the copy again stores the same pointers.
  for (size_t i = 0; i < kCodecCatalogueSize; ++i) sCodecCatalogue[i].mimeType = *kMimeConstants[i];
}

// Linear, case-insensitive scan. With duplicate names the first row wins, and a null or unknown
// name yields codec number 0.
CodecLookup lookupCodecCatalogue(const char *componentName) {
  if (componentName != nullptr) {
    for (const CodecCatalogueEntry &row : sCodecCatalogue) {
      if (strcasecmp(componentName, row.componentName) == 0) return {row.codecId, row.mimeType};
    }
  }
  return {kCodecIdNone, nullptr};
}

// Only the names listed in kStandardRoles have a role; any other name gets null.
const char *standardComponentRole(const char *componentName) {
  if (componentName == nullptr) return nullptr;
  for (const ComponentRole &row : kStandardRoles) {
    if (strcasecmp(componentName, row.componentName) == 0) return row.role;
  }
  return nullptr;
}

// Matches by number. If two rows share a number, the first row's name is returned.
const char *codecNameForId(int32_t codecId) {
  for (const CodecName &row : kCodecNames) {
    if (row.codecId == codecId) return row.name;
  }
  return nullptr;
}

}  // namespace android
