// Values of the platform's MIME-type constants. Each qiro constant is
// "<kind>/x-qiro-<CODEC>" with the codec part of its name, so
// every value is distinct and stays the same from build to build.
#include <media/stagefright/MediaDefs.h>

namespace android {

const char *MEDIA_MIMETYPE_VIDEO_RAW = "video/raw";
const char *MEDIA_MIMETYPE_AUDIO_RAW = "audio/raw";

#define QIRO_MIME_KIND_VIDEO "video"
#define QIRO_MIME_KIND_AUDIO "audio"
#define QIRO_MIME_KIND_SUBTITLE "subtitle"
#define QIRO_MIME(KIND, CODEC) \
  const char *QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC = QIRO_MIME_KIND_##KIND "/x-qiro-" #CODEC;
#include <media/stagefright/QiroMimeTypes.def>
#undef QIRO_MIME

}  // namespace android
