// qiro_modem_bench: what one NV item call through the modem simulator costs,
// against the bare socket exchange it rides on, both measured in this run.
// Makes a handset in a temporary directory, starts its simulator, and times
// (a) item reads through the NV client, (b) pings (the simulator's loop
// without the database), (c) the same connect/send/receive against a
// minimal in-process echo server. Run on request:
// build/bin/qiro_modem_bench [calls].
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "modem_server.h"
#include "nv.h"
#include "qiro/modem_link.h"
#include "sysroot_create.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosPerCall(int calls, const std::function<bool()> &call) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!call()) return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

// Answers every request with a reply of `reply_len` bytes, one connection
// at a time, until the listener is shut down.
void Echo(int listener, size_t reply_len) {
  qiro::modem::Request req;
  qiro::modem::Reply reply{};
  reply.magic = qiro::modem::kMagic;
  reply.size = static_cast<uint16_t>(reply_len - qiro::modem::kReplyHead);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    while (recv(fd, &req, sizeof req, 0) > 0) send(fd, &reply, reply_len, MSG_NOSIGNAL);
    close(fd);
  }
}

int Run(const std::string &root, int calls) {
  std::string sim = qirosim::ProgramDir() + "/qiro-sim";
  pid_t modem = fork();
  if (modem == 0) {
    execl(sim.c_str(), sim.c_str(), "modem", root.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  while (!qirosim::ModemAnswers(root)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  nv_item_type item{};
  qiro::modem::Request ping{};
  ping.magic = qiro::modem::kMagic;
  ping.op = qiro::modem::kPing;
  qiro::modem::Reply reply;
  // Item 1 is a 128-byte factory item.
  auto read_item = [&] { return nv_cmd_remote(NV_READ_F, 1, &item) == NV_DONE_S; };
  auto ping_sim = [&] {
    return qiro::modem::Exchange(root, ping, qiro::modem::kRequestHead, &reply, 5000);
  };
  MicrosPerCall(calls / 10 + 1, read_item);  // warm up
  double item_us = MicrosPerCall(calls, read_item);
  double ping_us = MicrosPerCall(calls, ping_sim);
  kill(modem, SIGTERM);
  waitpid(modem, nullptr, 0);

  // The bare exchange: the simulator's socket name, served by an echo
  // thread answering with a 128-byte item reply.
  std::string name = qiro::modem::SocketName(root);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("echo server");
    return 1;
  }
  std::thread echo(Echo, listener, qiro::modem::kReplyHead + 128);
  double bare_us = MicrosPerCall(calls, read_item);
  shutdown(listener, SHUT_RDWR);
  echo.join();
  close(listener);

  if (item_us < 0 || ping_us < 0 || bare_us < 0) {
    std::fprintf(stderr, "a call failed\n");
    return 1;
  }
  std::printf("calls per measurement:           %d\n", calls);
  std::printf("item read through the simulator: %8.1f us = %.2f x bare exchange\n", item_us,
              item_us / bare_us);
  std::printf("ping (simulator, no database):   %8.1f us = %.2f x bare exchange\n", ping_us,
              ping_us / bare_us);
  std::printf("bare exchange (echo server):     %8.1f us\n", bare_us);
  std::printf("database share of an item read:  %8.1f %%\n", 100.0 * (item_us - ping_us) / item_us);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (calls <= 0 || calls > 10000000) {
    std::fprintf(stderr, "usage: qiro_modem_bench [calls]\n");
    return 2;
  }
  char tmpl[] = "/tmp/qiro-modem-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::string root = tmpl;
  std::filesystem::remove(root);
  int status = qirosim::CreateSysroot(root);
  if (status == 0) status = Run(root, calls);
  std::filesystem::remove_all(root);
  return status;
}
