// A small OpenMAX IL client over the platform's plug-in loader.
#include <qiro/OmxClient.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qiro {

namespace {

// Zeroes a parameter struct and stamps its size and version 1.1, which the component checks before
// filling or reading it.
template <typename T>
void initParam(T *param) {
  std::memset(param, 0, sizeof(*param));
  param->nSize = sizeof(*param);
  param->nVersion.s.nVersionMajor = 1;
  param->nVersion.s.nVersionMinor = 1;
}

// Only these errors end a sendAndWait early as the command's own result; any other error reported
// meanwhile leaves the wait running.
bool isCommandError(OMX_U32 err) {
  // Compared as the event's OMX_U32: OMX_ERRORTYPE is signed on 32-bit ARM.
  for (OMX_ERRORTYPE e : {OMX_ErrorSameState, OMX_ErrorIncorrectStateTransition,
                          OMX_ErrorIncorrectStateOperation, OMX_ErrorInvalidState})
    if (err == static_cast<OMX_U32>(e)) return true;
  return false;
}

}  // namespace

// create passes `this` as the app data, and each static callback casts it back to reach this
// client.
OmxClient::OmxClient(android::SoftOMXPlugin &loader) : mLoader(loader) {
  mCallbacks.EventHandler = OnEvent;
  mCallbacks.EmptyBufferDone = OnEmptyBufferDone;
  mCallbacks.FillBufferDone = OnFillBufferDone;
}

OmxClient::~OmxClient() { destroy(); }

// Refuses a second component while one is held. An empty library lets the loader find the
// component by name; otherwise it is made from that library.
OMX_ERRORTYPE OmxClient::create(const std::string &name, const std::string &library) {
  if (mHandle != nullptr) return OMX_ErrorIncorrectStateOperation;
  if (library.empty()) {
    return mLoader.makeComponentInstance(name.c_str(), &mCallbacks, this, &mHandle);
  }
  return mLoader.makeComponentInstanceFrom(library, name.c_str(), &mCallbacks, this, &mHandle);
}

// Callbacks may run on the component's thread, so they only queue a message; the pumping thread
// handles it in waitOne, and only the queue and its two counters are shared under mLock.
OMX_ERRORTYPE OmxClient::OnEvent(OMX_HANDLETYPE, OMX_PTR appData, OMX_EVENTTYPE event,
                                 OMX_U32 data1, OMX_U32 data2, OMX_PTR) {
  static_cast<OmxClient *>(appData)->postMessage(
      Message{Message::EVENT, Event{event, data1, data2}, nullptr});
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OmxClient::OnEmptyBufferDone(OMX_HANDLETYPE, OMX_PTR appData,
                                           OMX_BUFFERHEADERTYPE *header) {
  static_cast<OmxClient *>(appData)->postMessage(
      Message{Message::EMPTY_DONE, Event{OMX_EventMax, 0, 0}, header});
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OmxClient::OnFillBufferDone(OMX_HANDLETYPE, OMX_PTR appData,
                                          OMX_BUFFERHEADERTYPE *header) {
  static_cast<OmxClient *>(appData)->postMessage(
      Message{Message::FILL_DONE, Event{OMX_EventMax, 0, 0}, header});
  return OMX_ErrorNone;
}

// The notify happens after the lock is released. The input counter never goes below zero, even for
// a return that queueInput did not count.
void OmxClient::postMessage(const Message &msg) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mMessages.push_back(msg);
    if (msg.kind == Message::EMPTY_DONE) {
      ++mQueuedReturns;
      if (mInputsAtComponent > 0) --mInputsAtComponent;
    }
    wake = worthWaking();
  }
  if (wake) mCond.notify_all();
}

// A returned input buffer alone wakes the waiting thread only once half of
// the inputs the component had are back (or all of them): the thread then
// refills several at once, instead of waking once per buffer while the
// component still has plenty to decode. Anything else wakes it at once.
bool OmxClient::worthWaking() const {
  // Example: the component holds 4 inputs. The first return leaves 1 queued and 3 held, so 1 >= 3
  // is false and nobody wakes; the second leaves 2 and 2, and the thread wakes. Any queued message
  // that is not a return makes the size exceed the return count.
  return mMessages.size() > mQueuedReturns ||
         (mQueuedReturns > 0 && mQueuedReturns >= mInputsAtComponent);
}

