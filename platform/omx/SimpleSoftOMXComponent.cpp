// OpenMAX IL state machine, port commands and buffer queues of a software
// component. Client calls that change ownership or state are checked on the
// caller's thread and carried out, in order, on the component's thread.
#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include <OMX_Audio.h>
#include <OMX_Video.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>

#include <cstring>
#include <new>

namespace android {

using Guard = std::lock_guard<std::recursive_mutex>;
using OwnershipGuard = std::lock_guard<std::mutex>;

// The component thread starts here and runs threadLoop until prepareForDestruction queues QUIT.
// The lambda captures this, so the thread has to be joined before the object's members go away,
// which the destructor does first.
SimpleSoftOMXComponent::SimpleSoftOMXComponent(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                               OMX_PTR appData, OMX_COMPONENTTYPE **component)
    : SoftOMXComponent(name, callbacks, appData, component) {
  mThread = std::thread([this] { threadLoop(); });
}

// Stops and joins the component thread before the buffers are freed, so no message is handled
// while the lists below are torn down.
SimpleSoftOMXComponent::~SimpleSoftOMXComponent() {
  prepareForDestruction();
  // Buffers the client never freed.
  for (PortInfo &port : mPorts) {
    for (BufferInfo &info : port.mBuffers) {
      // Only data made by allocateBuffer belongs to the component; memory passed in through
      // useBuffer stays the client's and is not deleted here.
      if (info.mAllocatedByUs) delete[] info.mData;
      delete info.mHeader;
    }
    port.mBuffers.clear();
    port.mQueue.clear();
  }
}

// Only the first call acts. It sets mStopped and queues QUIT behind any messages already waiting,
// so those are still handled before the loop returns. Later calls, and any post after this one, do
// nothing.
void SimpleSoftOMXComponent::prepareForDestruction() {
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mStopped) return;
    mStopped = true;
    mMessages.push_back(Message{Message::QUIT, OMX_CommandMax, 0, nullptr, 0, false});
  }
  // Wakes threadLoop outside the queue lock, so the woken thread can take the lock at once.
  mQueueCond.notify_all();
  // The thread cannot wait for itself; it ends when it is back in its loop.
  if (mThread.joinable() && !isComponentThread()) mThread.join();
}

// Lets ComponentDeInitWrapper and prepareForDestruction tell whether they run on the component's
// own thread.
bool SimpleSoftOMXComponent::isComponentThread() const {
  return std::this_thread::get_id() == mThread.get_id();
}

// Once mStopped is set, messages are dropped without notice. That keeps QUIT last in the queue.
void SimpleSoftOMXComponent::post(const Message &msg) {
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mStopped) return;
    mMessages.push_back(msg);
  }
  mQueueCond.notify_all();
}

// The single consumer of mMessages. Messages are handled one at a time in FIFO order, so commands
// and buffer hand-offs take effect in the order the client made them.
void SimpleSoftOMXComponent::threadLoop() {
  for (;;) {
    Message msg;
    {
      std::unique_lock<std::mutex> lock(mQueueLock);
      // Waiting on a predicate means a notify that came before the wait, or a spurious wakeup,
      // loses no message.
      mQueueCond.wait(lock, [this] { return !mMessages.empty(); });
      msg = mMessages.front();
      mMessages.pop_front();
    }
    // Returns without handling anything after QUIT. Because post refuses new messages once
    // stopped, nothing is left behind.
    if (msg.kind == Message::QUIT) return;
    onMessage(msg);
  }
}

// --- ports ------------------------------------------------------------------

void SimpleSoftOMXComponent::addPort(const OMX_PARAM_PORTDEFINITIONTYPE &def) {
  // Ports are numbered by the order they are added. Any nPortIndex in def is replaced by the
  // port's position in mPorts, and bPopulated starts out false. The starting nBufferSize becomes
  // the lower bound that internalSetParameter enforces.
  Guard guard(callLock());
  PortInfo port;
  port.mDef = def;
  port.mDef.nPortIndex = static_cast<OMX_U32>(mPorts.size());
  port.mDef.bPopulated = OMX_FALSE;
  port.mMinBufferSize = def.nBufferSize;
  mPorts.push_back(std::move(port));
}

std::list<SimpleSoftOMXComponent::BufferInfo *> &SimpleSoftOMXComponent::getPortQueue(
    OMX_U32 portIndex) {
  // at() throws std::out_of_range for a bad index, where editPortInfo returns nullptr instead.
  return mPorts.at(portIndex).mQueue;
}

SimpleSoftOMXComponent::PortInfo *SimpleSoftOMXComponent::editPortInfo(OMX_U32 portIndex) {
  return portIndex < mPorts.size() ? &mPorts[portIndex] : nullptr;
}

bool SimpleSoftOMXComponent::isPopulated(const PortInfo &port) const {
  // The port needs at least nBufferCountActual buffers and never fewer than one. For example, with
  // an actual count of 4, three buffers give false and four give true. With a count of 0 the port
  // still needs one buffer.
  return port.mBuffers.size() >= port.mDef.nBufferCountActual && !port.mBuffers.empty();
}

