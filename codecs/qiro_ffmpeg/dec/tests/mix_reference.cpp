// The 5.1 mix-down reference, in plain single precision.
#include "mix_reference.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace qiro_test {

const char kFiveOneAacSource[] =
    "-f lavfi -i aevalsrc='0.4*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|"
    "0.1*sin(2*PI*90*t)|0.4*sin(2*PI*900*t)|0.25*sin(2*PI*1100*t)':c=5.1:s=48000:d=1 "
    "-c:a aac -b:a 384k";

namespace {

float fromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The weights and factors as single-precision bit patterns.
const float kC = fromBits(0x3F3504F3);   // centre and surrounds
const float kL = fromBits(0x3E715BEF);   // low frequency
const float kK4 = fromBits(0x3ED413CC);  // 1 / (1 + 2c)
const float kK6 = fromBits(0x3EC136B4);  // 1 / (1 + 2c + l)

// FL FR FC LFE BL BR, as the ffmpeg program orders them.
enum Channel { FL, FR, FC, LFE, BL, BR };

struct Term {
  Channel channel;
  float weight;
};

struct Side {
  std::vector<Term> terms;  // added in this order
  float factor;
};

// Each product is rounded to single precision before it is added: kept out
// of line, so that the compiler cannot fuse it with the addition.
[[gnu::noinline]] float weighted(float weight, float sample) { return weight * sample; }

short mixSide(const Side &side, const short *frame) {
  float sum = weighted(side.terms[0].weight, frame[side.terms[0].channel]);
  for (size_t i = 1; i < side.terms.size(); ++i) sum += weighted(side.terms[i].weight, frame[side.terms[i].channel]);
  const float v = sum * side.factor;
  // Truncated toward zero; the low 16 bits, without saturation.
  return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFFF));
}

}  // namespace

Bytes fiveOneMixedToStereo(const Bytes &six, MixOrder order) {
  // Default order: L = FL + c FC + l LFE + c BL, R = FR + c FC + l LFE + c BR.
  // AAC order (no low frequency): L = c FC + FL + c BL, R = c FC + FR + c BR.
  const Side left = order == MixOrder::kDefault
                        ? Side{{{FL, 1}, {FC, kC}, {LFE, kL}, {BL, kC}}, kK6}
                        : Side{{{FC, kC}, {FL, 1}, {BL, kC}}, kK4};
  const Side right = order == MixOrder::kDefault
                         ? Side{{{FR, 1}, {FC, kC}, {LFE, kL}, {BR, kC}}, kK6}
                         : Side{{{FC, kC}, {FR, 1}, {BR, kC}}, kK4};
  std::vector<short> in(six.size() / 2);
  std::memcpy(in.data(), six.data(), in.size() * 2);
  const size_t frames = in.size() / 6;
  std::vector<short> out(2 * frames);
  for (size_t f = 0; f < frames; ++f) {
    out[2 * f] = mixSide(left, &in[6 * f]);
    out[2 * f + 1] = mixSide(right, &in[6 * f]);
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(out.data());
  return Bytes(bytes, bytes + out.size() * 2);
}

}  // namespace qiro_test