// A timeout of zero or less does not wait; it only takes what is already queued. False means
// nothing is queued. handle runs without mLock because it calls into the component, whose
// callbacks take mLock in postMessage.
bool OmxClient::waitOne(int timeoutMs) {
  Message msg;
  {
    std::unique_lock<std::mutex> lock(mLock);
    // When the time is up, what has come meanwhile is still handled.
    if (timeoutMs > 0) {
      mCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return worthWaking(); });
    }
    if (mMessages.empty()) return false;
    msg = mMessages.front();
    mMessages.pop_front();
    if (msg.kind == Message::EMPTY_DONE) --mQueuedReturns;
  }
  handle(msg);
  return true;
}

void OmxClient::pumpPending() {
  while (waitOne(0)) {
  }
}

// One deadline of mTimeoutMs covers the whole loop, not each wait. done is checked before every
// wait, so a condition already met returns at once. A wait that ends with nothing queued means the
// time ran out.
OMX_ERRORTYPE OmxClient::pumpUntil(const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mTimeoutMs);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !waitOne(static_cast<int>(left.count()))) return OMX_ErrorTimeout;
  }
  return OMX_ErrorNone;
}

// Buffer returns go straight to their lists. Only events are recorded in mEvents and dispatched
// below.
void OmxClient::handle(const Message &msg) {
  switch (msg.kind) {
    case Message::EMPTY_DONE:
      mFreeInputs.push_back(msg.header);
      return;
    case Message::FILL_DONE:
      handleOutput(msg.header);
      return;
    case Message::EVENT:
      break;
  }
  const Event &ev = msg.event;
  mEvents.push_back(ev);
  switch (ev.type) {
    case OMX_EventCmdComplete:
      // Completions wait in mCompleted until takeCompleted consumes them.
      mCompleted.emplace_back(ev.data1, ev.data2);
      // Port 1 reconfiguration runs NONE, then DISABLING, then ENABLING, then NONE. Buffers of the
      // new size are allocated after the enable command, and a failure of either step is recorded
      // as an error.
      if (ev.data1 == OMX_CommandPortDisable && ev.data2 == 1 && mReconfig == Reconfig::DISABLING) {
        // Port 1 is empty: enable it again with buffers of the new size,
        // once the client has set it up its own way.
        if (mOutputSetupHandler) mOutputSetupHandler();
        mReconfig = Reconfig::ENABLING;
        if (OMX_SendCommand(mHandle, OMX_CommandPortEnable, 1, nullptr) != OMX_ErrorNone ||
            allocatePort(1) != OMX_ErrorNone) {
          mErrors.push_back(OMX_ErrorInsufficientResources);
        }
      } else if (ev.data1 == OMX_CommandPortEnable && ev.data2 == 1 &&
                 mReconfig == Reconfig::ENABLING) {
        // The new output buffers are handed to the component only when it is running and no stop
        // is under way.
        mReconfig = Reconfig::NONE;
        ++mReconfigurations;
        if (mExecuting && !mStopping) {
          for (OMX_BUFFERHEADERTYPE *header : mBuffers[1]) refill(header);
        }
      }
      break;
    case OMX_EventError:
      mErrors.push_back(static_cast<OMX_ERRORTYPE>(ev.data1));
      break;
    case OMX_EventPortSettingsChanged:
      if (mFormatHandler) mFormatHandler(ev.data1);
      // The format handler hears about any port. Reconfiguration starts only for port 1 and only
      // when none is in progress, so a change reported during one does not start another.
      if (ev.data1 == 1 && mReconfig == Reconfig::NONE) startReconfiguration();
      break;
    default:
      break;
  }
}