// Matches by header address. A non-zero id must also match, so a message about a buffer that was
// freed is ignored even if a new header lands at the same address. An id of 0 matches any buffer
// with that header.
SimpleSoftOMXComponent::BufferInfo *SimpleSoftOMXComponent::findBuffer(
    OMX_U32 portIndex, const OMX_BUFFERHEADERTYPE *header, uint64_t id) {
  if (portIndex >= mPorts.size()) return nullptr;
  for (BufferInfo &info : mPorts[portIndex].mBuffers) {
    if (info.mHeader == header && (id == 0 || info.mId == id)) return &info;
  }
  return nullptr;
}

// Searches every port for the header. It returns mPorts.size() when none owns it, and callers
// treat that as "not ours".
OMX_U32 SimpleSoftOMXComponent::portOfBuffer(const OMX_BUFFERHEADERTYPE *header) const {
  for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
    for (const BufferInfo &info : mPorts[i].mBuffers) {
      if (info.mHeader == header) return i;
    }
  }
  return static_cast<OMX_U32>(mPorts.size());
}

// --- parameters -------------------------------------------------------------

size_t SimpleSoftOMXComponent::minimumParamSize(OMX_INDEXTYPE index) {
  // Returns the smallest nSize the structure for index may have. A result of 0 means no size is
  // known here: checkParamHeader then passes the structure on unchecked, and the internal handlers
  // answer OMX_ErrorUnsupportedIndex for any index they do not handle.
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamPortDefinition: return sizeof(OMX_PARAM_PORTDEFINITIONTYPE);
    case OMX_IndexParamVideoPortFormat: return sizeof(OMX_VIDEO_PARAM_PORTFORMATTYPE);
    case OMX_IndexParamVideoProfileLevelQuerySupported:
    case OMX_IndexParamVideoProfileLevelCurrent: return sizeof(OMX_VIDEO_PARAM_PROFILELEVELTYPE);
    case OMX_IndexParamAudioPortFormat: return sizeof(OMX_AUDIO_PARAM_PORTFORMATTYPE);
    case OMX_IndexParamAudioPcm: return sizeof(OMX_AUDIO_PARAM_PCMMODETYPE);
    case OMX_IndexParamAudioWma: return sizeof(OMX_AUDIO_PARAM_WMATYPE);
    case OMX_IndexParamAudioAac: return sizeof(OMX_AUDIO_PARAM_AACPROFILETYPE);
    case OMX_IndexParamAudioMp3: return sizeof(OMX_AUDIO_PARAM_MP3TYPE);
    case OMX_IndexParamAudioAmr: return sizeof(OMX_AUDIO_PARAM_AMRTYPE);
    case OMX_IndexParamAudioRa: return sizeof(OMX_AUDIO_PARAM_RATYPE);
    case OMX_IndexParamStandardComponentRole: return sizeof(OMX_PARAM_COMPONENTROLETYPE);
    case OMX_IndexParamAudioInit:
    case OMX_IndexParamVideoInit:
    case OMX_IndexParamImageInit:
    case OMX_IndexParamOtherInit: return sizeof(OMX_PORT_PARAM_TYPE);
    case OMX_IndexConfigCommonOutputCrop: return sizeof(OMX_CONFIG_RECTTYPE);
    // The vendor indices are cast because they are not enumerators of OMX_INDEXTYPE.
    case static_cast<OMX_U32>(OMX_IndexParamVendorBitsPerSample):
      return sizeof(OMX_PARAM_VENDOR_BITSPERSAMPLE);
    case static_cast<OMX_U32>(OMX_IndexParamVendorWmvVersion):
      return sizeof(OMX_PARAM_VENDOR_WMVVERSION);
    case static_cast<OMX_U32>(OMX_IndexParamVendorCodecTag):
      return sizeof(OMX_PARAM_VENDOR_CODECTAG);
    case static_cast<OMX_U32>(OMX_IndexParamVendorDecoderThreads):
      return sizeof(OMX_PARAM_VENDOR_DECODERTHREADS);
    case static_cast<OMX_U32>(OMX_IndexParamVendorAllPictures):
      return sizeof(OMX_PARAM_VENDOR_ALLPICTURES);
    default: return 0;
  }
}

