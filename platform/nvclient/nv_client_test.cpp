// The NV client against the modem simulator of a real simulated handset:
// item round trips, never-written items, every injected fault, a simulator
// that dies in the middle of a call, malformed replies, and items that
// outlive a simulator restart.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "nv.h"
#include "oncrpc.h"
#include "qiro/modem_link.h"
#include "qiro/testing/handset.h"

namespace {

using qiro::testing::Handset;

class NvClient : public ::testing::Test {
 protected:
  // The platform reads QIRO_SYSROOT once per process, so the cases share one
  // handset; each leaves it without faults and with its simulator running.
  static void SetUpTestSuite() {
    phone_ = new Handset;
    phone_->EnterThisProcess();
    oncrpc_init();
    oncrpc_task_start();
  }
  static void TearDownTestSuite() {
    oncrpc_task_stop();
    oncrpc_deinit();
    delete phone_;
  }
  void SetUp() override {
    ASSERT_TRUE(phone_->ok());
    ASSERT_TRUE(phone_->StartModem());
  }
  void TearDown() override { EXPECT_TRUE(phone_->Fault({"clear"})); }

  static Handset *phone_;
};

Handset *NvClient::phone_ = nullptr;

nv_item_type Pattern(uint8_t seed) {
  nv_item_type item;
  for (size_t i = 0; i < sizeof item.data; ++i) item.data[i] = static_cast<uint8_t>(seed + i);
  return item;
}

TEST_F(NvClient, ItemsRoundTripAtTheirCatalogueSize) {
  EXPECT_NE(nv_null(), 0);
  // Item 6000 is 32 bytes: a whole-buffer write keeps 32, a read gives 32
  // and leaves the rest of the zero-filled buffer alone.
  nv_item_type written = Pattern(0x40);
  ASSERT_EQ(nv_cmd_remote(NV_WRITE_F, 6000, &written), NV_DONE_S);
  nv_item_type read{};
  ASSERT_EQ(nv_cmd_remote(NV_READ_F, 6000, &read), NV_DONE_S);
  EXPECT_EQ(0, std::memcmp(read.data, written.data, 32));
  EXPECT_EQ(read.data[32], 0);
  EXPECT_EQ(phone_->ReadItem(6000)->size(), 32u);

  // A sized read moves only the bytes asked for.
  nv_item_type partial{};
  ASSERT_EQ(nv_qiro_cmd_remote(NV_READ_F, 6000, &partial, 5), NV_DONE_S);
  EXPECT_EQ(0, std::memcmp(partial.data, written.data, 5));
  EXPECT_EQ(partial.data[5], 0);

  // An id beyond the catalogue keeps what was written.
  nv_item_type rf = Pattern(0x90);
  ASSERT_EQ(nv_qiro_cmd_remote(NV_WRITE_F, 20700, &rf, 256), NV_DONE_S);
  nv_item_type rf_read{};
  ASSERT_EQ(nv_cmd_remote(NV_READ_F, 20700, &rf_read), NV_DONE_S);
  EXPECT_EQ(0, std::memcmp(rf_read.data, rf.data, 256));
  EXPECT_EQ(rf_read.data[256], 0);

  // The seeded factory items are there.
  nv_item_type pref{};
  ASSERT_EQ(nv_cmd_remote(NV_READ_F, 10, &pref), NV_DONE_S);
  EXPECT_EQ(pref.data[2], 0x01);
}

TEST_F(NvClient, NeverWrittenItemsAreInactive) {
  nv_item_type item{};
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 2497, &item), NV_NOTACTIVE_S);
  EXPECT_EQ(nv_qiro_cmd_remote(NV_READ_F, 4000000000u, &item, 4), NV_NOTACTIVE_S);
  // Item 10 is a factory item that other cases read: it is put back.
  const auto factory = phone_->ReadItem(10);
  ASSERT_TRUE(factory.has_value());
  ASSERT_TRUE(phone_->EraseItem(10));
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 10, &item), NV_NOTACTIVE_S);
  for (uint8_t b : item.data) EXPECT_EQ(b, 0);
  ASSERT_TRUE(phone_->WriteItem(10, *factory));
}

TEST_F(NvClient, BadArgumentsNeverReachTheModem) {
  nv_item_type item{};
  EXPECT_EQ(nv_qiro_cmd_remote(NV_READ_F, 10, &item, NV_ITEM_TYPE_SIZE + 1), NV_BADPARM_S);
  EXPECT_EQ(nv_qiro_cmd_remote(NV_WRITE_F, 10, &item, 0xFFFFFFFFu), NV_BADPARM_S);
  EXPECT_EQ(nv_cmd_remote(2, 10, &item), NV_BADPARM_S);
  EXPECT_EQ(nv_cmd_remote(-1, 10, &item), NV_BADPARM_S);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 10, nullptr), NV_BADPARM_S);
}

