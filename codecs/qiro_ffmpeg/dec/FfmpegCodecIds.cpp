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

struct Absorbed {
  AVCodecID codec;
  AVCodecID decoder;
};

// Codecs that keep their id but are decoded by another codec's decoder.
const Absorbed kAbsorbed[] = {
    {AV_CODEC_ID_LJPEG, AV_CODEC_ID_MJPEG},
};

}  // namespace

const AVCodec *findDecoder(AVCodecID id) {
  if (id == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec *decoder = avcodec_find_decoder(id);
  for (const Absorbed &a : kAbsorbed) {
    if (decoder == nullptr && a.codec == id) decoder = avcodec_find_decoder(a.decoder);
  }
  return decoder;
}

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