// Requires a non-null params; the function-table wrappers refuse null before they get here.
OMX_ERRORTYPE SimpleSoftOMXComponent::checkParamHeader(OMX_INDEXTYPE index, const void *params) {
  size_t need = minimumParamSize(index);
  if (need == 0) return OMX_ErrorNone;
  OMX_U32 nSize;
  // memcpy reads the field without assuming the client's pointer is aligned.
  std::memcpy(&nSize, params, sizeof(nSize));
  if (nSize < need) return OMX_ErrorBadParameter;
  // Every structure with a known size starts with nSize and nVersion.
  OMX_VERSIONTYPE version;
  std::memcpy(&version, static_cast<const char *>(params) + sizeof(OMX_U32), sizeof(version));
  // Only the major version is checked. For example, 1.0 and 1.1 both pass, while 2.x is refused.
  if (version.s.nVersionMajor != 1) return OMX_ErrorVersionMismatch;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::getParameter(OMX_INDEXTYPE index, OMX_PTR params) {
  Guard guard(callLock());
  // The header check runs before any handler casts params to its structure type.
  OMX_ERRORTYPE err = checkParamHeader(index, params);
  return err != OMX_ErrorNone ? err : internalGetParameter(index, params);
}

OMX_ERRORTYPE SimpleSoftOMXComponent::setParameter(OMX_INDEXTYPE index, const OMX_PTR params) {
  Guard guard(callLock());
  OMX_ERRORTYPE err = checkParamHeader(index, params);
  return err != OMX_ErrorNone ? err : internalSetParameter(index, params);
}

OMX_ERRORTYPE SimpleSoftOMXComponent::getConfig(OMX_INDEXTYPE index, OMX_PTR params) {
  Guard guard(callLock());
  OMX_ERRORTYPE err = checkParamHeader(index, params);
  // After a valid header every config index is refused, since no config handler exists at this
  // level.
  return err != OMX_ErrorNone ? err : OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::setConfig(OMX_INDEXTYPE index, const OMX_PTR params) {
  Guard guard(callLock());
  OMX_ERRORTYPE err = checkParamHeader(index, params);
  return err != OMX_ErrorNone ? err : OMX_ErrorUnsupportedIndex;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamPortDefinition: {
      auto *def = static_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(params);
      if (def->nPortIndex >= mPorts.size()) return OMX_ErrorBadPortIndex;
      *def = mPorts[def->nPortIndex].mDef;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioInit: return describePorts(OMX_PortDomainAudio, params);
    case OMX_IndexParamVideoInit: return describePorts(OMX_PortDomainVideo, params);
    case OMX_IndexParamImageInit: return describePorts(OMX_PortDomainImage, params);
    case OMX_IndexParamOtherInit: return describePorts(OMX_PortDomainOther, params);
    case OMX_IndexParamStandardComponentRole: {
      // The component's first role; a component without one has none to tell.
      const char *own = role(0);
      // role(0) comes from a subclass. The base SoftOMXComponent::role returns nullptr for every
      // index.
      if (own == nullptr) return OMX_ErrorUnsupportedIndex;
      auto *r = static_cast<OMX_PARAM_COMPONENTROLETYPE *>(params);
      // strncpy stops at 127 characters and the next line terminates the string. A longer role
      // therefore arrives cut off rather than unterminated.
      std::strncpy(reinterpret_cast<char *>(r->cRole), own, OMX_MAX_STRINGNAME_SIZE - 1);
      r->cRole[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
      return OMX_ErrorNone;
    }
    default:
      return OMX_ErrorUnsupportedIndex;
  }
}

// Port discovery: how many ports of `domain` there are and the first one's
// number (a component's ports of one domain follow each other).
OMX_ERRORTYPE SimpleSoftOMXComponent::describePorts(OMX_PORTDOMAINTYPE domain, OMX_PTR params) {
  // For example, with an audio input at 0 and an audio output at 1, Audio gives nPorts 2 and
  // nStartPortNumber 0, while Video gives 0 and 0.
  auto *ports = static_cast<OMX_PORT_PARAM_TYPE *>(params);
  ports->nPorts = 0;
  ports->nStartPortNumber = 0;
  for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
    if (mPorts[i].mDef.eDomain != domain) continue;
    // The post-increment tests the count before this port was added, so only the first match sets
    // the start number.
    if (ports->nPorts++ == 0) ports->nStartPortNumber = i;
  }
  return OMX_ErrorNone;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::internalSetParameter(OMX_INDEXTYPE index,
                                                           const OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamPortDefinition: {
      const auto *def = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(params);
      if (def->nPortIndex >= mPorts.size()) return OMX_ErrorBadPortIndex;
      PortInfo &port = mPorts[def->nPortIndex];
      // A port's buffer needs may change only in Loaded or WaitForResources, or while the port is
      // disabled, so no buffers of the old size are in use.
      if (!loadedOrWaiting() && port.mDef.bEnabled) return OMX_ErrorIncorrectStateOperation;
      // For example, a port with nBufferCountMin 2 and mMinBufferSize 8192 refuses a count of 1 or
      // a size of 4096, but takes 3 and 16384. From then on, addBuffer wants at least 16384 bytes
      // per buffer.
      if (def->nBufferCountActual < port.mDef.nBufferCountMin) return OMX_ErrorBadParameter;
      // The client's buffer size, from the port's smallest on.
      if (def->nBufferSize < port.mMinBufferSize) return OMX_ErrorBadParameter;
      // Only these two fields are taken from the client. Direction, domain, format and the rest
      // stay as addPort set them.
      port.mDef.nBufferCountActual = def->nBufferCountActual;
      port.mDef.nBufferSize = def->nBufferSize;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamStandardComponentRole: {
      // Only in Loaded, and only a role of the component's own; a component
      // without a standard role takes any.
      if (!loadedOrWaiting()) return OMX_ErrorIncorrectStateOperation;
      const auto *r = static_cast<const OMX_PARAM_COMPONENTROLETYPE *>(params);
      const char *wanted = reinterpret_cast<const char *>(r->cRole);
      if (role(0) == nullptr) return OMX_ErrorNone;
      // strncmp over OMX_MAX_STRINGNAME_SIZE bytes compares whole roles. The role is only checked;
      // it is not stored.
      for (OMX_U32 i = 0; role(i) != nullptr; ++i) {
        if (strncmp(role(i), wanted, OMX_MAX_STRINGNAME_SIZE) == 0) return OMX_ErrorNone;
      }
      return OMX_ErrorBadParameter;
    }
    default:
      return OMX_ErrorUnsupportedIndex;
  }
}

// Hooks for subclasses, called on the component thread with callLock held. The defaults do
// nothing.
void SimpleSoftOMXComponent::onQueueFilled(OMX_U32) {}
void SimpleSoftOMXComponent::onPortFlushCompleted(OMX_U32) {}
void SimpleSoftOMXComponent::onPortEnableCompleted(OMX_U32, bool) {}
void SimpleSoftOMXComponent::onStateReached(OMX_STATETYPE) {}

OMX_ERRORTYPE SimpleSoftOMXComponent::getState(OMX_STATETYPE *state) {
  // Takes only the ownership lock, not callLock, so a state query does not wait while the
  // component thread is busy in onQueueFilled.
  OwnershipGuard ownership(mOwnershipLock);
  *state = mState;
  return OMX_ErrorNone;
}

// --- buffers ----------------------------------------------------------------

OMX_ERRORTYPE SimpleSoftOMXComponent::addBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex,
                                                OMX_PTR appPrivate, OMX_U32 size, OMX_U8 *ptr,
                                                bool allocate) {
  // Backs both useBuffer and allocateBuffer. With allocate set, the component owns the data and
  // frees it in freeBuffer or the destructor.
  Guard guard(callLock());
  *buffer = nullptr;
  if (portIndex >= mPorts.size()) return OMX_ErrorBadPortIndex;
  PortInfo &port = mPorts[portIndex];
  // Buffers are accepted during a move from Loaded to Idle. mPendingIdles also covers an Idle
  // command that is posted but not yet handled, so a client may allocate right after sendCommand
  // returns.
  bool populating = loadedOrWaiting() && (mTargetState == OMX_StateIdle || mPendingIdles > 0);
  // A port being enabled, or with an enable command still queued, takes buffers in any state.
  bool enabling = port.mTransition == PortInfo::ENABLING || port.mPendingEnables > 0;
  if (!(populating && port.mDef.bEnabled) && !enabling) {
    return OMX_ErrorIncorrectStateOperation;
  }
  // A port never holds more than nBufferCountActual buffers.
  if (port.mBuffers.size() >= port.mDef.nBufferCountActual) return OMX_ErrorIncorrectStateOperation;
  // Must be at least the port's current nBufferSize. A zero size is refused even when nBufferSize
  // is 0.
  if (size < port.mDef.nBufferSize || size == 0) return OMX_ErrorBadParameter;

  auto *header = new (std::nothrow) OMX_BUFFERHEADERTYPE;
  if (header == nullptr) return OMX_ErrorInsufficientResources;
  // Clearing the header gives nFilledLen, nOffset, nFlags and the rest a zero start, and only the
  // fields below are set.
  std::memset(header, 0, sizeof(*header));
  if (allocate) {
    // Not cleared: only the filled range of a buffer is ever read, and large
    // buffers then cost no memory until they are used.
    ptr = new (std::nothrow) OMX_U8[size];
    if (ptr == nullptr) {
      delete header;
      return OMX_ErrorInsufficientResources;
    }
  }
  header->nSize = sizeof(*header);
  header->nVersion.s.nVersionMajor = 1;
  header->nVersion.s.nVersionMinor = 1;
  header->pBuffer = ptr;
  header->nAllocLen = size;
  header->pAppPrivate = appPrivate;
  bool input = port.mDef.eDir == OMX_DirInput;
  // The index of the other direction is set to OMX_ALL. queueBuffer compares the index for the
  // buffer's direction with the port it was found on.
  header->nInputPortIndex = input ? portIndex : OMX_ALL;
  header->nOutputPortIndex = input ? OMX_ALL : portIndex;

  {
    // The append happens under the ownership lock because queueBuffer searches mBuffers from the
    // client's thread without callLock.
    OwnershipGuard ownership(mOwnershipLock);
    BufferInfo &info = port.mBuffers.emplace_back();
    info.mHeader = header;
    info.mAllocatedByUs = allocate;
    info.mData = ptr;
    info.mAllocLen = size;
    // Each buffer gets a fresh id. Messages carry it so that onMessage can tell a reused header
    // address from the buffer it was posted for.
    info.mId = mNextBufferId++;
  }
  port.mDef.bPopulated = isPopulated(port) ? OMX_TRUE : OMX_FALSE;
  *buffer = header;
  // A new buffer may complete Loaded-to-Idle or a port enable; checkTransitions reports that at
  // once.
  checkTransitions();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::useBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex,
                                                OMX_PTR appPrivate, OMX_U32 size, OMX_U8 *ptr) {
  return addBuffer(buffer, portIndex, appPrivate, size, ptr, false);
}

OMX_ERRORTYPE SimpleSoftOMXComponent::allocateBuffer(OMX_BUFFERHEADERTYPE **buffer,
                                                     OMX_U32 portIndex, OMX_PTR appPrivate,
                                                     OMX_U32 size) {
  return addBuffer(buffer, portIndex, appPrivate, size, nullptr, true);
}

// Frees the header and, for allocateBuffer buffers, the data. A header the port does not hold
// gives OMX_ErrorBadParameter and nothing is touched.
OMX_ERRORTYPE SimpleSoftOMXComponent::freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE *header) {
  Guard guard(callLock());
  if (portIndex >= mPorts.size()) return OMX_ErrorBadPortIndex;
  PortInfo &port = mPorts[portIndex];
  auto it = port.mBuffers.begin();
  while (it != port.mBuffers.end() && it->mHeader != header) ++it;
  if (it == port.mBuffers.end()) return OMX_ErrorBadParameter;

  // Freeing is expected while going from Idle to Loaded or with such a command queued, while
  // Loaded or WaitForResources, and on a port that is disabled or being disabled. Anywhere else
  // the buffer is still freed, but the client also gets an OMX_ErrorPortUnpopulated error event.
  bool expected = (mState == OMX_StateIdle && mTargetState == OMX_StateLoaded) ||
                  mPendingUnloads > 0 || loadedOrWaiting() ||
                  port.mTransition == PortInfo::DISABLING || port.mPendingDisables > 0 ||
                  !port.mDef.bEnabled;
  // A buffer the component still holds is taken off the port's queue without an EmptyBufferDone or
  // FillBufferDone callback.
  if (it->mOwnedByUs) port.mQueue.remove(&*it);
  if (it->mAllocatedByUs) delete[] it->mData;
  delete header;
  {
    OwnershipGuard ownership(mOwnershipLock);
    // The erase happens under the ownership lock, for the same reason as the append in addBuffer.
    port.mBuffers.erase(it);
  }
  port.mDef.bPopulated = isPopulated(port) ? OMX_TRUE : OMX_FALSE;
  if (!expected) notify(OMX_EventError, OMX_ErrorPortUnpopulated, portIndex, nullptr);
  // Removing the last buffer may complete Idle-to-Loaded or a port disable.
  checkTransitions();
  return OMX_ErrorNone;
}

// Runs on the client's thread without callLock, which the component's thread
// holds while it decodes: a buffer is checked and posted at once.
OMX_ERRORTYPE SimpleSoftOMXComponent::queueBuffer(OMX_BUFFERHEADERTYPE *header, OMX_DIRTYPE dir) {
  if (header == nullptr) return OMX_ErrorBadParameter;
  OwnershipGuard ownership(mOwnershipLock);
  // The header is read only once it is known to be one of ours.
  OMX_U32 portIndex = portOfBuffer(header);
  if (portIndex >= mPorts.size()) return OMX_ErrorBadParameter;
  PortInfo &port = mPorts[portIndex];
  // The header's own port index for this direction must match the port that holds it. An input
  // header passed to fillThisBuffer therefore fails here.
  OMX_U32 claimed = dir == OMX_DirInput ? header->nInputPortIndex : header->nOutputPortIndex;
  if (claimed != portIndex || port.mDef.eDir != dir) return OMX_ErrorBadPortIndex;
  BufferInfo *info = findBuffer(portIndex, header);
  // mOwnedByUs refuses a buffer that is already queued, so the same buffer cannot be handed over
  // twice.
  if (info == nullptr || info->mOwnedByUs) return OMX_ErrorBadParameter;
  // pBuffer and nAllocLen must be what addBuffer recorded, so the client cannot point a header at
  // other memory.
  if (header->pBuffer != info->mData || header->nAllocLen != info->mAllocLen) {
    return OMX_ErrorBadParameter;
  }
  if (mState != OMX_StateIdle && mState != OMX_StateExecuting && mState != OMX_StatePause) {
    return OMX_ErrorIncorrectStateOperation;
  }
  if (!port.mDef.bEnabled || port.mTransition == PortInfo::DISABLING) {
    return OMX_ErrorIncorrectStateOperation;
  }
  // For example, with nAllocLen 100 and nOffset 40, an nFilledLen of 60 passes and 61 fails.
  // Checking the offset first keeps the subtraction from wrapping.
  if (header->nOffset > header->nAllocLen || header->nFilledLen > header->nAllocLen - header->nOffset) {
    return OMX_ErrorBadParameter;
  }
  // Set before posting, under the ownership lock. A second hand-over, or a concurrent check of the
  // same buffer, sees it as taken.
  info->mOwnedByUs = true;
  // Handed to a running component, or with a move to Idle posted: if the
  // component is in Idle when it takes the buffer, the buffer missed that
  // move (also when the move's message was taken but the state not yet
  // set) and goes back at once.
  bool beforeIdle = mPendingIdles > 0 || mState == OMX_StateExecuting || mState == OMX_StatePause;
  // The buffer id goes with the message, so the component thread can ignore it if the buffer is
  // freed before the message is handled.
  post(Message{dir == OMX_DirInput ? Message::EMPTY : Message::FILL, OMX_CommandMax, portIndex,
               header, info->mId, beforeIdle});
  return OMX_ErrorNone;
}

OMX_ERRORTYPE SimpleSoftOMXComponent::emptyThisBuffer(OMX_BUFFERHEADERTYPE *buffer) {
  return queueBuffer(buffer, OMX_DirInput);
}

OMX_ERRORTYPE SimpleSoftOMXComponent::fillThisBuffer(OMX_BUFFERHEADERTYPE *buffer) {
  return queueBuffer(buffer, OMX_DirOutput);
}

// --- commands ---------------------------------------------------------------

OMX_ERRORTYPE SimpleSoftOMXComponent::sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR) {
  // Checks the command on the caller's thread under callLock. It is carried out later, by
  // onMessage on the component thread.
  Guard guard(callLock());
  if (mState == OMX_StateInvalid) return OMX_ErrorInvalidState;
  switch (cmd) {
    case OMX_CommandStateSet:
      // Every state from Invalid to WaitForResources is accepted here. Whether the move is allowed
      // is decided in onChangeState, which reports refusals as error events.
      if (param < OMX_StateInvalid || param > OMX_StateWaitForResources) return OMX_ErrorBadParameter;
      break;
    case OMX_CommandFlush:
      if (param != OMX_ALL && param >= mPorts.size()) return OMX_ErrorBadPortIndex;
      // Nothing to flush before the buffers exist.
      if (loadedOrWaiting()) return OMX_ErrorIncorrectStateOperation;
      break;
    case OMX_CommandPortDisable:
    case OMX_CommandPortEnable:
      if (param != OMX_ALL && param >= mPorts.size()) return OMX_ErrorBadPortIndex;
      break;
    case OMX_CommandMarkBuffer:
      return OMX_ErrorNotImplemented;
    default:
      return OMX_ErrorBadParameter;
  }
  // Counted and posted under the ownership lock: a buffer handed over at
  // the same time is posted either before the command or knowing of it.
  OwnershipGuard ownership(mOwnershipLock);
  // These counters let addBuffer, freeBuffer and queueBuffer act on a command that is queued but
  // not yet run. onMessage decrements them again.
  if (cmd == OMX_CommandStateSet && param == OMX_StateLoaded) ++mPendingUnloads;
  if (cmd == OMX_CommandStateSet && param == OMX_StateIdle) ++mPendingIdles;
  for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
    if (param != OMX_ALL && param != i) continue;
    if (cmd == OMX_CommandPortDisable) ++mPorts[i].mPendingDisables;
    if (cmd == OMX_CommandPortEnable) ++mPorts[i].mPendingEnables;
  }
  // sendCommand returns before the command runs. The outcome arrives later as an
  // OMX_EventCmdComplete or OMX_EventError event.
  post(Message{Message::COMMAND, cmd, param, nullptr, 0, false});
  return OMX_ErrorNone;
}

