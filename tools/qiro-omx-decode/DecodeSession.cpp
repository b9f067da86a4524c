// The decode loop of the decoder tool.
#include "DecodeSession.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <OMX_Audio.h>
#include <OMX_IVCommon.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <qiro/OmxClient.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "MediaSource.h"
#include "OutputWriters.h"

namespace qiro {

namespace {

// Zeroes the structure, then fills in the size, version 1.1 and port index that OMX structures
// carry, before it is passed to getParameter, setParameter or getConfig.
template <typename T>
void initStruct(T *p, OMX_U32 port) {
  std::memset(p, 0, sizeof(*p));
  p->nSize = sizeof(*p);
  p->nVersion.s.nVersionMajor = 1;
  p->nVersion.s.nVersionMinor = 1;
  p->nPortIndex = port;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Hands the stream's parameters to the component before it starts.
void configure(OmxClient &client, const StreamInfo &info, const DecodeOptions &options) {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  client.portDefinition(0, &def);
  if (info.video) {
    def.format.video.nFrameWidth = static_cast<OMX_U32>(info.width);
    def.format.video.nFrameHeight = static_cast<OMX_U32>(info.height);
    // Input buffers large enough for the largest compressed picture.
    long long frame = static_cast<long long>(info.width) * info.height * 2;
    def.nBufferSize = static_cast<OMX_U32>(std::clamp(frame, 2LL << 20, 64LL << 20));
    // A few more buffers than the minimum keep both threads busy.
    def.nBufferCountActual = std::max<OMX_U32>(def.nBufferCountActual, 6);
    client.setParameter(OMX_IndexParamPortDefinition, &def);
    OMX_PARAM_PORTDEFINITIONTYPE outDef;
    client.portDefinition(1, &outDef);
    // At least four output buffers; a larger count the component asks for is kept.
    outDef.nBufferCountActual = std::max<OMX_U32>(outDef.nBufferCountActual, 4);
    client.setParameter(OMX_IndexParamPortDefinition, &outDef);
    if (info.codecId == AV_CODEC_ID_WMV3 || info.codecId == AV_CODEC_ID_VC1) {
      OMX_PARAM_VENDOR_WMVVERSION wmv;
      initStruct(&wmv, 0);
      // VC-1 is version 1 and WMV3 is version 0.
      wmv.nWmvVersion = info.codecId == AV_CODEC_ID_VC1 ? 1 : 0;
      client.setParameter(OMX_IndexParamVendorWmvVersion, &wmv);
    }
    // A negative thread count leaves the component's own default untouched.
    if (options.threads >= 0) {
      OMX_PARAM_VENDOR_DECODERTHREADS threads;
      initStruct(&threads, 0);
      threads.nThreads = static_cast<OMX_U32>(options.threads);
      client.setParameter(OMX_IndexParamVendorDecoderThreads, &threads);
    }
    if (options.allPictures) {
      OMX_PARAM_VENDOR_ALLPICTURES all;
      initStruct(&all, 0);
      all.bEnabled = OMX_TRUE;
      client.setParameter(OMX_IndexParamVendorAllPictures, &all);
    }
  } else {
    def.nBufferSize = 256 << 10;
    client.setParameter(OMX_IndexParamPortDefinition, &def);
    OMX_AUDIO_PARAM_WMATYPE wma;
    initStruct(&wma, 0);
    // The component's current values are read first, so fields not set below keep them.
    client.getParameter(OMX_IndexParamAudioWma, &wma);
    wma.nChannels = static_cast<OMX_U16>(info.channels);
    // A negative bit rate, and below a negative bit depth, are sent as 0.
    wma.nBitRate = static_cast<OMX_U32>(std::max(info.bitRate, 0));
    wma.nSamplingRate = static_cast<OMX_U32>(info.sampleRate);
    wma.nBlockAlign = static_cast<OMX_U16>(info.blockAlign);
    client.setParameter(OMX_IndexParamAudioWma, &wma);
  }
  // What the container says beyond the codec-specific data: some decoders
  // take their sample layout from it.
  OMX_PARAM_VENDOR_BITSPERSAMPLE bits;
  initStruct(&bits, 0);
  bits.nBitsPerSample = static_cast<OMX_U32>(std::max(info.bitsPerSample, 0));
  client.setParameter(OMX_IndexParamVendorBitsPerSample, &bits);
  OMX_PARAM_VENDOR_CODECTAG tag;
  initStruct(&tag, 0);
  tag.nCodecTag = info.codecTag;
  client.setParameter(OMX_IndexParamVendorCodecTag, &tag);
}

// The codec-specific data as a player hands it over: WMV3 expects it behind
// an 8-byte head, in a record of at least 36 bytes.
std::vector<uint8_t> codecConfig(const StreamInfo &info) {
  // Only WMV3 with codec data gets the head; everything else comes back unchanged. For example, 4
  // bytes of WMV3 data become 8 zero bytes plus those 4, that is 12, and are then zero-padded to
  // 36.
  if (info.codecId != AV_CODEC_ID_WMV3 || info.extradata.empty()) return info.extradata;
  std::vector<uint8_t> config(8, 0);
  config.insert(config.end(), info.extradata.begin(), info.extradata.end());
  if (config.size() < 36) config.resize(36, 0);
  return config;
}

}  // namespace

// The order matters: open the source, choose and create the component, configure it, read the
// output format, open the outputs, install the handlers, start, feed codec data and packets, send
// end of stream, wait, gather the counters, destroy the component, trim the audio tail, and close
// the WAV file. An early failure returns with result.error set and whatever was known up to then.
DecodeResult runDecode(const DecodeOptions &options, const FrameObserver &observer) {
  DecodeResult result;
  MediaSource source;
  result.error = source.open(options.input, options.preferAudio);
  if (!result.error.empty()) return result;
  const StreamInfo &info = source.info();
  result.video = info.video;
  result.mediaSeconds = info.durationSeconds;
  // An explicit component name overrides the codec-based choice.
  result.component = options.component.empty() ? componentForCodec(info.codecId, info.video)
                                               : options.component;
  if (result.component.empty()) {
    result.error = "no decoder component for this stream's codec";
    return result;
  }

  android::SoftOMXPlugin loader = options.pluginDir.empty() ? android::SoftOMXPlugin()
                                                           : android::SoftOMXPlugin(options.pluginDir);
  OmxClient client(loader);
  if (client.create(result.component) != OMX_ErrorNone) {
    result.error = "cannot create " + result.component + ": " + loader.lastError();
    return result;
  }
  configure(client, info, options);

  // Output format, refreshed at every port-settings change.
  int width2 = 0, height2 = 0;
  // MJPEG output is full range; the flag is passed on to writePng.
  bool fullRange = info.codecId == AV_CODEC_ID_MJPEG;
  auto refreshFormat = [&] {
    if (info.video) {
      OMX_PARAM_PORTDEFINITIONTYPE def;
      client.portDefinition(1, &def);
      width2 = static_cast<int>(def.format.video.nFrameWidth);
      // The height is rounded up to even (1081 becomes 1082), and the width is left as reported.
      // These padded sizes give the expected buffer size and the PNG layout, while the crop gives
      // the visible size.
      height2 = (static_cast<int>(def.format.video.nFrameHeight) + 1) & ~1;
      OMX_CONFIG_RECTTYPE crop;
      initStruct(&crop, 1);
      // If the crop cannot be read, result.width and height keep their previous values.
      if (client.getConfig(OMX_IndexConfigCommonOutputCrop, &crop) == OMX_ErrorNone) {
        result.width = static_cast<int>(crop.nWidth);
        result.height = static_cast<int>(crop.nHeight);
      }
    } else {
      OMX_AUDIO_PARAM_PCMMODETYPE pcm;
      initStruct(&pcm, 1);
      client.getParameter(OMX_IndexParamAudioPcm, &pcm);
      result.channels = static_cast<int>(pcm.nChannels);
      result.sampleRate = static_cast<int>(pcm.nSamplingRate);
    }
  };
  // Read once before starting, so the output handler has a format even if no port-settings change
  // ever arrives.
  refreshFormat();

  FILE *raw = nullptr;
  WavWriter wav;
  // Only video writes raw data straight to the file; audio output goes through the WAV writer,
  // which is opened on the first output buffer.
  if (!options.output.empty() && info.video) {
    raw = std::fopen(options.output.c_str(), "wb");
    if (raw == nullptr) {
      result.error = "cannot create " + options.output;
      return result;
    }
  }
  // Closes the raw file on every return path; the deleter accepts a null file for audio or when
  // there is no output.
  std::unique_ptr<FILE, int (*)(FILE *)> rawCloser(raw, [](FILE *f) { return f ? std::fclose(f) : 0; });

  bool done = false;
  long long trimmedAtStart = 0;  // sample frames
  Clock::time_point started = Clock::now();
  Clock::time_point lastProgress = started;
  // Only changes on port 1, the output port, matter for the format.
  client.setFormatHandler([&](OMX_U32 port) {
    if (port == 1) refreshFormat();
  });
  client.setOutputHandler([&](const OMX_BUFFERHEADERTYPE &b) {
    // Empty buffers are ignored, as is everything after done is set. The observer is not called
    // for them either.
    if (b.nFilledLen == 0 || done) return;
    const uint8_t *data = b.pBuffer + b.nOffset;
    size_t size = b.nFilledLen;
    if (observer) observer(data, size, b.nTimeStamp);
    if (info.video) {
      // Width times height times 3/2: for example, 1920x1082 gives 3,116,160 bytes. A mismatch is
      // only reported, and the data is still written.
      size_t expected = static_cast<size_t>(width2) * height2 * 3 / 2;
      if (size != expected) {
        std::fprintf(stderr, "qiro-omx-decode: picture of %zu bytes, %zu expected for %dx%d\n",
                     size, expected, width2, height2);
      }
      if (raw != nullptr) std::fwrite(data, 1, size, raw);
      // result.frames is counted before it is increased, so snapshotFrame 0 is the first non-empty
      // output buffer. A short buffer is skipped rather than read past its end.
      if (result.frames == options.snapshotFrame && size >= expected) {
        std::string err = writePng(options.snapshotPath, data, width2, height2,
                                   std::min(result.width, width2), std::min(result.height, height2),
                                   fullRange);
        if (!err.empty()) std::fprintf(stderr, "qiro-omx-decode: %s\n", err.c_str());
      }
    } else {
      // The WAV file takes the format of the first buffer. A later change is only reported, and
      // the data goes on being written in the first format.
      if (!options.output.empty() && !wav.isOpen()) {
        wav.open(options.output, result.channels, result.sampleRate);
      } else if (wav.isOpen() &&
                 (wav.channels() != result.channels || wav.sampleRate() != result.sampleRate)) {
        std::fprintf(stderr, "qiro-omx-decode: the audio format changed in the stream\n");
      }
      // The encoder's start delay goes, as a player trims it.
      size_t frameBytes = static_cast<size_t>(std::max(result.channels, 1)) * 2;
      // The skip is the rest of the start trim, capped at this buffer's frames. For example, with
      // a trim of 1024 and stereo buffers of 4096 bytes, the first buffer is dropped whole (1024
      // frames), and the next has 0 left to skip.
      long long skip = std::min(source.trim().start - trimmedAtStart,
                                static_cast<long long>(size / frameBytes));
      if (skip > 0) {
        trimmedAtStart += skip;
        data += skip * frameBytes;
        size -= skip * frameBytes;
      }
      wav.write(data, size);
      // Samples and bytes are counted after the trim, but a buffer trimmed away entirely still
      // counts as a frame.
      result.samples += static_cast<long long>(size / frameBytes);
    }
    result.bytes += static_cast<long long>(size);
    ++result.frames;
    // A negative maxFrames means no limit. Reaching the limit stops the feeding loop and makes
    // later output be ignored.
    if (options.maxFrames >= 0 && result.frames >= options.maxFrames) done = true;
    // The progress line is refreshed at most every quarter second; the \r rewrites it in place.
    if (options.progress && secondsSince(lastProgress) > 0.25) {
      lastProgress = Clock::now();
      std::fprintf(stderr, "\r%lld %s  %.1f s", result.frames, info.video ? "frames" : "buffers",
                   secondsSince(started));
    }
  });

  OMX_ERRORTYPE err = client.start();
  if (err != OMX_ErrorNone) {
    result.error = "the component did not start";
    client.destroy();  // before the writers the output handler uses go away
    return result;
  }
  // Returns false when no input buffer is available or queueing fails, which ends feeding. An
  // oversized packet is still queued, with size 0 and its flags and time, so the buffer goes back
  // to the component.
  auto feed = [&](const uint8_t *data, size_t size, OMX_U32 flags, int64_t timeUs) {
    OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
    if (in == nullptr) return false;
    if (size > in->nAllocLen) {
      std::fprintf(stderr, "qiro-omx-decode: packet of %zu bytes skipped (buffers hold %lu)\n",
                   size, static_cast<unsigned long>(in->nAllocLen));
      size = 0;
    }
    return client.queueInput(in, data, size, flags, timeUs) == OMX_ErrorNone;
  };
  std::vector<uint8_t> config = codecConfig(info);
  // Codec data goes in first, in its own buffer marked as codec config; when there is none,
  // feeding starts with the packets.
  bool fed = config.empty() || feed(config.data(), config.size(), OMX_BUFFERFLAG_CODECCONFIG, 0);
  Packet packet;
  // The loop ends on a feed failure, on reaching maxFrames, or at the end of the source.
  while (fed && !done && source.next(&packet)) {
    OMX_U32 flags = packet.key ? OMX_BUFFERFLAG_SYNCFRAME : 0;
    if (!feed(packet.data.data(), packet.data.size(), flags, packet.timeUs)) fed = false;
  }
  if (!client.hasError()) {
    // End of stream is sent after any kind of stop unless the component has reported an error. It
    // carries the time of the last packet read, and its own feed result is not checked.
    feed(nullptr, 0, OMX_BUFFERFLAG_EOS, packet.timeUs);
    // The wait's failure is recorded only when no component error explains it.
    if (client.waitForEndOfStream() != OMX_ErrorNone && !client.hasError()) {
      result.error = "no end of stream from the component";
    }
  }
  result.seconds = secondsSince(started);
  if (options.progress) std::fprintf(stderr, "\n");
  result.errorEvents = static_cast<int>(client.errors().size());
  result.reconfigurations = client.reconfigurations();
  // This generic message is used only when no more specific error has been set.
  if (client.hasError() && result.error.empty()) {
    result.error = "the component reported an error";
  }
  // As on the failed start, the component is destroyed before the WAV writer that the output
  // handler uses is closed or trimmed.
  client.destroy();
  // The tail is trimmed only for audio that ran to the end without error. A run stopped by
  // maxFrames did not reach the padding.
  if (!info.video && result.error.empty() && !done) {
    // And so does the end padding.
    long long cut = std::min(source.trim().end, result.samples);
    long long bytes = cut * std::max(result.channels, 1) * 2;
    wav.dropTail(static_cast<uint64_t>(bytes));
    result.samples -= cut;
    result.bytes -= bytes;
  }
  wav.close();
  return result;
}

}  // namespace qiro
