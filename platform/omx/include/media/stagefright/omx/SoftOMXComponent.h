// Base of every software OpenMAX IL component of the platform: it owns the
// OMX_COMPONENTTYPE handle that a client calls through and routes each entry
// of its function table to a virtual operation, and it delivers the
// component's events and buffer returns to the client's callbacks.
#ifndef QIRO_MEDIA_OMX_SOFTOMXCOMPONENT_H
#define QIRO_MEDIA_OMX_SOFTOMXCOMPONENT_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <utils/RefBase.h>

#include <mutex>
#include <string>

namespace android {

class SoftOMXComponent : public RefBase {
 public:
  SoftOMXComponent(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                   OMX_COMPONENTTYPE **component);

  virtual OMX_ERRORTYPE initCheck() const;
  // Stops all work of the component: no callback reaches the client after
  // it returns. Called before the last reference goes, and by the client's
  // ComponentDeInit; calling it again does nothing.
  virtual void prepareForDestruction();
  // Whether the caller is the component's own thread; a component cannot
  // be destroyed from there.
  virtual bool isComponentThread() const;
  // Whether the calling thread is inside one of this component's callbacks
  // to the client.
  bool inCallback() const;

  // The component's OpenMAX IL roles, one by one from index 0 (at most
  // OMX_MAX_STRINGNAME_SIZE - 1 characters); null past the last.
  virtual const char *role(OMX_U32 index) const;

  const char *name() const { return mName.c_str(); }
  OMX_COMPONENTTYPE *handle() const { return mComponent; }
  void setLibHandle(void *libHandle) { mLibHandle = libHandle; }
  void *libHandle() const { return mLibHandle; }

  static SoftOMXComponent *fromHandle(OMX_HANDLETYPE handle);

 protected:
  ~SoftOMXComponent() override;

  // Held around every call into the component's parameter and configuration
  // operations and, by the derived class, around its own work, so that the
  // component is called one operation at a time.
  std::recursive_mutex &callLock() { return mCallLock; }

  void notify(OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR data);
  void notifyEmptyBufferDone(OMX_BUFFERHEADERTYPE *header);
  void notifyFillBufferDone(OMX_BUFFERHEADERTYPE *header);

  virtual OMX_ERRORTYPE sendCommand(OMX_COMMANDTYPE cmd, OMX_U32 param, OMX_PTR data);
  virtual OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, OMX_PTR params);
  virtual OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, const OMX_PTR params);
  virtual OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params);
  virtual OMX_ERRORTYPE setConfig(OMX_INDEXTYPE index, const OMX_PTR params);
  virtual OMX_ERRORTYPE getExtensionIndex(const char *name, OMX_INDEXTYPE *index);
  virtual OMX_ERRORTYPE useBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex,
                                  OMX_PTR appPrivate, OMX_U32 size, OMX_U8 *ptr);
  virtual OMX_ERRORTYPE allocateBuffer(OMX_BUFFERHEADERTYPE **buffer, OMX_U32 portIndex,
                                       OMX_PTR appPrivate, OMX_U32 size);
  virtual OMX_ERRORTYPE freeBuffer(OMX_U32 portIndex, OMX_BUFFERHEADERTYPE *buffer);
  virtual OMX_ERRORTYPE emptyThisBuffer(OMX_BUFFERHEADERTYPE *buffer);
  virtual OMX_ERRORTYPE fillThisBuffer(OMX_BUFFERHEADERTYPE *buffer);
  virtual OMX_ERRORTYPE getState(OMX_STATETYPE *state);

 private:
  std::string mName;
  OMX_CALLBACKTYPE mCallbacks;
  OMX_PTR mAppData;
  OMX_COMPONENTTYPE *mComponent;
  void *mLibHandle = nullptr;
  std::recursive_mutex mCallLock;

  static OMX_ERRORTYPE SendCommandWrapper(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR);
  static OMX_ERRORTYPE GetParameterWrapper(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
  static OMX_ERRORTYPE SetParameterWrapper(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
  static OMX_ERRORTYPE GetConfigWrapper(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
  static OMX_ERRORTYPE SetConfigWrapper(OMX_HANDLETYPE, OMX_INDEXTYPE, OMX_PTR);
  static OMX_ERRORTYPE GetExtensionIndexWrapper(OMX_HANDLETYPE, OMX_STRING, OMX_INDEXTYPE *);
  static OMX_ERRORTYPE UseBufferWrapper(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32,
                                        OMX_PTR, OMX_U32, OMX_U8 *);
  static OMX_ERRORTYPE AllocateBufferWrapper(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32,
                                             OMX_PTR, OMX_U32);
  static OMX_ERRORTYPE FreeBufferWrapper(OMX_HANDLETYPE, OMX_U32, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE EmptyThisBufferWrapper(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE FillThisBufferWrapper(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE GetStateWrapper(OMX_HANDLETYPE, OMX_STATETYPE *);
  static OMX_ERRORTYPE GetComponentVersionWrapper(OMX_HANDLETYPE, OMX_STRING, OMX_VERSIONTYPE *,
                                                  OMX_VERSIONTYPE *, OMX_UUIDTYPE *);
  static OMX_ERRORTYPE SetCallbacksWrapper(OMX_HANDLETYPE, OMX_CALLBACKTYPE *, OMX_PTR);
  static OMX_ERRORTYPE ComponentDeInitWrapper(OMX_HANDLETYPE);
  static OMX_ERRORTYPE ComponentRoleEnumWrapper(OMX_HANDLETYPE, OMX_U8 *, OMX_U32);
  static OMX_ERRORTYPE ComponentTunnelRequestWrapper(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE,
                                                     OMX_U32, OMX_TUNNELSETUPTYPE *);
  static OMX_ERRORTYPE UseEGLImageWrapper(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE **, OMX_U32,
                                          OMX_PTR, void *);

  SoftOMXComponent(const SoftOMXComponent &) = delete;
  SoftOMXComponent &operator=(const SoftOMXComponent &) = delete;
};

// Signature of the one entry point every component plug-in exports.
typedef SoftOMXComponent *(*CreateSoftOMXComponentFunc)(const char *name,
                                                       const OMX_CALLBACKTYPE *callbacks,
                                                       OMX_PTR appData,
                                                       OMX_COMPONENTTYPE **component);

}  // namespace android

#endif
