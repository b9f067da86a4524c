// The stereo that the audio component makes of a 5.1 AAC stream, computed
// from the ffmpeg program's six-channel decode, for tests that compare.
#ifndef QIRO_FFMPEG_TESTS_MIX_REFERENCE_H
#define QIRO_FFMPEG_TESTS_MIX_REFERENCE_H

#include "test_media.h"

namespace qiro_test {

// ffmpeg program arguments that make a 5.1 AAC stream with a different
// tone in each channel.
extern const char kFiveOneAacSource[];

// `six`: interleaved signed 16-bit samples, FL FR FC LFE BL BR, as the
// ffmpeg program gives them; returns the interleaved stereo mix.
Bytes aacFiveOneMixedToStereo(const Bytes &six);

}  // namespace qiro_test

#endif
