// The stereo that the audio components make of six channels, computed in the
// test from the mix-down weights written out here, not with the mixer under
// test, for tests that compare with the ffmpeg program's six-channel decode.
#ifndef QIRO_FFMPEG_TESTS_MIX_REFERENCE_H
#define QIRO_FFMPEG_TESTS_MIX_REFERENCE_H

#include "test_media.h"

namespace qiro_test {

// ffmpeg program arguments that make a 5.1 AAC stream with a different
// tone in each channel.
extern const char kFiveOneAacSource[];

// The two channel orders of the mix: front left, front right, centre, low
// frequency, surrounds; or AAC's centre, left, right, surrounds, low frequency.
enum class MixOrder { kDefault, kAac };

// `six`: interleaved signed 16-bit samples, FL FR FC LFE BL BR, as the
// ffmpeg program gives them; returns the interleaved stereo mix that the
// component makes when its codec reads the channels in `order`.
Bytes fiveOneMixedToStereo(const Bytes &six, MixOrder order);

// The same for an AAC stream.
inline Bytes aacFiveOneMixedToStereo(const Bytes &six) { return fiveOneMixedToStereo(six, MixOrder::kAac); }

}  // namespace qiro_test

#endif
