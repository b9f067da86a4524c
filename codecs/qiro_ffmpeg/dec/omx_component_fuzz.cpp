// Fuzz target: one decoder component driven through its OpenMAX IL
// interface by a hostile client, with the component made by the platform's
// plug-in loader as a player makes it. The client is hostile where a client
// can be: parameter and configuration structures whose nSize, nVersion and
// port index are fuzzed (each in a buffer of exactly the size it claims);
// port 1 disabled before the start; buffers of sizes it chooses, its own or
// the component's; input buffers with fuzzed bytes, flags (codec
// configuration in mid-stream, pictures split with or without the end of
// frame) and time stamps; commands of any value in any state, port indices
// out of range; output buffers held back or a format change ignored.
//
// Beyond crashes it checks the component's promises to any client: every
// buffer handed over comes back exactly once, none stays with the
// component once it is in Idle, and every command it accepts completes or
// fails with an error event.
//
// One component of each kind is kept across inputs and brought back to
// Loaded, with its initial port definitions, through the state changes at
// the end of each input: creating one costs more than most inputs. One input
// in eight frees it at its end, so that freeing a component that a client
// drove is fuzzed too, and the next input of that kind makes a fresh one.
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
#include <utility>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <chrono>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <media/stagefright/omx/QiroOMXExtensions.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>

#include "omx_c_client.h"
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
constexpr int kInputWaitMs = 300;

android::SoftOMXPlugin *g_loader = nullptr;

// One parameter or configuration call with a structure the input makes.
void ParameterCall(OMX_COMPONENTTYPE *h, FuzzInput &in) {
  const uint8_t how = in.U8();
  // Any 32-bit value, as a C client may pass.
  const OMX_U32 index =
      (how & 0x80) ? in.U32() : static_cast<OMX_U32>(kIndices[in.Range(0, std::size(kIndices) - 1)]);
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
  omx_c_parameter_call(h, how & 3, index, params.data());
}

template <typename T>
void InitParams(T *params) {
  std::memset(params, 0, sizeof *params);
  params->nSize = sizeof *params;
  params->nVersion.nVersion = 0x00000101;
}

OMX_ERRORTYPE PortDefinition(OMX_COMPONENTTYPE *h, OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE *def) {
  InitParams(def);
  def->nPortIndex = port;
  return OMX_GetParameter(h, OMX_IndexParamPortDefinition, def);
}

// Whether the ports, as the parameters left them, ask for a sane amount of
// buffer memory.
bool PortsFit(OMX_COMPONENTTYPE *h) {
  for (OMX_U32 port = 0; port < 2; ++port) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (PortDefinition(h, port, &def) != OMX_ErrorNone) return false;
    // Each bounded first: OMX_U32 may be 64 bits wide, and the product wrap.
    if (def.nBufferSize > kMaxPortBytes || def.nBufferCountActual > kMaxPortBytes ||
        static_cast<uint64_t>(def.nBufferCountActual) * def.nBufferSize > kMaxPortBytes)
      return false;
  }
  return true;
}