TEST_F(NvClient, NullAnswersZeroForCallsOrForAWhile) {
  ASSERT_TRUE(phone_->Fault({"null-zero", "calls", "2"}));
  EXPECT_EQ(nv_null(), 0);
  EXPECT_EQ(nv_null(), 0);
  EXPECT_NE(nv_null(), 0);

  // For a while: every call inside the window answers 0 (a window long
  // enough for any machine), and a window that has passed answers no more.
  ASSERT_TRUE(phone_->Fault({"null-zero", "ms", "600000"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nv_null(), 0);
  ASSERT_TRUE(phone_->Fault({"null-zero", "ms", "200"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NE(nv_null(), 0);
}

TEST_F(NvClient, ItemFaultsAndRefusedWrites) {
  nv_item_type item = Pattern(1);
  ASSERT_TRUE(phone_->Fault({"item", "3000", "read", "7"}));
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 3000, &item), 7);
  EXPECT_EQ(nv_cmd_remote(NV_WRITE_F, 3000, &item), NV_DONE_S);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 3001, &item), NV_NOTACTIVE_S);

  ASSERT_TRUE(phone_->Fault({"item", "3000", "both", "9"}));
  EXPECT_EQ(nv_cmd_remote(NV_WRITE_F, 3000, &item), 9);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 3000, &item), 9);
  ASSERT_TRUE(phone_->Fault({"item", "3000", "both", "0"}));
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 3000, &item), NV_DONE_S);

  auto before = phone_->ReadItem(4);
  ASSERT_TRUE(phone_->Fault({"refuse-writes", "7"}));
  nv_item_type other = Pattern(99);
  EXPECT_EQ(nv_cmd_remote(NV_WRITE_F, 4, &other), NV_FAIL_S);
  EXPECT_EQ(phone_->ReadItem(4), before);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 4, &other), NV_DONE_S);
}

TEST_F(NvClient, SimulatorDyingInMidCallIsAChannelFailure) {
  nv_item_type item{};
  ASSERT_TRUE(phone_->Fault({"die-on-call", "2"}));
  EXPECT_EQ(nv_null(), 1);  // nv_null is not an item call
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 1, &item), NV_DONE_S);
  nv_item_type write = Pattern(7);
  EXPECT_EQ(nv_cmd_remote(NV_WRITE_F, 6000, &write), NV_RPC_FAIL_S);
  // Its end follows the hang-up closely.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (phone_->ModemRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(phone_->ModemRunning());
  // Gone: nv_null says so, item calls fail the channel.
  EXPECT_EQ(nv_null(), 0);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 1, &item), NV_RPC_FAIL_S);
  // Restarted, it has used up the fault.
  ASSERT_TRUE(phone_->StartModem());
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 1, &item), NV_DONE_S);
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 1, &item), NV_DONE_S);
}

TEST_F(NvClient, ItemsSurviveASimulatorRestart) {
  nv_item_type written = Pattern(0x21);
  ASSERT_EQ(nv_cmd_remote(NV_WRITE_F, 853, &written), NV_DONE_S);
  phone_->StopModem();
  nv_item_type read{};
  EXPECT_EQ(nv_cmd_remote(NV_READ_F, 853, &read), NV_RPC_FAIL_S);
  ASSERT_TRUE(phone_->StartModem());
  ASSERT_EQ(nv_cmd_remote(NV_READ_F, 853, &read), NV_DONE_S);
  EXPECT_EQ(0, std::memcmp(read.data, written.data, 77));
}

// A stand-in for the simulator that answers every call with `reply_len`
// bytes of `reply`, to see what the client makes of malformed replies.
class FakeModem {
 public:
  FakeModem(const std::string &root, qiro::modem::Reply reply, size_t reply_len) {
    std::string name = qiro::modem::SocketName(root);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    listen(listener_, 4);
    thread_ = std::thread([=, this] {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char request[512];
      if (recv(fd, request, sizeof request, 0) > 0) send(fd, &reply, reply_len, MSG_NOSIGNAL);
      close(fd);
    });
  }
  ~FakeModem() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread thread_;
};

TEST_F(NvClient, MalformedRepliesAreChannelFailures) {
  phone_->StopModem();
  qiro::modem::Reply good{};
  good.magic = qiro::modem::kMagic;
  good.status = NV_DONE_S;
  good.size = 4;
  struct Case {
    const char *what;
    qiro::modem::Reply reply;
    size_t len;
  };
  qiro::modem::Reply bad_magic = good, too_long = good;
  bad_magic.magic = 0x12345678;
  too_long.size = 5;  // one byte more than the read asked for
  const Case cases[] = {
      {"short head", good, qiro::modem::kReplyHead - 1},
      {"short payload", good, qiro::modem::kReplyHead + 3},
      {"wrong magic", bad_magic, qiro::modem::kReplyHead + 4},
      {"more than asked", too_long, qiro::modem::kReplyHead + 5},
  };
  for (const Case &c : cases) {
    FakeModem fake(phone_->root(), c.reply, c.len);
    nv_item_type item{};
    EXPECT_EQ(nv_qiro_cmd_remote(NV_READ_F, 10, &item, 4), NV_RPC_FAIL_S) << c.what;
    for (uint8_t b : item.data) ASSERT_EQ(b, 0) << c.what;
  }
  {
    FakeModem fake(phone_->root(), good, qiro::modem::kReplyHead + 4);
    nv_item_type item{};
    EXPECT_EQ(nv_qiro_cmd_remote(NV_READ_F, 10, &item, 4), NV_DONE_S);
  }
}

}  // namespace