// Runs only on the component thread and holds callLock throughout. Client calls that take callLock
// therefore wait until the message, including any onQueueFilled work, is done.
void SimpleSoftOMXComponent::onMessage(const Message &msg) {
  Guard guard(callLock());
  switch (msg.kind) {
    case Message::COMMAND:
      {
        OwnershipGuard ownership(mOwnershipLock);
        // The counters drop here, and onChangeState sets mTargetState, while callLock is held.
        // addBuffer takes callLock too, so it never sees the count gone before the target is set.
        if (msg.cmd == OMX_CommandStateSet && msg.param == OMX_StateLoaded) --mPendingUnloads;
        if (msg.cmd == OMX_CommandStateSet && msg.param == OMX_StateIdle) --mPendingIdles;
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
          if (msg.param != OMX_ALL && msg.param != i) continue;
          if (msg.cmd == OMX_CommandPortDisable) --mPorts[i].mPendingDisables;
          if (msg.cmd == OMX_CommandPortEnable) --mPorts[i].mPendingEnables;
        }
      }
      switch (msg.cmd) {
        case OMX_CommandStateSet: onChangeState(static_cast<OMX_STATETYPE>(msg.param)); break;
        case OMX_CommandFlush: onPortFlush(msg.param); break;
        case OMX_CommandPortDisable: onPortEnable(msg.param, false); break;
        case OMX_CommandPortEnable: onPortEnable(msg.param, true); break;
        default: break;
      }
      break;
    case Message::EMPTY:
    case Message::FILL: {
      BufferInfo *info = findBuffer(msg.param, msg.header, msg.bufferId);
      // The buffer may have been freed after it was posted. A reused header address fails the id
      // check as well.
      if (info == nullptr || !info->mOwnedByUs) break;  // freed meanwhile
      PortInfo &port = mPorts[msg.param];
      port.mQueue.push_back(info);
      // Handed over on the way to Idle, and that move is done: the buffer
      // goes back as the others did when it was made.
      bool missedIdle = msg.beforeIdle && mState == OMX_StateIdle;
      // On a port that is disabled or being disabled, or after a missed Idle, the buffer goes
      // straight back to the client.
      if (port.mTransition == PortInfo::DISABLING || !port.mDef.bEnabled || missedIdle) {
        returnQueuedBuffers(msg.param);
      } else if (mState == OMX_StateExecuting) {
        onQueueFilled(msg.param);
      }
      break;
    }
    default:
      break;
  }
}

