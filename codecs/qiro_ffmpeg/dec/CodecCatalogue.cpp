// The catalogue's rows and their look-up.
#include "CodecCatalogue.h"

#include <media/stagefright/MediaDefs.h>
#include <strings.h>

namespace android {

#define QIRO_KIND_NAME_VIDEO "video"
#define QIRO_KIND_NAME_AUDIO "audio"
#define QIRO_KIND_NAME_SUBTITLE "subtitle"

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

const CodecName kCodecNames[kCodecCatalogueSize] = {
#define QIRO_CODEC(KIND, SUFFIX, CODEC, ID) {static_cast<int32_t>(ID), #CODEC},
#include "CodecCatalogue.def"
#undef QIRO_CODEC
};

struct CatalogueInitialiser {
  CatalogueInitialiser() { initCodecCatalogue(); }
} sCatalogueInitialiser;

}  // namespace

void initCodecCatalogue() {
  for (size_t i = 0; i < kCodecCatalogueSize; ++i) sCodecCatalogue[i].mimeType = *kMimeConstants[i];
}

CodecLookup lookupCodecCatalogue(const char *componentName) {
  if (componentName != nullptr) {
    for (const CodecCatalogueEntry &row : sCodecCatalogue) {
      if (strcasecmp(componentName, row.componentName) == 0) return {row.codecId, row.mimeType};
    }
  }
  return {kCodecIdNone, nullptr};
}

const char *codecNameForId(int32_t codecId) {
  for (const CodecName &row : kCodecNames) {
    if (row.codecId == codecId) return row.name;
  }
  return nullptr;
}

}  // namespace android
