// Where the NV client finds the modem simulator, and one request/reply
// exchange with it.
#include "qiro/modem_link.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qiro::modem {
namespace {

// The in-process modem that Exchange calls instead of the socket; null means the socket. It is a
// plain global, read again on every exchange.
InProcessModem g_in_process = nullptr;

// The checks every reply passes, whoever sent it.
bool ReplyFits(const Request &request, const Reply &reply, size_t reply_len) {
  // reply_len <= sizeof(Reply) caps the payload at NV_ITEM_TYPE_SIZE, and the last test ties the
  // length to the declared size: for a 4-byte read, a 16-byte reply with size 4 passes, while a
  // 15-byte one, or one declaring 5, fails.
  return reply_len >= kReplyHead && reply_len <= sizeof(Reply) && reply.magic == kMagic &&
         reply.size <= request.size && reply_len == kReplyHead + reply.size;
}

}  // namespace

void ServeInProcess(InProcessModem modem) { g_in_process = modem; }

std::string SocketName(const std::string &sysroot) {
  char real[PATH_MAX];
  // When realpath fails, the path is hashed as it was given.
  std::string path = realpath(sysroot.c_str(), real) != nullptr ? real : sysroot;
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "qiro-modem-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

int Connect(const std::string &sysroot, int timeout_ms) {
  std::string name = SocketName(sysroot);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the value-initialised address, which makes the name abstract; the
  // length counts that NUL plus the name, with no terminator.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int rc;
  while ((rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), len)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool Exchange(const std::string &sysroot, const Request &request, size_t request_len, Reply *reply,
              int timeout_ms) {
  if (request_len < kRequestHead || request_len > sizeof(Request)) return false;
  if (g_in_process != nullptr) {
    if (!g_in_process(request, request_len, reply)) return false;
    // Here the length is derived from the reply's own size, so the length test cannot fail; the
    // magic and both size limits still apply.
    return ReplyFits(request, *reply, kReplyHead + reply->size);
  }
  int fd = Connect(sysroot, timeout_ms);
  if (fd < 0) return false;
  ssize_t n;
  while ((n = send(fd, &request, request_len, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  // A partial send counts as a failed channel.
  bool ok = n == static_cast<ssize_t>(request_len);
  if (ok) {
    // MSG_TRUNC makes recv report the message's full length even when it is longer than Reply, so
    // an oversized reply fails ReplyFits instead of being cut to fit.
    while ((n = recv(fd, reply, sizeof(Reply), MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    ok = n >= 0 && ReplyFits(request, *reply, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

}  // namespace qiro::modem