void SimpleSoftOMXComponent::onChangeState(OMX_STATETYPE state) {
  // A state command that arrives while an earlier move is still waiting for buffers is refused.
  if (mState != mTargetState) {
    notify(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0, nullptr);
    return;
  }
  if (state == mState) {
    notify(OMX_EventError, OMX_ErrorSameState, 0, nullptr);
    return;
  }
  // Any state may move to Invalid. The client gets the error event, and sendCommand refuses
  // everything after that.
  if (state == OMX_StateInvalid) {
    setState(OMX_StateInvalid);
    notify(OMX_EventError, OMX_ErrorInvalidState, 0, nullptr);
    return;
  }
  switch (mState) {
    case OMX_StateLoaded:
    case OMX_StateWaitForResources:
      if (state == OMX_StateIdle) {
        // Loaded or WaitForResources to Idle completes only once every enabled port is populated.
        // checkTransitions completes it at once if that is already true.
        mTargetState = OMX_StateIdle;
        checkTransitions();
        return;
      }
      // Between Loaded and WaitForResources: nothing to acquire here.
      if (state == OMX_StateLoaded || state == OMX_StateWaitForResources) {
        setState(state);
        notify(OMX_EventCmdComplete, OMX_CommandStateSet, mState, nullptr);
        return;
      }
      break;
    case OMX_StateIdle:
      if (state == OMX_StateLoaded) {
        mTargetState = OMX_StateLoaded;
        // Buffers handed over in Idle wait there for Executing: they go back
        // now, or the client could never free them and the move would never
        // complete.
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) returnQueuedBuffers(i);
        checkTransitions();
        return;
      }
      if (state == OMX_StateExecuting || state == OMX_StatePause) break;
      return notify(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0, nullptr);
    case OMX_StateExecuting:
    case OMX_StatePause:
      if (state == OMX_StateIdle) {
        // All queued buffers go back to the client before Idle is reported, so the client holds
        // every buffer when it sees the move complete.
        for (OMX_U32 i = 0; i < mPorts.size(); ++i) returnQueuedBuffers(i);
        setState(OMX_StateIdle);
        notify(OMX_EventCmdComplete, OMX_CommandStateSet, mState, nullptr);
        return;
      }
      if (state == OMX_StateExecuting || state == OMX_StatePause) break;
      return notify(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0, nullptr);
    default:
      break;
  }
  // Covers Idle, Pause and Executing moving to Executing or Pause. These complete at once.
  if ((mState == OMX_StateIdle || mState == OMX_StatePause || mState == OMX_StateExecuting) &&
      (state == OMX_StateExecuting || state == OMX_StatePause)) {
    setState(state);
    notify(OMX_EventCmdComplete, OMX_CommandStateSet, mState, nullptr);
    if (mState == OMX_StateExecuting) {
      // Only the first port with queued buffers gets onQueueFilled. Any other ports are left to
      // the subclass.
      for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
        if (!mPorts[i].mQueue.empty()) {
          onQueueFilled(i);
          break;
        }
      }
    }
    return;
  }
  notify(OMX_EventError, OMX_ErrorIncorrectStateTransition, 0, nullptr);
}

