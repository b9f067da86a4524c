// Fuzz target: one decoder component driven through its OpenMAX IL
// interface, created by the platform's plug-in loader as a player creates
// it. The client is hostile where a client can be: parameter and
// configuration structures whose nSize, nVersion and port index are fuzzed
// (each in a buffer of exactly the size it claims), then input buffers with
// fuzzed bytes, flags and time stamps, flushes, and an end of stream. Every
// run ends with the component back in Loaded and its handle freed.
#include <OMX_Audio.h>
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Video.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <media/stagefright/omx/QiroOMXExtensions.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <qiro/OmxClient.h>

#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"

namespace {

using qiro::fuzz::FuzzInput;

constexpr const char *kComponents[] = {
    "OMX.qiro.video.decoder.h264",   "OMX.qiro.video.decoder.mpeg4",     "OMX.qiro.video.decoder.wmv3",
    "OMX.qiro.video.decoder.h263",   "OMX.qiro.video.decoder.mpeg2video", "OMX.qiro.video.decoder.mjpeg",
    "OMX.qiro.audio.decoder.aac",    "OMX.qiro.audio.decoder.mp3",       "OMX.qiro.audio.decoder.amr-nb",
    "OMX.qiro.audio.decoder.wmav2",  "OMX.qiro.audio.decoder.ra-144",    "OMX.qiro.audio.decoder.pcm-s16le",
    "OMX.qiro.audio.decoder.flac",
};

// Every index the framework or a component answers, and one the fuzzer picks.
constexpr OMX_INDEXTYPE kIndices[] = {
    OMX_IndexParamPortDefinition,    OMX_IndexParamVideoPortFormat,
    OMX_IndexParamVideoProfileLevelQuerySupported, OMX_IndexParamVideoProfileLevelCurrent,
    OMX_IndexParamAudioPortFormat,   OMX_IndexParamAudioPcm,
    OMX_IndexParamAudioWma,          OMX_IndexParamAudioAac,
    OMX_IndexParamAudioMp3,          OMX_IndexParamAudioAmr,
    OMX_IndexParamAudioRa,           OMX_IndexParamStandardComponentRole,
    OMX_IndexParamAudioInit,         OMX_IndexParamVideoInit,
    OMX_IndexParamImageInit,         OMX_IndexParamOtherInit,
    OMX_IndexConfigCommonOutputCrop, OMX_IndexParamVendorBitsPerSample,
    OMX_IndexParamVendorWmvVersion,  OMX_IndexParamVendorDecoderThreads,
    OMX_IndexParamVendorAllPictures,
};

constexpr OMX_U32 kFlags[] = {0, OMX_BUFFERFLAG_CODECCONFIG, OMX_BUFFERFLAG_EOS,
                              OMX_BUFFERFLAG_CODECCONFIG | OMX_BUFFERFLAG_EOS};
constexpr OMX_U32 kMaxParamSize = 1024;
// The head every parameter structure starts with (OMX_U32 is as wide as the
// headers make it: 8 bytes on a 64-bit host).
struct ParamHead {
  OMX_U32 nSize;
  OMX_VERSIONTYPE nVersion;
  OMX_U32 nPortIndex;
};
// A client that asks for more buffer memory than this is not started.
constexpr uint64_t kMaxPortBytes = 64u << 20;
constexpr int kTimeoutMs = 5000;

android::SoftOMXPlugin *g_loader = nullptr;

// One parameter or configuration call with a structure the input makes.
void ParameterCall(qiro::OmxClient &client, FuzzInput &in) {
  const uint8_t how = in.U8();
  // Any index the type can hold.
  const OMX_INDEXTYPE index = (how & 0x80) ? static_cast<OMX_INDEXTYPE>(in.U32() & OMX_IndexMax)
                                           : kIndices[in.Range(0, std::size(kIndices) - 1)];
  const OMX_U32 claimed = in.Range(0, kMaxParamSize);
  // nSize and nVersion are always there, whatever nSize claims.
  std::vector<uint8_t> params(std::max<size_t>(claimed, offsetof(ParamHead, nPortIndex)), 0);
  ParamHead head{};
  head.nSize = claimed;
  head.nVersion.nVersion = (how & 0x40) ? in.U32() : 0x00000101;
  std::memcpy(params.data(), &head, offsetof(ParamHead, nPortIndex));
  if (params.size() >= sizeof head) {
    const OMX_U32 ports[] = {0, 1, 2, OMX_ALL, in.U32()};
    head.nPortIndex = ports[in.Range(0, std::size(ports) - 1)];
    std::memcpy(params.data() + offsetof(ParamHead, nPortIndex), &head.nPortIndex, sizeof head.nPortIndex);
    const std::vector<uint8_t> body = in.Bytes(params.size() - sizeof head);
    std::copy(body.begin(), body.end(), params.begin() + sizeof head);
  }
  OMX_COMPONENTTYPE *h = client.handle();
  switch (how & 3) {
    case 0: OMX_GetParameter(h, index, params.data()); break;
    case 1: OMX_SetParameter(h, index, params.data()); break;
    case 2: OMX_GetConfig(h, index, params.data()); break;
    default: OMX_SetConfig(h, index, params.data()); break;
  }
}

// Whether the ports, as the parameters left them, ask for a sane amount of
// buffer memory.
bool PortsFit(qiro::OmxClient &client) {
  for (OMX_U32 port = 0; port < 2; ++port) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (client.portDefinition(port, &def) != OMX_ErrorNone) return false;
    // Each bounded first: OMX_U32 may be 64 bits wide, and the product wrap.
    if (def.nBufferSize > kMaxPortBytes || def.nBufferCountActual > kMaxPortBytes ||
        static_cast<uint64_t>(def.nBufferCountActual) * def.nBufferSize > kMaxPortBytes)
      return false;
  }
  return true;
}

