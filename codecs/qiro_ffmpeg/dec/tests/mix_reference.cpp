// The 5.1 AAC mix-down reference.
#include "mix_reference.h"

#include <cstring>
#include <vector>

#include "AudioDownmix.h"
#include "CodecCatalogue.h"

namespace qiro_test {

const char kFiveOneAacSource[] =
    "-f lavfi -i aevalsrc='0.4*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
    "0.1*sin(2*PI*90*t)|0.4*sin(2*PI*900*t)|0.25*sin(2*PI*1100*t)':c=5.1:s=48000:d=1 "
    "-c:a aac -b:a 384k";

Bytes aacFiveOneMixedToStereo(const Bytes &six) {
  // The ffmpeg program gives FL FR FC LFE BL BR; the AAC weights read the
  // coded order C L R Ls Rs LFE.
  const int coded[6] = {2, 0, 1, 4, 5, 3};
  std::vector<short> in(six.size() / 2), mixed(six.size() / 2);
  std::memcpy(in.data(), six.data(), in.size() * 2);
  for (size_t f = 0; f < in.size() / 6; ++f) {
    for (int k = 0; k < 6; ++k) mixed[f * 6 + k] = in[f * 6 + coded[k]];
  }
  AudioDownmix mixer(android::kCodecIdAac, AV_SAMPLE_FMT_S16, 6);
  int len = static_cast<int>(mixed.size() * 2);
  mixer.Downmix(mixed.data(), static_cast<int>(mixed.size()), &len);
  const auto *bytes = reinterpret_cast<const uint8_t *>(mixed.data());
  return Bytes(bytes, bytes + len);
}

}  // namespace qiro_test