// Hands back every buffer queued on the port, in queue order, through the callback for the port's
// direction.
void SimpleSoftOMXComponent::returnQueuedBuffers(OMX_U32 portIndex) {
  PortInfo &port = mPorts[portIndex];
  while (!port.mQueue.empty()) {
    BufferInfo *info = port.mQueue.front();
    port.mQueue.pop_front();
    // Cleared before the callback, so a client that requeues the buffer from inside the callback
    // passes queueBuffer's ownership check.
    info->mOwnedByUs = false;
    if (port.mDef.eDir == OMX_DirInput) {
      notifyEmptyBufferDone(info->mHeader);
    } else {
      // Output buffers go back marked empty. Input buffers go back with their fields unchanged.
      info->mHeader->nFilledLen = 0;
      info->mHeader->nOffset = 0;
      notifyFillBufferDone(info->mHeader);
    }
  }
}

void SimpleSoftOMXComponent::onPortFlush(OMX_U32 portIndex) {
  // OMX_ALL flushes each port in turn and sends one OMX_CommandFlush completion per port.
  if (portIndex == OMX_ALL) {
    for (OMX_U32 i = 0; i < mPorts.size(); ++i) onPortFlush(i);
    return;
  }
  if (portIndex >= mPorts.size()) return;
  returnQueuedBuffers(portIndex);
  // onPortFlushCompleted runs after the buffers are back, so the subclass can reset its state for
  // the port.
  onPortFlushCompleted(portIndex);
  notify(OMX_EventCmdComplete, OMX_CommandFlush, portIndex, nullptr);
}