void Stream(qiro::OmxClient &client, FuzzInput &in) {
  for (uint32_t n = in.Range(0, 12); n > 0; --n) {
    const uint8_t what = in.U8();
    if (what >= 0xF0) {
      client.flush(what & 1 ? 1 : (what & 2 ? OMX_ALL : 0));
      continue;
    }
    if (what >= 0xE0) {
      ParameterCall(client, in);
      continue;
    }
    OMX_BUFFERHEADERTYPE *buffer = client.dequeueInput();
    if (buffer == nullptr) return;
    const OMX_U32 flags = (what & 0x40) ? in.U32() : kFlags[what & 3];
    const OMX_TICKS time = (what & 0x20) ? static_cast<OMX_TICKS>(static_cast<uint64_t>(in.U32()) << 32 | in.U32())
                                         : static_cast<OMX_TICKS>(in.U16()) * 1000;
    const std::vector<uint8_t> bytes = in.Bytes(in.Range(0, 4096) % (buffer->nAllocLen + 1));
    if (client.queueInput(buffer, bytes.data(), bytes.size(), flags, time) != OMX_ErrorNone) return;
  }
  if (OMX_BUFFERHEADERTYPE *last = client.dequeueInput(); last != nullptr) {
    if (client.queueInput(last, nullptr, 0, OMX_BUFFERFLAG_EOS, 0) == OMX_ErrorNone) client.waitForEndOfStream();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::QuietPlatformLog();
  if (std::getenv("QIRO_FUZZ_LOG") == nullptr) av_log_set_level(AV_LOG_QUIET);
  g_loader = new android::SoftOMXPlugin();
  // Held open for the whole run, so that the loader's dlclose after each
  // component never unloads them: no reload per input, and the fuzzer's
  // coverage counters of the plug-ins stay in place.
  for (const char *name : {"OMX.qiro.video.decoder.", "OMX.qiro.audio.decoder."}) {
    if (dlopen(g_loader->libraryFor(name).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "cannot load the plug-in for %s: %s\n", name, dlerror());
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  qiro::OmxClient client(*g_loader);
  client.setTimeoutMs(kTimeoutMs);
  if (client.create(kComponents[in.Range(0, std::size(kComponents) - 1)]) != OMX_ErrorNone) std::abort();
  for (uint32_t n = in.Range(0, 6); n > 0; --n) ParameterCall(client, in);
  if (PortsFit(client) && client.start() == OMX_ErrorNone) Stream(client, in);
  client.destroy();
  return 0;
}