[[noreturn]] void Broken(const char *component, const char *what, uint64_t a = 0, uint64_t b = 0) {
  std::fprintf(stderr, "%s: %s (%llu, %llu)\n", component, what, static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
  std::abort();
}

// A component and what its client knows of it: the buffers it allocated and
// who holds each, the callbacks that arrived and are not handled yet.
class HostileClient {
 public:
  explicit HostileClient(const char *name) : name_(name) {
    callbacks_.EventHandler = &OnEvent;
    callbacks_.EmptyBufferDone = &OnEmptyDone;
    callbacks_.FillBufferDone = &OnFillDone;
    if (g_loader->makeComponentInstance(name, &callbacks_, this, &h_) != OMX_ErrorNone || h_ == nullptr)
      Broken(name, "cannot be made");
    for (OMX_U32 port = 0; port < 2; ++port)
      if (PortDefinition(h_, port, &initial_[port]) != OMX_ErrorNone) Broken(name, "has no port", port);
  }
  // Frees the component in whatever state it is: it frees the buffers the
  // client did not; the client's own memory goes after it.
  ~HostileClient() {
    h_->ComponentDeInit(h_);
    g_loader->destroyComponentInstance(h_);
  }
  HostileClient(const HostileClient &) = delete;
  HostileClient &operator=(const HostileClient &) = delete;

  OMX_COMPONENTTYPE *handle() const { return h_; }
  // The component went Invalid, or the client could not do its part for a
  // command (buffers it would not allocate): it is freed at the end.
  bool broken() const { return invalid_ || gave_up_; }

  // Sends a command; when the component accepts it, does what a client
  // must for it to complete (allocating or freeing buffers) and waits for
  // its completion or an error event. Returns what SendCommand returned.
  OMX_ERRORTYPE Command(OMX_U32 cmd, OMX_U32 param, uint32_t extra_size) {
    Pump(0);
    pending_cmd_ = cmd;
    const OMX_STATETYPE before = State();
    const size_t answers_before = answers_;
    const OMX_ERRORTYPE err = omx_c_send_command(h_, cmd, param);
    if (err != OMX_ErrorNone) return err;
    in_command_ = true;
    // An accepted command on every port answers once per port.
    const size_t expected = (cmd == OMX_CommandFlush || cmd == OMX_CommandPortEnable ||
                             cmd == OMX_CommandPortDisable) && param == OMX_ALL ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (answers_ - answers_before < expected && !broken()) {
      Cooperate(cmd, param, extra_size);
      if (std::chrono::steady_clock::now() > deadline) Broken(name_, "a command never completed", cmd, param);
      Pump(2);
    }
    in_command_ = false;
    // The state first: an error event of the stream may have ended the wait
    // before the move's own completion, and the component sets Idle only
    // after its buffers went back, so the callbacks handled after seeing
    // Idle include every return. A move from Executing or Pause to Idle
    // returns every buffer; one handed over in Idle waits there for
    // Executing, and a second Idle is only refused.
    const OMX_STATETYPE after = State();
    Pump(0);
    if (cmd == OMX_CommandStateSet && param == OMX_StateIdle && after == OMX_StateIdle &&
        (before == OMX_StateExecuting || before == OMX_StatePause))
      for (const auto &b : buffers_)
        if (b.at_component) Broken(name_, "holds a buffer in Idle", b.port);
    return err;
  }

  OMX_STATETYPE State() const {
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_GetState(h_, &state);
    return state;
  }

  // A free buffer of the client on `port`, waiting for one; null when none
  // comes back in time.
  OMX_BUFFERHEADERTYPE *Free(OMX_U32 port, int wait_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      Pump(0);
      for (auto &b : buffers_)
        if (b.port == port && !b.at_component) return b.header;
      // A component that reported an error may keep its buffers, and one
      // that is not executing keeps them.
      if (broken() || stream_error_ || State() != OMX_StateExecuting || std::chrono::steady_clock::now() > deadline)
        return nullptr;
      Pump(2);
    }
  }

  OMX_ERRORTYPE Empty(OMX_BUFFERHEADERTYPE *header, const std::vector<uint8_t> &bytes, OMX_U32 flags,
                      OMX_TICKS time) {
    Slot &b = SlotOf(header);
    if (!bytes.empty()) std::memcpy(header->pBuffer, bytes.data(), bytes.size());
    header->nOffset = 0;
    header->nFilledLen = static_cast<OMX_U32>(bytes.size());
    header->nFlags = flags;
    header->nTimeStamp = time;
    return HandOver(b, OMX_EmptyThisBuffer(h_, header));
  }

  // Hands every output buffer the client holds to the component, as a
  // player does, unless it holds them back.
  void FillAll() {
    Pump(0);
    for (auto &b : buffers_)
      if (b.port == 1 && !b.at_component) {
        b.header->nFilledLen = 0;
        if (HandOver(b, OMX_FillThisBuffer(h_, b.header)) != OMX_ErrorNone) return;
      }
  }

  // Handles the callbacks that arrived, waiting up to `wait_ms` for one.
  void Pump(int wait_ms) {
    std::deque<Message> batch;
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (messages_.empty() && wait_ms > 0) cond_.wait_for(lock, std::chrono::milliseconds(wait_ms));
      batch.swap(messages_);
    }
    for (const Message &m : batch) {
      if (m.header != nullptr) {
        Slot *b = Find(m.header);
        if (b == nullptr) Broken(name_, "returned a buffer it was never given");
        if (!b->at_component) Broken(name_, "returned a buffer twice", b->port);
        if (b->port != (m.output ? 1u : 0u)) Broken(name_, "returned a buffer on the wrong side", b->port);
        b->at_component = false;
        if (m.output && (b->header->nFlags & OMX_BUFFERFLAG_EOS)) saw_eos_ = true;
      } else if (m.event == OMX_EventError && !in_command_) {
        stream_error_ = true;
        if (static_cast<OMX_ERRORTYPE>(m.data1) == OMX_ErrorInvalidState) invalid_ = true;
      } else if ((m.event == OMX_EventCmdComplete && m.data1 == pending_cmd_) || m.event == OMX_EventError) {
        ++answers_;
        if (m.event == OMX_EventError && static_cast<OMX_ERRORTYPE>(m.data1) == OMX_ErrorInvalidState)
          invalid_ = true;
      } else if (m.event == OMX_EventPortSettingsChanged) {
        settings_changed_ = true;
      }
    }
  }

  bool TakeSettingsChange() { return std::exchange(settings_changed_, false); }
  bool SettingsChangePending() const { return settings_changed_; }
  size_t OutputsAtComponent() const {
    size_t n = 0;
    for (const auto &b : buffers_) n += b.port == 1 && b.at_component;
    return n;
  }
  bool saw_eos() const { return saw_eos_; }
  bool stream_error() const { return stream_error_; }
  // Forgets what the last input's stream saw.
  void BeginInput() {
    saw_eos_ = false;
    stream_error_ = false;
    settings_changed_ = false;
  }

  // Back to Loaded with the initial port definitions, both ports enabled.
  bool Reset() {
    const OMX_STATETYPE state = State();
    if (state == OMX_StateExecuting || state == OMX_StatePause) Command(OMX_CommandStateSet, OMX_StateIdle, 0);
    if (State() == OMX_StateIdle) Command(OMX_CommandStateSet, OMX_StateLoaded, 0);
    if (broken() || State() != OMX_StateLoaded || !buffers_.empty()) return false;
    Command(OMX_CommandPortEnable, OMX_ALL, 0);
    for (OMX_U32 port = 0; port < 2; ++port) {
      OMX_PARAM_PORTDEFINITIONTYPE def = initial_[port];
      OMX_SetParameter(h_, OMX_IndexParamPortDefinition, &def);
    }
    Pump(0);
    return !broken();
  }

  // Allocates the missing buffers of an enabled port: of the size the
  // component asks for plus `extra_size`, by the component or by the client;
  // a size below what it asks must be refused.
  void Populate(OMX_U32 port, uint32_t extra_size) {
    OMX_PARAM_PORTDEFINITIONTYPE def;
    if (PortDefinition(h_, port, &def) != OMX_ErrorNone || !def.bEnabled) return;
    // Parameters set while the port was disabled may ask for any memory.
    if (def.nBufferSize > kMaxPortBytes || def.nBufferCountActual > kMaxPortBytes ||
        static_cast<uint64_t>(def.nBufferCountActual) * (def.nBufferSize + extra_size / 2) > kMaxPortBytes) {
      gave_up_ = true;
      return;
    }
    size_t have = 0;
    for (const auto &b : buffers_) have += b.port == port;
    for (; have < def.nBufferCountActual; ++have) {
      OMX_BUFFERHEADERTYPE *header = nullptr;
      if (def.nBufferSize > 0 && extra_size & 1) {
        std::vector<uint8_t> small(def.nBufferSize - 1);
        if (OMX_UseBuffer(h_, &header, port, this, def.nBufferSize - 1, small.data()) == OMX_ErrorNone)
          Broken(name_, "took a buffer smaller than its port's", port, def.nBufferSize - 1);
      }
      const OMX_U32 size = def.nBufferSize + extra_size / 2;
      std::unique_ptr<uint8_t[]> memory;
      OMX_ERRORTYPE err;
      if (extra_size & 2) {
        memory.reset(new uint8_t[size > 0 ? size : 1]);
        err = OMX_UseBuffer(h_, &header, port, this, size, memory.get());
      } else {
        err = OMX_AllocateBuffer(h_, &header, port, this, size);
      }
      if (err != OMX_ErrorNone) {
        gave_up_ = true;
        return;
      }
      buffers_.push_back(Slot{header, port, false, std::move(memory)});
    }
  }

 private:
  struct Message {
    OMX_EVENTTYPE event;
    OMX_U32 data1, data2;
    OMX_BUFFERHEADERTYPE *header;  // a buffer that came back, or null for an event
    bool output;
  };
  struct Slot {
    OMX_BUFFERHEADERTYPE *header;
    OMX_U32 port;
    bool at_component;
    std::unique_ptr<uint8_t[]> memory;  // the client's own, for OMX_UseBuffer
  };

  // What a client does for a command to complete: buffers for a port or a
  // state that needs them, the buffers it holds freed for one that drops them.
  void Cooperate(OMX_U32 cmd, OMX_U32 param, uint32_t extra_size) {
    Pump(0);
    const OMX_STATETYPE state = State();
    const bool all = param == OMX_ALL;
    if (cmd == OMX_CommandStateSet && param == OMX_StateIdle &&
        (state == OMX_StateLoaded || state == OMX_StateWaitForResources)) {
      Populate(0, extra_size);
      Populate(1, extra_size);
    } else if (cmd == OMX_CommandStateSet && param == OMX_StateLoaded && state == OMX_StateIdle) {
      FreeHeld(0);
      FreeHeld(1);
    } else if (cmd == OMX_CommandPortEnable && state != OMX_StateLoaded) {
      if (all || param == 0) Populate(0, extra_size);
      if (all || param == 1) Populate(1, extra_size);
    } else if (cmd == OMX_CommandPortDisable) {
      if (all || param == 0) FreeHeld(0);
      if (all || param == 1) FreeHeld(1);
    }
  }

  void FreeHeld(OMX_U32 port) {
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      if (it->port == port && !it->at_component) {
        if (OMX_FreeBuffer(h_, port, it->header) != OMX_ErrorNone) Broken(name_, "refused to free a buffer", port);
        it = buffers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  OMX_ERRORTYPE HandOver(Slot &b, OMX_ERRORTYPE err) {
    // Marked before the call would race with the callback: the mark is set
    // here, and the callback is only handled by Pump on this thread.
    if (err == OMX_ErrorNone) b.at_component = true;
    return err;
  }

  Slot *Find(OMX_BUFFERHEADERTYPE *header) {
    for (auto &b : buffers_)
      if (b.header == header) return &b;
    return nullptr;
  }
  Slot &SlotOf(OMX_BUFFERHEADERTYPE *header) {
    Slot *b = Find(header);
    if (b == nullptr) std::abort();
    return *b;
  }

  void Post(const Message &m) {
    std::lock_guard<std::mutex> lock(lock_);
    messages_.push_back(m);
    cond_.notify_all();
  }
  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR self, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2,
                               OMX_PTR) {
    static_cast<HostileClient *>(self)->Post(Message{event, data1, data2, nullptr, false});
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *header) {
    static_cast<HostileClient *>(self)->Post(Message{OMX_EventMax, 0, 0, header, false});
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR self, OMX_BUFFERHEADERTYPE *header) {
    static_cast<HostileClient *>(self)->Post(Message{OMX_EventMax, 0, 0, header, true});
    return OMX_ErrorNone;
  }

  const char *name_;
  OMX_CALLBACKTYPE callbacks_{};
  OMX_COMPONENTTYPE *h_ = nullptr;
  OMX_PARAM_PORTDEFINITIONTYPE initial_[2];
  std::vector<Slot> buffers_;
  std::mutex lock_;
  std::condition_variable cond_;
  std::deque<Message> messages_;
  size_t answers_ = 0;
  OMX_U32 pending_cmd_ = OMX_CommandMax;
  bool in_command_ = false;
  bool invalid_ = false;
  bool gave_up_ = false;
  bool stream_error_ = false;  // an error event outside a command
  bool settings_changed_ = false;
  bool saw_eos_ = false;
};

