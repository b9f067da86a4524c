// The component catalogue: every component name the decoding core serves,
// with the codec number and the platform MIME-type constant of each.
#ifndef QIRO_FFMPEG_CODECCATALOGUE_H
#define QIRO_FFMPEG_CODECCATALOGUE_H

#include <cstddef>
#include <cstdint>

namespace android {

// Legacy codec numbers of the catalogue's codecId column that the decoding
// core treats specially.
enum : int32_t {
  kCodecIdNone = 0,
  kCodecIdH264 = 28,
  kCodecIdVc1 = 72,
  kCodecIdWmv3 = 73,
  kCodecIdAac = 0x15002,
};

struct CodecCatalogueEntry {
  int32_t codecId;
  const char *mimeType;  // the platform constant's value; null until initialised
  const char *componentName;
};

constexpr size_t kCodecCatalogueSize = 315;
extern CodecCatalogueEntry sCodecCatalogue[kCodecCatalogueSize];

// Stores each row's platform MIME constant. Runs when the library is loaded;
// calling it again changes nothing.
void initCodecCatalogue();

struct CodecLookup {
  int32_t codecId;
  const char *mimeType;
};

// The first row whose component name equals `componentName` ignoring case;
// {0, null} when there is none.
CodecLookup lookupCodecCatalogue(const char *componentName);

// The catalogue's CODEC name for a codec number ("H264", "PCM_S16LE",
// "DVD_SUBTITLE"), or null when the number is not in the catalogue.
const char *codecNameForId(int32_t codecId);

// The standard OpenMAX IL 1.1.2 role of a component ("video_decoder.avc",
// "audio_decoder.aac", ...), or null when no standard role fits its codec.
const char *standardComponentRole(const char *componentName);

}  // namespace android

#endif