void SimpleSoftOMXComponent::onPortEnable(OMX_U32 portIndex, bool enable) {
  if (portIndex == OMX_ALL) {
    for (OMX_U32 i = 0; i < mPorts.size(); ++i) onPortEnable(i, enable);
    return;
  }
  if (portIndex >= mPorts.size()) return;
  PortInfo &port = mPorts[portIndex];
  // A port that is still enabling or disabling refuses another enable or disable with an error
  // event.
  if (port.mTransition != PortInfo::NONE) {
    notify(OMX_EventError, OMX_ErrorIncorrectStateOperation, portIndex, nullptr);
    return;
  }
  if (enable) {
    // Enabling an enabled port, or disabling a disabled one, completes at once with no other
    // effect.
    if (port.mDef.bEnabled) {
      notify(OMX_EventCmdComplete, OMX_CommandPortEnable, portIndex, nullptr);
      return;
    }
    setPortTransition(port, PortInfo::ENABLING);
  } else {
    if (!port.mDef.bEnabled) {
      notify(OMX_EventCmdComplete, OMX_CommandPortDisable, portIndex, nullptr);
      return;
    }
    setPortTransition(port, PortInfo::DISABLING);
    // bEnabled has already been cleared, so held buffers go back now. The disable completes when
    // the client has freed every buffer.
    returnQueuedBuffers(portIndex);
  }
  checkTransitions();
}