// What the client does besides queueing input, picked by one byte.
struct Behaviour {
  bool port1_disabled;    // disables port 1 before the start
  bool holds_output;      // never hands output buffers back
  bool ignores_format;    // leaves a format change unanswered
  bool frees_component;   // frees the component at the end of the input
  uint32_t extra_size;    // bytes above the port's buffer size; low bits pick how buffers are made
};

Behaviour BehaviourOf(uint8_t bits, FuzzInput &in) {
  // 0: as a player behaves, so that inputs without the bits drive a stream.
  if (bits == 0) return Behaviour{};
  return Behaviour{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0,
                   (bits & 16) ? in.Range(0, 8192) : 0};
}

// Any command, mostly those the component knows, with the parameters they
// take and some they do not.
void HostileCommand(HostileClient &client, FuzzInput &in, uint32_t extra_size) {
  const uint8_t how = in.U8();
  OMX_U32 cmd = how & 7;  // 0-3 the commands, 4 mark buffer, 5-7 none
  if (cmd > OMX_CommandMarkBuffer) cmd = (how & 0x80) ? in.U32() : OMX_CommandMax + cmd;
  const OMX_U32 params[] = {0, 1, 2, OMX_ALL, OMX_StateLoaded, OMX_StateIdle, OMX_StateExecuting, OMX_StatePause,
                            OMX_StateWaitForResources, OMX_StateInvalid, OMX_StateMax, in.U32()};
  const OMX_U32 param = params[in.Range(0, std::size(params) - 1)];
  client.Command(cmd, param, extra_size);
}