void OmxClient::handleOutput(OMX_BUFFERHEADERTYPE *header) {
  // Empty returns without EOS, such as flushed buffers, are not passed to the output handler.
  if (header->nFilledLen > 0 || (header->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
    if (mOutputHandler) mOutputHandler(*header);
    if ((header->nFlags & OMX_BUFFERFLAG_EOS) != 0) mSawEos = true;
  }
  // While port 1 is being disabled, every returned output buffer is freed; this is how the port
  // empties.
  if (mReconfig == Reconfig::DISABLING) {
    freeBuffer(1, header);
    return;
  }
  header->nFilledLen = 0;
  header->nOffset = 0;
  header->nFlags = 0;
  // Otherwise the buffer stays with the client in mBuffers[1]; flush and the end of
  // reconfiguration hand it out again.
  if (mExecuting && !mStopping && !mFlushingOutput && mReconfig == Reconfig::NONE) {
    refill(header);
  }
}

// A buffer the component refuses never comes back: the refusal is reported
// as an error, so that a wait for output or the end of stream ends with it
// instead of running into its time limit.
OMX_ERRORTYPE OmxClient::refill(OMX_BUFFERHEADERTYPE *header) {
  header->nFilledLen = 0;
  header->nOffset = 0;
  header->nFlags = 0;
  OMX_ERRORTYPE err = OMX_FillThisBuffer(mHandle, header);
  if (err != OMX_ErrorNone) mErrors.push_back(err);
  return err;
}

// Every buffer is offered even after a refusal; the first error is returned, and each refusal is
// also in mErrors.
OMX_ERRORTYPE OmxClient::refillAll() {
  OMX_ERRORTYPE first = OMX_ErrorNone;
  for (OMX_BUFFERHEADERTYPE *header : mBuffers[1]) {
    OMX_ERRORTYPE err = refill(header);
    if (first == OMX_ErrorNone) first = err;
  }
  return first;
}

void OmxClient::startReconfiguration() {
  mReconfig = Reconfig::DISABLING;
  // If the disable cannot be sent, the state goes back to NONE so a later port change can try
  // again.
  if (OMX_SendCommand(mHandle, OMX_CommandPortDisable, 1, nullptr) != OMX_ErrorNone) {
    mReconfig = Reconfig::NONE;
    mErrors.push_back(OMX_ErrorUndefined);
  }
  // Output buffers the client holds are freed at once; those the component
  // holds come back through FillBufferDone and are freed there.
  // (This client holds none between callbacks while executing.)
}

OMX_ERRORTYPE OmxClient::getParameter(OMX_INDEXTYPE index, void *params) {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  return OMX_GetParameter(mHandle, index, params);
}

OMX_ERRORTYPE OmxClient::setParameter(OMX_INDEXTYPE index, void *params) {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  return OMX_SetParameter(mHandle, index, params);
}

OMX_ERRORTYPE OmxClient::getConfig(OMX_INDEXTYPE index, void *params) {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  return OMX_GetConfig(mHandle, index, params);
}

OMX_ERRORTYPE OmxClient::portDefinition(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE *def) {
  initParam(def);
  def->nPortIndex = port;
  return getParameter(OMX_IndexParamPortDefinition, def);
}

// Allocates nBufferCountActual buffers of nBufferSize. It stops at the first failure and keeps
// those already made in mBuffers. Input buffers start out free for dequeueInput.
OMX_ERRORTYPE OmxClient::allocatePort(OMX_U32 port) {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  OMX_ERRORTYPE err = portDefinition(port, &def);
  if (err != OMX_ErrorNone) return err;
  for (OMX_U32 i = 0; i < def.nBufferCountActual; ++i) {
    OMX_BUFFERHEADERTYPE *header = nullptr;
    err = OMX_AllocateBuffer(mHandle, &header, port, this, def.nBufferSize);
    if (err != OMX_ErrorNone) return err;
    mBuffers[port].push_back(header);
    if (port == 0) mFreeInputs.push_back(header);
  }
  return OMX_ErrorNone;
}

// The buffer is removed from both lists before it is freed, so no stale pointer stays behind.
void OmxClient::freeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header) {
  auto &all = mBuffers[port];
  all.erase(std::remove(all.begin(), all.end(), header), all.end());
  mFreeInputs.erase(std::remove(mFreeInputs.begin(), mFreeInputs.end(), header),
                    mFreeInputs.end());
  OMX_FreeBuffer(mHandle, port, header);
}

void OmxClient::freePort(OMX_U32 port) {
  // A copy, because freeBuffer erases from mBuffers[port] while the loop runs.
  std::vector<OMX_BUFFERHEADERTYPE *> all = mBuffers[port];
  for (OMX_BUFFERHEADERTYPE *header : all) freeBuffer(port, header);
}

// Removes one matching pair only, so waiting twice for the same command needs two completions.
bool OmxClient::takeCompleted(OMX_U32 cmd, OMX_U32 data) {
  auto it = std::find(mCompleted.begin(), mCompleted.end(), std::make_pair(cmd, data));
  if (it == mCompleted.end()) return false;
  mCompleted.erase(it);
  return true;
}

