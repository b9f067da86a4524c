// Catalogue codec numbers to current AVCodecIDs. The catalogue's CODEC names
// are the old enumerators' names; libavcodec still knows almost all of them,
// in lower case, as codec descriptor names, which stay valid across releases
// where enumerators come and go. The few that were renamed are listed here.
#include "FfmpegCodecIds.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cctype>
#include <cstring>
#include <string>

#include "CodecCatalogue.h"

namespace android {

namespace {

struct Rename {
  const char *catalogueName;
  const char *descriptorName;
};

const Rename kRenamed[] = {
    {"INTERPLAY_VIDEO", "interplayvideo"},
    {"IFF_BYTERUN1", "iff_ilbm"},  // one decoder serves both since
    {"FFWAVESYNTH", "wavesynth"},
    {"SONIC_LS", "sonicls"},
};

}  // namespace

AVCodecID currentCodecId(int32_t codecId) {
  const char *name = codecNameForId(codecId);
  if (name == nullptr) return AV_CODEC_ID_NONE;
  std::string descriptorName;
  for (const Rename &r : kRenamed) {
    if (std::strcmp(r.catalogueName, name) == 0) descriptorName = r.descriptorName;
  }
  if (descriptorName.empty()) {
    for (const char *p = name; *p != '\0'; ++p) {
      descriptorName += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
  }
  const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(descriptorName.c_str());
  return descriptor != nullptr ? descriptor->id : AV_CODEC_ID_NONE;
}

}  // namespace android