// A format change answered as a player answers it: port 1 disabled, its
// buffers freed, and enabled again with buffers of the new size.
void Reconfigure(HostileClient &client, uint32_t extra_size) {
  if (client.Command(OMX_CommandPortDisable, 1, extra_size) == OMX_ErrorNone)
    client.Command(OMX_CommandPortEnable, 1, extra_size);
}

// A free input buffer, waiting only while the component can give one back:
// while it holds output buffers to decode into and no format change waits
// for the client. Null when none comes.
OMX_BUFFERHEADERTYPE *NextInput(HostileClient &client, const Behaviour &b) {
  // A buffer of a few KiB takes milliseconds to decode: a component that
  // keeps all its input longer is waiting for something the client does not
  // give (output buffers it hands back at once, a port it left disabled).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInputWaitMs);
  for (;;) {
    if (OMX_BUFFERHEADERTYPE *buffer = client.Free(0, 20)) return buffer;
    if (!b.holds_output) client.FillAll();
    if (!b.ignores_format && client.TakeSettingsChange()) Reconfigure(client, b.extra_size);
    if (client.OutputsAtComponent() == 0 || client.SettingsChangePending() ||
        std::chrono::steady_clock::now() > deadline)
      return client.Free(0, 0);
  }
}

void Stream(HostileClient &client, const Behaviour &b, FuzzInput &in) {
  for (uint32_t n = in.Range(0, 12); n > 0 && !client.broken(); --n) {
    if (!b.holds_output) client.FillAll();
    if (!b.ignores_format && client.TakeSettingsChange()) Reconfigure(client, b.extra_size);
    const uint8_t what = in.U8();
    if (what >= 0xF0) {
      client.Command(OMX_CommandFlush, what & 1 ? 1 : (what & 2 ? OMX_ALL : 0), b.extra_size);
      continue;
    }
    if (what >= 0xE0) {
      ParameterCall(client.handle(), in);
      continue;
    }
    if (what >= 0xD0) {
      HostileCommand(client, in, b.extra_size);
      continue;
    }
    OMX_BUFFERHEADERTYPE *buffer = NextInput(client, b);
    if (buffer == nullptr) return;
    // Codec configuration and end of frame in any combination, or any flags.
    OMX_U32 flags = (what & 0x40) ? in.U32() : kFlags[what & 3];
    if ((what & 0x10) && !(what & 0x40)) flags |= OMX_BUFFERFLAG_ENDOFFRAME;
    const OMX_TICKS time = (what & 0x20) ? static_cast<OMX_TICKS>(static_cast<uint64_t>(in.U32()) << 32 | in.U32())
                                         : static_cast<OMX_TICKS>(in.U16()) * 1000;
    const std::vector<uint8_t> bytes = in.Bytes(in.Range(0, 4096) % (buffer->nAllocLen + 1));
    client.Empty(buffer, bytes, flags, time);
  }
  if (client.broken() || client.State() != OMX_StateExecuting) return;
  if (OMX_BUFFERHEADERTYPE *last = NextInput(client, b); last != nullptr &&
      client.Empty(last, {}, OMX_BUFFERFLAG_EOS, 0) == OMX_ErrorNone && !b.holds_output && !b.ignores_format) {
    // The stream's end comes out, unless the output stalled on a format
    // change the client answered with a port it could not fill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (!client.saw_eos() && !client.broken() && !client.stream_error() && std::chrono::steady_clock::now() < deadline) {
      client.FillAll();
      if (client.TakeSettingsChange()) Reconfigure(client, b.extra_size);
      if (client.OutputsAtComponent() == 0) break;
      client.Pump(2);
    }
  }
}