// afterSend runs between the command and the wait, for the buffer allocation or freeing the
// transition needs. Only errors posted after it count, and of those the last matching command
// error wins over a timeout.
OMX_ERRORTYPE OmxClient::sendAndWait(OMX_COMMANDTYPE cmd, OMX_U32 param,
                                     const std::function<void()> &afterSend) {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  OMX_ERRORTYPE err = OMX_SendCommand(mHandle, cmd, param, nullptr);
  if (err != OMX_ErrorNone) return err;
  if (afterSend) afterSend();
  size_t errorsBefore = mErrors.size();
  OMX_ERRORTYPE commandError = OMX_ErrorNone;
  err = pumpUntil([&] {
    for (size_t i = errorsBefore; i < mErrors.size(); ++i) {
      if (isCommandError(mErrors[i])) commandError = mErrors[i];
    }
    if (commandError != OMX_ErrorNone) return true;
    return takeCompleted(cmd, param);
  });
  return commandError != OMX_ErrorNone ? commandError : err;
}

OMX_ERRORTYPE OmxClient::start() {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  OMX_ERRORTYPE allocErr = OMX_ErrorNone;
  // Buffers are allocated only for enabled ports. An allocation error is reported ahead of the
  // state result.
  OMX_ERRORTYPE err = sendAndWait(OMX_CommandStateSet, OMX_StateIdle, [&] {
    for (OMX_U32 port = 0; port < 2 && allocErr == OMX_ErrorNone; ++port) {
      OMX_PARAM_PORTDEFINITIONTYPE def;
      allocErr = portDefinition(port, &def);
      if (allocErr == OMX_ErrorNone && def.bEnabled) allocErr = allocatePort(port);
    }
  });
  if (allocErr != OMX_ErrorNone) return allocErr;
  if (err != OMX_ErrorNone) return err;
  err = sendAndWait(OMX_CommandStateSet, OMX_StateExecuting);
  if (err != OMX_ErrorNone) return err;
  mExecuting = true;
  mStopping = false;
  mSawEos = false;
  // Outputs go to the component at once, while inputs stay in mFreeInputs for dequeueInput.
  return refillAll();
}

OMX_BUFFERHEADERTYPE *OmxClient::dequeueInput() {
  // Drains what has already come, so recent returns and errors are seen before any wait. Null
  // means an error or a timeout.
  pumpPending();
  OMX_BUFFERHEADERTYPE *header = nullptr;
  pumpUntil([&] { return hasError() || !mFreeInputs.empty(); });
  if (hasError() || mFreeInputs.empty()) return nullptr;
  header = mFreeInputs.front();
  mFreeInputs.pop_front();
  return header;
}

OMX_ERRORTYPE OmxClient::queueInput(OMX_BUFFERHEADERTYPE *header, const void *data, size_t size,
                                    OMX_U32 flags, OMX_TICKS timestamp) {
  // A size of zero copies nothing, which is the case for an empty buffer that carries only flags
  // such as EOS.
  if (header == nullptr || size > header->nAllocLen) return OMX_ErrorBadParameter;
  if (size > 0) std::memcpy(header->pBuffer, data, size);
  header->nOffset = 0;
  header->nFilledLen = static_cast<OMX_U32>(size);
  header->nFlags = flags;
  header->nTimeStamp = timestamp;
  {
    std::lock_guard<std::mutex> lock(mLock);
    ++mInputsAtComponent;  // before the call: the buffer may come back during it
  }
  OMX_ERRORTYPE err = OMX_EmptyThisBuffer(mHandle, header);
  if (err != OMX_ErrorNone) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      --mInputsAtComponent;
    }
    // Back at the front, so the next dequeue gets this buffer again.
    mFreeInputs.push_front(header);
  }
  return err;
}

OMX_ERRORTYPE OmxClient::waitForEndOfStream() {
  return pumpUntil([this] { return mSawEos || hasError(); });
}

