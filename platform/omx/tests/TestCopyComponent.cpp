// A plug-in for the framework's tests: "OMX.qiro.test.copy" copies each input
// buffer into an output buffer. An input that reads "SIZE:<n>" changes the
// output buffer size to n and asks the client to reconfigure port 1. An input
// that reads "HOLD" keeps the component's thread busy inside the component
// until the test lets it go. The component counts calls that overlap each
// other, which must never happen. While the test asks it to, the component
// refuses every output buffer handed to it.
#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace android {

std::atomic<int> gOverlappingCalls{0};
std::atomic<bool> gHolding{false};
std::atomic<bool> gRelease{false};
std::atomic<bool> gRefuseFills{false};

class TestCopyComponent : public SimpleSoftOMXComponent {
 public:
  TestCopyComponent(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                    OMX_COMPONENTTYPE **component)
      : SimpleSoftOMXComponent(name, callbacks, appData, component) {
    for (OMX_U32 i = 0; i < 2; ++i) {
      OMX_PARAM_PORTDEFINITIONTYPE def;
      std::memset(&def, 0, sizeof(def));
      def.nSize = sizeof(def);
      def.nPortIndex = i;
      def.eDir = i == 0 ? OMX_DirInput : OMX_DirOutput;
      def.nBufferCountMin = def.nBufferCountActual = 2;
      def.nBufferSize = i == 0 ? 4096 : 1024;
      def.bEnabled = OMX_TRUE;
      def.eDomain = OMX_PortDomainOther;
      addPort(def);
    }
  }

  OMX_ERRORTYPE fillThisBuffer(OMX_BUFFERHEADERTYPE *buffer) override {
    if (gRefuseFills) return OMX_ErrorInsufficientResources;
    return SimpleSoftOMXComponent::fillThisBuffer(buffer);
  }

 protected:
  struct Entry {
    explicit Entry(std::atomic<bool> &busy) : mBusy(busy) {
      if (mBusy.exchange(true)) ++gOverlappingCalls;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ~Entry() { mBusy = false; }
    std::atomic<bool> &mBusy;
  };

  OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override {
    Entry entry(mBusy);
    return SimpleSoftOMXComponent::internalGetParameter(index, params);
  }

  void onQueueFilled(OMX_U32) override {
    Entry entry(mBusy);
    if (mAwaiting) return;
    auto &inQueue = getPortQueue(0);
    auto &outQueue = getPortQueue(1);
    while (!inQueue.empty() && !outQueue.empty()) {
      BufferInfo *in = inQueue.front();
      BufferInfo *out = outQueue.front();
      OMX_BUFFERHEADERTYPE *inHeader = in->mHeader;
      OMX_BUFFERHEADERTYPE *outHeader = out->mHeader;
      std::string data(reinterpret_cast<char *>(inHeader->pBuffer + inHeader->nOffset),
                       inHeader->nFilledLen);
      if (data == "HOLD") {
        gHolding = true;
        while (!gRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gHolding = false;
      }
      // The header is the client's again once it is handed back.
      OMX_U32 flags = inHeader->nFlags;
      OMX_TICKS timestamp = inHeader->nTimeStamp;
      inQueue.pop_front();
      in->mOwnedByUs = false;
      notifyEmptyBufferDone(inHeader);
      if (data.rfind("SIZE:", 0) == 0) {
        editPortInfo(1)->mDef.nBufferSize = static_cast<OMX_U32>(std::atoi(data.c_str() + 5));
        notify(OMX_EventPortSettingsChanged, 1, 0, nullptr);
        mAwaiting = true;
        return;
      }
      size_t n = data.size() < outHeader->nAllocLen ? data.size() : outHeader->nAllocLen;
      std::memcpy(outHeader->pBuffer, data.data(), n);
      outHeader->nOffset = 0;
      outHeader->nFilledLen = static_cast<OMX_U32>(n);
      outHeader->nFlags = flags;
      outHeader->nTimeStamp = timestamp;
      outQueue.pop_front();
      out->mOwnedByUs = false;
      notifyFillBufferDone(outHeader);
    }
  }

  void onPortFlushCompleted(OMX_U32 port) override { mFlushes[port & 1]++; }

  void onPortEnableCompleted(OMX_U32 port, bool enabled) override {
    if (port == 1 && enabled) mAwaiting = false;
  }

 private:
  std::atomic<bool> mBusy{false};
  bool mAwaiting = false;
  int mFlushes[2] = {0, 0};
};

}  // namespace android

extern "C" android::SoftOMXComponent *createSoftOMXComponent(const char *name,
                                                             const OMX_CALLBACKTYPE *callbacks,
                                                             OMX_PTR appData,
                                                             OMX_COMPONENTTYPE **component) {
  return new android::TestCopyComponent(name, callbacks, appData, component);
}

extern "C" int testCopyOverlappingCalls() { return android::gOverlappingCalls.load(); }
extern "C" bool testCopyHolding() { return android::gHolding.load(); }
extern "C" void testCopyRelease(bool release) { android::gRelease = release; }
extern "C" void testCopyRefuseFills(bool refuse) { android::gRefuseFills = refuse; }