void SimpleSoftOMXComponent::setState(OMX_STATETYPE state) {
  {
    OwnershipGuard ownership(mOwnershipLock);
    // Both fields are set together, so mState == mTargetState marks "no move under way". The hook
    // runs after the lock is released.
    mState = mTargetState = state;
  }
  onStateReached(state);
}

void SimpleSoftOMXComponent::setPortTransition(PortInfo &port, PortInfo::Transition transition) {
  OwnershipGuard ownership(mOwnershipLock);
  // A NONE transition leaves bEnabled as it is, so finishing a transition keeps the flag set when
  // it began.
  if (transition == PortInfo::ENABLING) port.mDef.bEnabled = OMX_TRUE;
  if (transition == PortInfo::DISABLING) port.mDef.bEnabled = OMX_FALSE;
  port.mTransition = transition;
}

// Completes any pending state move or port transition whose buffer condition now holds. It is
// called after each buffer added or freed and after each command that starts a move.
void SimpleSoftOMXComponent::checkTransitions() {
  if (mState != mTargetState) {
    bool done = true;
    // Loaded or WaitForResources to Idle waits for every enabled port to be populated. Disabled
    // ports are not counted.
    if (loadedOrWaiting() && mTargetState == OMX_StateIdle) {
      for (const PortInfo &port : mPorts) {
        if (port.mDef.bEnabled && !isPopulated(port)) done = false;
      }
    } else if (mState == OMX_StateIdle && mTargetState == OMX_StateLoaded) {
      // Idle to Loaded waits until every port, enabled or not, has no buffers.
      for (const PortInfo &port : mPorts) {
        if (!port.mBuffers.empty()) done = false;
      }
    }
    if (done) {
      setState(mTargetState);
      notify(OMX_EventCmdComplete, OMX_CommandStateSet, mState, nullptr);
    }
  }
  for (OMX_U32 i = 0; i < mPorts.size(); ++i) {
    PortInfo &port = mPorts[i];
    // A disable completes once the client has freed all of the port's buffers.
    if (port.mTransition == PortInfo::DISABLING && port.mBuffers.empty()) {
      setPortTransition(port, PortInfo::NONE);
      notify(OMX_EventCmdComplete, OMX_CommandPortDisable, i, nullptr);
      onPortEnableCompleted(i, false);
    } else if (port.mTransition == PortInfo::ENABLING &&
               (isPopulated(port) || loadedOrWaiting())) {
      setPortTransition(port, PortInfo::NONE);
      notify(OMX_EventCmdComplete, OMX_CommandPortEnable, i, nullptr);
      onPortEnableCompleted(i, true);
    }
  }
}

}  // namespace android