OMX_ERRORTYPE OmxClient::flush(OMX_U32 port) {
  // Set before the command, so output buffers returned during the flush are not refilled by
  // handleOutput.
  if (port == 1 || port == OMX_ALL) mFlushingOutput = true;
  OMX_ERRORTYPE err = OMX_SendCommand(mHandle, OMX_CommandFlush, port, nullptr);
  if (err == OMX_ErrorNone) {
    auto seen = [this](OMX_U32 p) {
      return std::find(mCompleted.begin(), mCompleted.end(),
                       std::make_pair<OMX_U32, OMX_U32>(OMX_CommandFlush, OMX_U32(p))) !=
             mCompleted.end();
    };
    // For OMX_ALL both completions must be seen before either is consumed, since they can arrive
    // in any order.
    err = pumpUntil([&] { return port == OMX_ALL ? seen(0) && seen(1) : seen(port); });
    if (port != OMX_ALL && err == OMX_ErrorNone) takeCompleted(OMX_CommandFlush, port);
    if (port == OMX_ALL && err == OMX_ErrorNone) {
      takeCompleted(OMX_CommandFlush, 0);
      takeCompleted(OMX_CommandFlush, 1);
    }
  }
  if (mFlushingOutput) {
    mFlushingOutput = false;
    // Every output buffer is back with the client: hand them all out again.
    if (mExecuting && mReconfig == Reconfig::NONE) {
      OMX_ERRORTYPE refused = refillAll();
      if (err == OMX_ErrorNone) err = refused;
    }
  }
  return err;
}

// Waits until every input buffer is back with the client, disables port 0 while freeing its
// buffers, lets the caller edit the definition, then re-enables the port with buffers of the new
// size. mSawEos is reset so a new stream can end again.
OMX_ERRORTYPE OmxClient::changeInputFormat(
    const std::function<void(OMX_PARAM_PORTDEFINITIONTYPE &)> &change) {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  OMX_ERRORTYPE err = pumpUntil([this] { return mFreeInputs.size() == mBuffers[0].size(); });
  if (err != OMX_ErrorNone) return err;
  err = sendAndWait(OMX_CommandPortDisable, 0, [this] { freePort(0); });
  if (err != OMX_ErrorNone) return err;
  OMX_PARAM_PORTDEFINITIONTYPE def;
  err = portDefinition(0, &def);
  if (err != OMX_ErrorNone) return err;
  change(def);
  err = setParameter(OMX_IndexParamPortDefinition, &def);
  if (err != OMX_ErrorNone) return err;
  OMX_ERRORTYPE allocErr = OMX_ErrorNone;
  err = sendAndWait(OMX_CommandPortEnable, 0, [&] { allocErr = allocatePort(0); });
  mSawEos = false;
  return allocErr != OMX_ErrorNone ? allocErr : err;
}

OMX_ERRORTYPE OmxClient::stop() {
  if (mHandle == nullptr) return OMX_ErrorInvalidState;
  OMX_STATETYPE state = OMX_StateInvalid;
  OMX_GetState(mHandle, &state);
  OMX_ERRORTYPE err = OMX_ErrorNone;
  // Set first so no output buffer is refilled during the state changes. From Loaded or Invalid
  // nothing is sent and no error is returned.
  mStopping = true;
  if (state == OMX_StateExecuting || state == OMX_StatePause) {
    err = sendAndWait(OMX_CommandStateSet, OMX_StateIdle);
    mExecuting = false;
    if (err != OMX_ErrorNone) return err;
    state = OMX_StateIdle;
  }
  if (state == OMX_StateIdle) {
    // Both ports' buffers are freed after the Loaded command, as the move from Idle requires.
    err = sendAndWait(OMX_CommandStateSet, OMX_StateLoaded, [this] {
      freePort(0);
      freePort(1);
    });
  }
  mExecuting = false;
  mReconfig = Reconfig::NONE;
  return err;
}

// Nothing happens without a component. The message queue and its counters are cleared under mLock
// so that messages left from this component never reach the next one.
void OmxClient::destroy() {
  if (mHandle == nullptr) return;
  OMX_STATETYPE state = OMX_StateInvalid;
  OMX_GetState(mHandle, &state);
  if (state != OMX_StateLoaded) stop();
  mHandle->ComponentDeInit(mHandle);
  mLoader.destroyComponentInstance(mHandle);
  mHandle = nullptr;
  mBuffers[0].clear();
  mBuffers[1].clear();
  mFreeInputs.clear();
  std::lock_guard<std::mutex> lock(mLock);
  mMessages.clear();
  mQueuedReturns = 0;
  mInputsAtComponent = 0;
}

}  // namespace qiro
