// A small OpenMAX IL client, the way a media player drives a decoder
// component: it creates the component through the plug-in loader, sets up
// and allocates the ports, goes to Executing, queues input and output
// buffers, follows an output port-settings change (disable port 1, free its
// buffers, enable it with buffers of the new size), flushes, and goes back to
// Loaded. Component callbacks are queued and handled on the caller's thread.
#ifndef QIRO_OMX_OMXCLIENT_H
#define QIRO_OMX_OMXCLIENT_H

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qiro {

class OmxClient {
 public:
  struct Event {
    OMX_EVENTTYPE type;
    OMX_U32 data1;
    OMX_U32 data2;
  };

  // Receives each output buffer that carries data or the end-of-stream flag;
  // the buffer goes back to the component when the handler returns.
  using OutputHandler = std::function<void(const OMX_BUFFERHEADERTYPE &buffer)>;
  // Told of OMX_EventPortSettingsChanged on `port`, before any output that
  // follows the event.
  using FormatHandler = std::function<void(OMX_U32 port)>;
  // Called in a reconfiguration of port 1 once the port is disabled and its
  // buffers are freed, before it is enabled again: the client may set the
  // port up its own way (more buffers, larger ones) or change port 0 first.
  using OutputSetupHandler = std::function<void()>;

  explicit OmxClient(android::SoftOMXPlugin &loader);
  ~OmxClient();
  OmxClient(const OmxClient &) = delete;
  OmxClient &operator=(const OmxClient &) = delete;

  // Creates the component `name` from the plug-in the loader routes it to,
  // or from `library` when that is not empty.
  OMX_ERRORTYPE create(const std::string &name, const std::string &library = {});
  OMX_COMPONENTTYPE *handle() const { return mHandle; }

  void setOutputHandler(OutputHandler handler) { mOutputHandler = std::move(handler); }
  void setFormatHandler(FormatHandler handler) { mFormatHandler = std::move(handler); }
  void setOutputSetupHandler(OutputSetupHandler handler) { mOutputSetupHandler = std::move(handler); }
  void setTimeoutMs(int ms) { mTimeoutMs = ms; }

  OMX_ERRORTYPE getParameter(OMX_INDEXTYPE index, void *params);
  OMX_ERRORTYPE setParameter(OMX_INDEXTYPE index, void *params);
  OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, void *params);
  OMX_ERRORTYPE portDefinition(OMX_U32 port, OMX_PARAM_PORTDEFINITIONTYPE *def);

  // Loaded -> Idle (allocating every enabled port's buffers) -> Executing,
  // then hands every output buffer to the component. An output buffer the
  // component refuses, here or whenever the client hands one back, is
  // reported as an error (errors()), which ends every wait.
  OMX_ERRORTYPE start();
  // A free input buffer, handling component callbacks while waiting; null on
  // timeout or once the component has reported an error.
  OMX_BUFFERHEADERTYPE *dequeueInput();
  OMX_ERRORTYPE queueInput(OMX_BUFFERHEADERTYPE *buffer, const void *data, size_t size,
                           OMX_U32 flags, OMX_TICKS timestamp);
  // Handles callbacks until an output flagged end of stream has been seen.
  OMX_ERRORTYPE waitForEndOfStream();
  // Handles callbacks until `done` holds or the time runs out.
  OMX_ERRORTYPE pumpUntil(const std::function<bool()> &done);
  // Handles the callbacks that have arrived, without waiting.
  void pumpPending();
  OMX_ERRORTYPE flush(OMX_U32 port);
  // A new stream format while executing, as a player does between two
  // streams: waits for every input buffer, disables port 0, lets `change`
  // edit its definition, sets it and enables the port with new buffers.
  // The next end of stream is waited for afresh.
  OMX_ERRORTYPE changeInputFormat(const std::function<void(OMX_PARAM_PORTDEFINITIONTYPE &)> &change);
  // Executing -> Idle -> Loaded, freeing every buffer.
  OMX_ERRORTYPE stop();
  // Stops if needed and destroys the component (ComponentDeInit, then the
  // loader frees it).
  void destroy();

  bool sawEndOfStream() const { return mSawEos; }
  bool hasError() const { return !mErrors.empty(); }
  const std::vector<OMX_ERRORTYPE> &errors() const { return mErrors; }
  // Forgets the errors reported so far, once the caller has dealt with them.
  void clearErrors() { mErrors.clear(); }
  const std::vector<Event> &events() const { return mEvents; }
  int reconfigurations() const { return mReconfigurations; }
  size_t freeInputCount() const { return mFreeInputs.size(); }

 private:
  struct Message {
    enum Kind { EVENT, EMPTY_DONE, FILL_DONE } kind;
    Event event;
    OMX_BUFFERHEADERTYPE *header;
  };
  enum class Reconfig { NONE, DISABLING, ENABLING };

  android::SoftOMXPlugin &mLoader;
  OMX_COMPONENTTYPE *mHandle = nullptr;
  OMX_CALLBACKTYPE mCallbacks{};
  OutputHandler mOutputHandler;
  FormatHandler mFormatHandler;
  OutputSetupHandler mOutputSetupHandler;
  int mTimeoutMs = 20000;

  std::mutex mLock;
  std::condition_variable mCond;
  std::deque<Message> mMessages;
  // Under mLock: EMPTY_DONE messages in mMessages, and input buffers handed
  // to the component whose EMPTY_DONE has not arrived.
  size_t mQueuedReturns = 0;
  size_t mInputsAtComponent = 0;

  std::vector<OMX_BUFFERHEADERTYPE *> mBuffers[2];
  std::deque<OMX_BUFFERHEADERTYPE *> mFreeInputs;
  std::vector<Event> mEvents;
  std::vector<OMX_ERRORTYPE> mErrors;
  std::vector<std::pair<OMX_U32, OMX_U32>> mCompleted;  // (command, data)
  Reconfig mReconfig = Reconfig::NONE;
  bool mExecuting = false;
  bool mStopping = false;
  bool mFlushingOutput = false;
  bool mSawEos = false;
  int mReconfigurations = 0;

  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR);
  static OMX_ERRORTYPE OnEmptyBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  static OMX_ERRORTYPE OnFillBufferDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *);
  void postMessage(const Message &msg);
  bool waitOne(int timeoutMs);
  bool worthWaking() const;
  void handle(const Message &msg);
  void handleOutput(OMX_BUFFERHEADERTYPE *header);
  // Hands an output buffer (every one) back to the component, emptied.
  OMX_ERRORTYPE refill(OMX_BUFFERHEADERTYPE *header);
  OMX_ERRORTYPE refillAll();
  OMX_ERRORTYPE sendAndWait(OMX_COMMANDTYPE cmd, OMX_U32 param,
                            const std::function<void()> &afterSend = {});
  bool takeCompleted(OMX_U32 cmd, OMX_U32 data);
  OMX_ERRORTYPE allocatePort(OMX_U32 port);
  void freePort(OMX_U32 port);
  void freeBuffer(OMX_U32 port, OMX_BUFFERHEADERTYPE *header);
  void startReconfiguration();
};

}  // namespace qiro

#endif
