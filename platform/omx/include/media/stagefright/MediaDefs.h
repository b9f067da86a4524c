// MIME-type constants of the platform media library. Components store and
// compare these pointers; they never build MIME strings themselves.
#ifndef QIRO_MEDIA_STAGEFRIGHT_MEDIADEFS_H
#define QIRO_MEDIA_STAGEFRIGHT_MEDIADEFS_H

namespace android {

extern const char *MEDIA_MIMETYPE_VIDEO_RAW;
extern const char *MEDIA_MIMETYPE_AUDIO_RAW;

#define QIRO_MIME(KIND, CODEC) extern const char *QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC;
#include <media/stagefright/QiroMimeTypes.def>
#undef QIRO_MIME

}  // namespace android

#endif