std::map<size_t, std::unique_ptr<HostileClient>> g_clients;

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
  // The component, and in the byte's high part how the client behaves
  // (0, as a player, for every byte below the number of components).
  const uint8_t pick = in.U8();
  const size_t kind = pick % std::size(kComponents);
  std::unique_ptr<HostileClient> &slot = g_clients[kind];
  if (slot == nullptr) slot = std::make_unique<HostileClient>(kComponents[kind]);
  HostileClient &client = *slot;
  const Behaviour b = BehaviourOf(static_cast<uint8_t>(pick / std::size(kComponents)), in);
  client.BeginInput();
  for (uint32_t n = in.Range(0, 6); n > 0; --n) ParameterCall(client.handle(), in);
  if (b.port1_disabled) client.Command(OMX_CommandPortDisable, 1, b.extra_size);
  if (PortsFit(client.handle()) && client.Command(OMX_CommandStateSet, OMX_StateIdle, b.extra_size) == OMX_ErrorNone &&
      client.State() == OMX_StateIdle &&
      client.Command(OMX_CommandStateSet, OMX_StateExecuting, b.extra_size) == OMX_ErrorNone &&
      client.State() == OMX_StateExecuting)
    Stream(client, b, in);
  if (!client.Reset() || b.frees_component) slot.reset();
  return 0;
}
