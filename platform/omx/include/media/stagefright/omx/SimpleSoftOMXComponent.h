// The OpenMAX IL machinery of a software component with numbered ports: the
// state machine Loaded, Idle, Executing, Pause (and back), port enable,
// disable and flush, buffer allocation, use and freeing, and the queues of
// buffers the client hands over. Commands and buffers are handled on the
// component's own thread; every call into the derived component (parameters,
// configuration, queue and port callbacks) happens under one lock, so the
// component sees them one at a time. EmptyThisBuffer, FillThisBuffer and
// GetState do not take that lock: they work under a lock of their own and
// return at once, also while the component is decoding.
#ifndef QIRO_MEDIA_OMX_SIMPLESOFTOMXCOMPONENT_H
#define QIRO_MEDIA_OMX_SIMPLESOFTOMXCOMPONENT_H

#include <media/stagefright/omx/SoftOMXComponent.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace android {

class SimpleSoftOMXComponent : public SoftOMXComponent {
 public:
  SimpleSoftOMXComponent(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                         OMX_COMPONENTTYPE **component);

  void prepareForDestruction() override;
  bool isComponentThread() const override;

  // Smallest size of the structure that goes with a parameter or
  // configuration index, or 0 when the index has no known structure.
  static size_t minimumParamSize(OMX_INDEXTYPE index);
  // Whether a client's parameter or configuration structure may be read:
  // large enough for its index and of the standard's major version.
  static OMX_ERRORTYPE checkParamHeader(OMX_INDEXTYPE index, const void *params);

 protected:
  struct BufferInfo {
    OMX_BUFFERHEADERTYPE *mHeader = nullptr;
    // Set by the client's call that hands the buffer over, cleared by the
    // component's thread before it hands the buffer back.
    std::atomic<bool> mOwnedByUs{false};
    bool mAllocatedByUs = false;
    // The buffer as made: a header whose pointer or size the client changed
    // is refused.
    OMX_U8 *mData = nullptr;
    OMX_U32 mAllocLen = 0;
    // Never reused: a message about a freed buffer is not taken for a new
    // buffer that got the same header address.
    uint64_t mId = 0;
  };

  struct PortInfo {
    OMX_PARAM_PORTDEFINITIONTYPE mDef;
    // The smallest nBufferSize a client may set; addPort takes the
    // definition's, a component may change it.
    OMX_U32 mMinBufferSize = 0;
    std::list<BufferInfo> mBuffers;
    std::list<BufferInfo *> mQueue;
    enum Transition { NONE, DISABLING, ENABLING } mTransition = NONE;
    // Disable commands accepted but not yet carried out: the client may free
    // the port's buffers from the moment it has sent the command.
    int mPendingDisables = 0;
    // Likewise for enable commands: buffers may be allocated from then on.
    int mPendingEnables = 0;
  };

  ~SimpleSoftOMXComponent() override;

  void addPort(const OMX_PARAM_PORTDEFINITIONTYPE &def);
  std::list<BufferInfo *> &getPortQueue(OMX_U32 portIndex);
  PortInfo *editPortInfo(OMX_U32 portIndex);
  size_t countPorts() const { return mPorts.size(); }
  OMX_STATETYPE currentState() const { return mState; }

  virtual OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params);
  virtual OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params);
  virtual void onQueueFilled(OMX_U32 portIndex);
  virtual void onPortFlushCompleted(OMX_U32 portIndex);
  virtual void onPortEnableCompleted(OMX_U32 portIndex, bool enabled);
  // The component has reached `state` (after its command completed or it
  // was refused half-way).
  virtual void onStateReached(OMX_STATETYPE state);

  OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data) override;
  OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE setConfig(OMX_INDEXTYPE index, const OMX_PTR params) override;
  OMX_ERRORTYPE useBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                          OMX_U32 size, OMX_U8 *ptr) override;
  OMX_ERRORTYPE allocateBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex,
                               OMX_PTR appPrivate, OMX_U32 size) override;
  OMX_ERRORTYPE freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE *buffer) override;
  OMX_ERRORTYPE emptyThisBuffer(OMX_BUFFERHEADERTYPE *buffer) override;
  OMX_ERRORTYPE fillThisBuffer(OMX_BUFFERHEADERTYPE *buffer) override;
  OMX_ERRORTYPE getState(OMX_STATETYPE *state) override;

 private:
  struct Message {
    enum Kind { COMMAND, EMPTY, FILL, QUIT } kind;
    OMX_COMMANDTYPE cmd;
    OMX_U32 param;
    OMX_BUFFERHEADERTYPE *header;
    uint64_t bufferId;
    // Handed over while a move to Idle was pending: the buffer goes back at
    // once if it arrives after that move.
    bool beforeIdle;
  };

  OMX_STATETYPE mState = OMX_StateLoaded;
  OMX_STATETYPE mTargetState = OMX_StateLoaded;
  std::vector<PortInfo> mPorts;

  // Held, besides callLock, by whatever changes what queueBuffer checks: the
  // state, a port's enabled flag and transition, its list of buffers. Taken
  // alone by queueBuffer; never held while calling out to the client.
  std::mutex mOwnershipLock;
  std::mutex mQueueLock;
  std::condition_variable mQueueCond;
  std::deque<Message> mMessages;
  std::thread mThread;
  bool mStopped = false;
  // Commands to go to Loaded or to Idle accepted but not yet carried out;
  // changed under both callLock and mOwnershipLock.
  int mPendingUnloads = 0;
  int mPendingIdles = 0;
  uint64_t mNextBufferId = 1;

  void post(const Message &msg);
  void threadLoop();
  void onMessage(const Message &msg);
  void onChangeState(OMX_STATETYPE state);
  void onPortEnable(OMX_U32 portIndex, bool enable);
  void onPortFlush(OMX_U32 portIndex);
  void returnQueuedBuffers(OMX_U32 portIndex);
  void checkTransitions();
  // Changes what queueBuffer reads, under mOwnershipLock.
  void setState(OMX_STATETYPE state);
  // To ENABLING or DISABLING (which also set the enabled flag) or NONE.
  void setPortTransition(PortInfo &port, PortInfo::Transition transition);
  bool isPopulated(const PortInfo &port) const;
  OMX_ERRORTYPE describePorts(OMX_PORTDOMAINTYPE domain, OMX_PTR params);
  BufferInfo *findBuffer(OMX_U32 portIndex, const OMX_BUFFERHEADERTYPE *header, uint64_t id = 0);
  // The port whose buffer `header` is, or mPorts.size(); the header itself
  // is not read.
  OMX_U32 portOfBuffer(const OMX_BUFFERHEADERTYPE *header) const;
  bool loadedOrWaiting() const {
    return mState == OMX_StateLoaded || mState == OMX_StateWaitForResources;
  }
  OMX_ERRORTYPE addBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex, OMX_PTR appPrivate,
                          OMX_U32 size, OMX_U8 *ptr, bool allocate);
  OMX_ERRORTYPE queueBuffer(OMX_BUFFERHEADERTYPE *buffer, OMX_DIRTYPE dir);
};

}  // namespace android

#endif
