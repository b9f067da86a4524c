// The OMX_COMPONENTTYPE function table of a software component and the
// delivery of its events and buffer returns to the client.
#include <media/stagefright/omx/SoftOMXComponent.h>

#include <cstdint>
#include <cstring>

namespace android {

namespace {

// The component whose callback the calling thread is in, if any.
thread_local const SoftOMXComponent *tCallbackOf = nullptr;

// Marks the calling thread as inside a callback of `component` while it lives.
class CallbackScope {
 public:
  // Saves the thread's previous value so nested scopes restore it on exit, in the opposite order.
  explicit CallbackScope(const SoftOMXComponent *component) : mOuter(tCallbackOf) {
    tCallbackOf = component;
  }
  // Restores the outer component, or nullptr, when the callback returns or throws.
  ~CallbackScope() { tCallbackOf = mOuter; }
  CallbackScope(const CallbackScope &) = delete;
  CallbackScope &operator=(const CallbackScope &) = delete;

 private:
  const SoftOMXComponent *mOuter;
};

// The bits a client passed where the headers declare an enum. A C client
// may pass any 32-bit value there, but in C++ an enum object that holds a
// value outside the enum's range is undefined: such a value is refused
// here, read as plain bits, before it is ever used as the enum.
template <typename Enum>
uint32_t bitsOf(const Enum &value) {
  // The memcpy below depends on the enum being exactly four bytes.
  static_assert(sizeof(Enum) == sizeof(uint32_t), "the OpenMAX enums are 32 bits wide");
  uint32_t bits;
  // The object representation is copied as bits, without any read of the enum's value.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every command and index of the headers, vendor ones included, lies below
// the top bit.
constexpr uint32_t kEnumTopBit = 0x80000000u;

}  // namespace

// Builds the OMX_COMPONENTTYPE table handed back through component. The table stays owned by this
// object and is deleted in the destructor.
SoftOMXComponent::SoftOMXComponent(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                   OMX_PTR appData, OMX_COMPONENTTYPE **component)
    : mName(name != nullptr ? name : ""), mCallbacks{}, mAppData(appData),
      mComponent(new OMX_COMPONENTTYPE) {
  // Without callbacks, every notify call is dropped until SetCallbacks supplies them.
  if (callbacks != nullptr) mCallbacks = *callbacks;
  // Clearing the table leaves any entry not set below null.
  std::memset(mComponent, 0, sizeof(*mComponent));
  mComponent->nSize = sizeof(*mComponent);
  mComponent->nVersion.s.nVersionMajor = 1;
  mComponent->nVersion.s.nVersionMinor = 1;
  // This is the version reported as specVersion by GetComponentVersionWrapper.
  mComponent->nVersion.s.nRevision = 2;
  mComponent->nVersion.s.nStep = 0;
  // fromHandle reads this pointer back, so each static wrapper can reach the object behind a
  // handle.
  mComponent->pComponentPrivate = this;
  mComponent->pApplicationPrivate = appData;
  mComponent->GetComponentVersion = GetComponentVersionWrapper;
  mComponent->SendCommand = SendCommandWrapper;
  mComponent->GetParameter = GetParameterWrapper;
  mComponent->SetParameter = SetParameterWrapper;
  mComponent->GetConfig = GetConfigWrapper;
  mComponent->SetConfig = SetConfigWrapper;
  mComponent->GetExtensionIndex = GetExtensionIndexWrapper;
  mComponent->GetState = GetStateWrapper;
  mComponent->ComponentTunnelRequest = ComponentTunnelRequestWrapper;
  mComponent->UseBuffer = UseBufferWrapper;
  mComponent->AllocateBuffer = AllocateBufferWrapper;
  mComponent->FreeBuffer = FreeBufferWrapper;
  mComponent->EmptyThisBuffer = EmptyThisBufferWrapper;
  mComponent->FillThisBuffer = FillThisBufferWrapper;
  mComponent->SetCallbacks = SetCallbacksWrapper;
  mComponent->ComponentDeInit = ComponentDeInitWrapper;
  mComponent->UseEGLImage = UseEGLImageWrapper;
  mComponent->ComponentRoleEnum = ComponentRoleEnumWrapper;
  if (component != nullptr) *component = mComponent;
}

SoftOMXComponent::~SoftOMXComponent() {
  // pComponentPrivate is cleared before the table is deleted.
  mComponent->pComponentPrivate = nullptr;
  delete mComponent;
  mComponent = nullptr;
}

OMX_ERRORTYPE SoftOMXComponent::initCheck() const { return OMX_ErrorNone; }

void SoftOMXComponent::prepareForDestruction() {}

// The base has no thread of its own. The simple component overrides this.
bool SoftOMXComponent::isComponentThread() const { return false; }

// True only on a thread that is inside notify, notifyEmptyBufferDone or notifyFillBufferDone of
// this component.
bool SoftOMXComponent::inCallback() const { return tCallbackOf == this; }

// The base has no roles. ComponentRoleEnum then answers OMX_ErrorNoMore for index 0, and the
// simple component treats the role as free.
const char *SoftOMXComponent::role(OMX_U32) const { return nullptr; }

SoftOMXComponent *SoftOMXComponent::fromHandle(OMX_HANDLETYPE handle) {
  if (handle == nullptr) return nullptr;
  // The handle is assumed to be the table this class built. Only a null handle is refused.
  return static_cast<SoftOMXComponent *>(static_cast<OMX_COMPONENTTYPE *>(handle)->pComponentPrivate);
}

void SoftOMXComponent::notify(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data) {
  // Events are dropped when the client gave no EventHandler.
  if (mCallbacks.EventHandler != nullptr) {
    // The scope marks the thread while the client's handler runs, so a ComponentDeInit from inside
    // the handler is refused.
    CallbackScope scope(this);
    mCallbacks.EventHandler(mComponent, mAppData, event, data1, data2, data);
  }
}

void SoftOMXComponent::notifyEmptyBufferDone(OMX_BUFFERHEADERTYPE *header) {
  if (mCallbacks.EmptyBufferDone == nullptr) return;
  CallbackScope scope(this);
  mCallbacks.EmptyBufferDone(mComponent, mAppData, header);
}

void SoftOMXComponent::notifyFillBufferDone(OMX_BUFFERHEADERTYPE *header) {
  if (mCallbacks.FillBufferDone == nullptr) return;
  CallbackScope scope(this);
  mCallbacks.FillBufferDone(mComponent, mAppData, header);
}

// The base versions refuse every call. Subclasses override the calls they support.
OMX_ERRORTYPE SoftOMXComponent::sendCommand(OMX_COMMANDTYPE, OMX_U32, OMX_PTR) {
  return OMX_ErrorUndefined;
}
OMX_ERRORTYPE SoftOMXComponent::getParameter(OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorUndefined; }
OMX_ERRORTYPE SoftOMXComponent::setParameter(OMX_INDEXTYPE, const OMX_PTR) {
  return OMX_ErrorUndefined;
}
OMX_ERRORTYPE SoftOMXComponent::getConfig(OMX_INDEXTYPE, OMX_PTR) { return OMX_ErrorUndefined; }
OMX_ERRORTYPE SoftOMXComponent::setConfig(OMX_INDEXTYPE, const OMX_PTR) { return OMX_ErrorUndefined; }
OMX_ERRORTYPE SoftOMXComponent::getExtensionIndex(const char *, OMX_INDEXTYPE *) {
  return OMX_ErrorUnsupportedIndex;
}
OMX_ERRORTYPE SoftOMXComponent::useBuffer(OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32,
                                          OMX_U8 *) {
  return OMX_ErrorUndefined;
}
OMX_ERRORTYPE SoftOMXComponent::allocateBuffer(OMX_BUFFERHEADERTYPE **, OMX_U32, OMX_PTR, OMX_U32) {
  return OMX_ErrorUndefined;
}
OMX_ERRORTYPE SoftOMXComponent::freeBuffer(OMX_U32, OMX_BUFFERHEADERTYPE *) {
  return OMX_ErrorUndefined;
}
OMX_ERRORTYPE SoftOMXComponent::emptyThisBuffer(OMX_BUFFERHEADERTYPE *) { return OMX_ErrorUndefined; }
OMX_ERRORTYPE SoftOMXComponent::fillThisBuffer(OMX_BUFFERHEADERTYPE *) { return OMX_ErrorUndefined; }
OMX_ERRORTYPE SoftOMXComponent::getState(OMX_STATETYPE *) { return OMX_ErrorUndefined; }

// --- function table ---------------------------------------------------------

#define QIRO_SELF(h)                          \
  SoftOMXComponent *me = fromHandle(h);       \
  if (me == nullptr) return OMX_ErrorBadParameter

OMX_ERRORTYPE SoftOMXComponent::SendCommandWrapper(OMX_HANDLETYPE h, OMX_COMMANDTYPE cmd,
                                                   OMX_U32 param, OMX_PTR data) {
  QIRO_SELF(h);
  // A command whose top bit is set is refused before it is used as the enum. For example,
  // 0x80000001 gives OMX_ErrorBadParameter.
  if (bitsOf(cmd) & kEnumTopBit) return OMX_ErrorBadParameter;
  return me->sendCommand(cmd, param, data);
}
OMX_ERRORTYPE SoftOMXComponent::GetParameterWrapper(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                    OMX_PTR params) {
  QIRO_SELF(h);
  if (params == nullptr) return OMX_ErrorBadParameter;
  // A top-bit index is answered as unsupported without reaching the component.
  if (bitsOf(index) & kEnumTopBit) return OMX_ErrorUnsupportedIndex;
  // The call lock is held around the call, so it waits for any work the component thread is doing
  // under the same lock.
  std::lock_guard<std::recursive_mutex> lock(me->mCallLock);
  return me->getParameter(index, params);
}
OMX_ERRORTYPE SoftOMXComponent::SetParameterWrapper(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                    OMX_PTR params) {
  QIRO_SELF(h);
  if (params == nullptr) return OMX_ErrorBadParameter;
  if (bitsOf(index) & kEnumTopBit) return OMX_ErrorUnsupportedIndex;
  std::lock_guard<std::recursive_mutex> lock(me->mCallLock);
  return me->setParameter(index, params);
}
OMX_ERRORTYPE SoftOMXComponent::GetConfigWrapper(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                 OMX_PTR params) {
  QIRO_SELF(h);
  if (params == nullptr) return OMX_ErrorBadParameter;
  if (bitsOf(index) & kEnumTopBit) return OMX_ErrorUnsupportedIndex;
  std::lock_guard<std::recursive_mutex> lock(me->mCallLock);
  return me->getConfig(index, params);
}
OMX_ERRORTYPE SoftOMXComponent::SetConfigWrapper(OMX_HANDLETYPE h, OMX_INDEXTYPE index,
                                                 OMX_PTR params) {
  QIRO_SELF(h);
  if (params == nullptr) return OMX_ErrorBadParameter;
  if (bitsOf(index) & kEnumTopBit) return OMX_ErrorUnsupportedIndex;
  std::lock_guard<std::recursive_mutex> lock(me->mCallLock);
  return me->setConfig(index, params);
}
OMX_ERRORTYPE SoftOMXComponent::GetExtensionIndexWrapper(OMX_HANDLETYPE h, OMX_STRING name,
                                                         OMX_INDEXTYPE *index) {
  QIRO_SELF(h);
  if (name == nullptr || index == nullptr) return OMX_ErrorBadParameter;
  std::lock_guard<std::recursive_mutex> lock(me->mCallLock);
  return me->getExtensionIndex(name, index);
}
OMX_ERRORTYPE SoftOMXComponent::UseBufferWrapper(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **buffer,
                                                 OMX_U32 portIndex, OMX_PTR appPrivate,
                                                 OMX_U32 size, OMX_U8 *ptr) {
  QIRO_SELF(h);
  // useBuffer needs client memory, so a null ptr is refused here. AllocateBuffer gets its memory
  // from the component.
  if (buffer == nullptr || ptr == nullptr) return OMX_ErrorBadParameter;
  return me->useBuffer(buffer, portIndex, appPrivate, size, ptr);
}
OMX_ERRORTYPE SoftOMXComponent::AllocateBufferWrapper(OMX_HANDLETYPE h,
                                                      OMX_BUFFERHEADERTYPE **buffer,
                                                      OMX_U32 portIndex, OMX_PTR appPrivate,
                                                      OMX_U32 size) {
  QIRO_SELF(h);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  return me->allocateBuffer(buffer, portIndex, appPrivate, size);
}
OMX_ERRORTYPE SoftOMXComponent::FreeBufferWrapper(OMX_HANDLETYPE h, OMX_U32 portIndex,
                                                  OMX_BUFFERHEADERTYPE *buffer) {
  QIRO_SELF(h);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  return me->freeBuffer(portIndex, buffer);
}
OMX_ERRORTYPE SoftOMXComponent::EmptyThisBufferWrapper(OMX_HANDLETYPE h,
                                                       OMX_BUFFERHEADERTYPE *buffer) {
  QIRO_SELF(h);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  return me->emptyThisBuffer(buffer);
}
OMX_ERRORTYPE SoftOMXComponent::FillThisBufferWrapper(OMX_HANDLETYPE h,
                                                      OMX_BUFFERHEADERTYPE *buffer) {
  QIRO_SELF(h);
  if (buffer == nullptr) return OMX_ErrorBadParameter;
  return me->fillThisBuffer(buffer);
}
// getState is called without the call lock.
OMX_ERRORTYPE SoftOMXComponent::GetStateWrapper(OMX_HANDLETYPE h, OMX_STATETYPE *state) {
  QIRO_SELF(h);
  if (state == nullptr) return OMX_ErrorBadParameter;
  return me->getState(state);
}
OMX_ERRORTYPE SoftOMXComponent::GetComponentVersionWrapper(OMX_HANDLETYPE h, OMX_STRING name,
                                                           OMX_VERSIONTYPE *componentVersion,
                                                           OMX_VERSIONTYPE *specVersion,
                                                           OMX_UUIDTYPE *uuid) {
  QIRO_SELF(h);
  if (name == nullptr || componentVersion == nullptr || specVersion == nullptr) {
    return OMX_ErrorBadParameter;
  }
  // The caller's name buffer holds OMX_MAX_STRINGNAME_SIZE bytes.
  std::strncpy(name, me->mName.c_str(), OMX_MAX_STRINGNAME_SIZE - 1);
  name[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
  // The component's own version is reported as 1.0.0.0.
  componentVersion->nVersion = 0;
  componentVersion->s.nVersionMajor = 1;
  specVersion->nVersion = me->mComponent->nVersion.nVersion;
  // The UUID is optional and comes back all zeros when asked for.
  if (uuid != nullptr) std::memset(*uuid, 0, sizeof(OMX_UUIDTYPE));
  return OMX_ErrorNone;
}
OMX_ERRORTYPE SoftOMXComponent::SetCallbacksWrapper(OMX_HANDLETYPE h, OMX_CALLBACKTYPE *callbacks,
                                                    OMX_PTR appData) {
  QIRO_SELF(h);
  if (callbacks == nullptr) return OMX_ErrorBadParameter;
  OMX_STATETYPE state = OMX_StateInvalid;
  // If a subclass does not override getState, the base refuses the query and state stays
  // OMX_StateInvalid. SetCallbacks is then refused too.
  me->getState(&state);
  if (state != OMX_StateLoaded) return OMX_ErrorIncorrectStateOperation;
  me->mCallbacks = *callbacks;
  me->mAppData = appData;
  // The client data in the table is kept in step with the data passed to each callback.
  me->mComponent->pApplicationPrivate = appData;
  return OMX_ErrorNone;
}
OMX_ERRORTYPE SoftOMXComponent::ComponentDeInitWrapper(OMX_HANDLETYPE h) {
  QIRO_SELF(h);
  // From inside one of its own callbacks the component cannot stop: the
  // thread that called back is still at work in it.
  if (me->inCallback() || me->isComponentThread()) return OMX_ErrorIncorrectStateOperation;
  // The component stops here; the plug-in loader that made it frees it
  // (an OpenMAX IL core does so in OMX_FreeHandle, right after this call).
  me->prepareForDestruction();
  return OMX_ErrorNone;
}
OMX_ERRORTYPE SoftOMXComponent::ComponentRoleEnumWrapper(OMX_HANDLETYPE h, OMX_U8 *role,
                                                         OMX_U32 index) {
  QIRO_SELF(h);
  if (role == nullptr) return OMX_ErrorBadParameter;
  // Roles are enumerated by index from 0. The first index without a role ends the enumeration.
  const char *name = me->role(index);
  if (name == nullptr) return OMX_ErrorNoMore;
  // The caller's buffer holds OMX_MAX_STRINGNAME_SIZE bytes.
  char *out = reinterpret_cast<char *>(role);
  std::strncpy(out, name, OMX_MAX_STRINGNAME_SIZE - 1);
  out[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
  return OMX_ErrorNone;
}
OMX_ERRORTYPE SoftOMXComponent::ComponentTunnelRequestWrapper(OMX_HANDLETYPE h, OMX_U32,
                                                              OMX_HANDLETYPE, OMX_U32,
                                                              OMX_TUNNELSETUPTYPE *) {
  QIRO_SELF(h);
  // Tunneling is not supported. Only the handle is checked.
  return OMX_ErrorNotImplemented;
}
OMX_ERRORTYPE SoftOMXComponent::UseEGLImageWrapper(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE **,
                                                   OMX_U32, OMX_PTR, void *) {
  QIRO_SELF(h);
  // EGL images are not supported. Only the handle is checked.
  return OMX_ErrorNotImplemented;
}

}  // namespace android
