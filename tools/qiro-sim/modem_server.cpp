// The modem simulator's accept loop and call handling.
#include "modem_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "item_size.h"
#include "modem_db.h"
#include "qiro/modem_link.h"

namespace qirosim {
namespace {

using qiro::modem::Reply;
using qiro::modem::Request;

// Set from the signal handler and polled by both loops; volatile sig_atomic_t is the type a
// handler may write.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// Wall-clock milliseconds since the epoch, the same clock that SetNullZero's deadline is given in.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Answers one request; returns the reply's length, or 0 for a request that
// gets no reply (malformed: the client sees its channel fail).
size_t Handle(ModemDb &db, const Request &req, size_t len, Reply *reply) {
  *reply = Reply{};
  // The reply is zeroed first, so status, size and unused data start at 0.
  reply->magic = qiro::modem::kMagic;
  // A short packet, a wrong magic or a size above the item limit gets no reply.
  if (len < qiro::modem::kRequestHead || req.magic != qiro::modem::kMagic ||
      req.size > NV_ITEM_TYPE_SIZE) {
    return 0;
  }
  // Only a write carries data, so a write of 10 bytes must be exactly kRequestHead + 10 long. A
  // read is exactly the head, and its size says how many bytes to return.
  size_t expected = qiro::modem::kRequestHead + (req.op == qiro::modem::kWrite ? req.size : 0);
  if (len != expected) return 0;

  switch (req.op) {
    case qiro::modem::kPing:
      reply->status = 0;
      return qiro::modem::kReplyHead;
    case qiro::modem::kNull:
      // Status 0 is the answer 0 that a null-zero fault forces; otherwise the answer is 1.
      reply->status = db.NullAnswersZero(NowMs()) ? 0 : 1;
      return qiro::modem::kReplyHead;
    case qiro::modem::kRead:
    case qiro::modem::kWrite:
      break;
    default:
      return 0;
  }

  bool write = req.op == qiro::modem::kWrite;
  // Faults are consulted before the database is touched. Dying uses _exit, so no reply is sent and
  // no destructors run; the die counter has already been committed.
  ItemCallFault fault = db.ItemCall(req.nv_id, write);
  if (fault.die) {
    std::fprintf(stderr, "modem simulator: dying in the middle of the %s of item %u, as told\n",
                 write ? "write" : "read", req.nv_id);
    _exit(3);
  }
  if (fault.status != 0) {
    reply->status = fault.status;
  } else if (write) {
    // Only as many bytes as the catalogue gives the item are stored, never more than were sent.
    size_t keep = StoredItemSize(req.nv_id, req.size);
    reply->status = db.WriteItem(req.nv_id, req.data, keep) ? NV_DONE_S : NV_FAIL_S;
  } else {
    StoredItem item = db.ReadItem(req.nv_id);
    if (!item.ok) {
      reply->status = NV_FAIL_S;
    } else if (!item.written) {
      reply->status = NV_NOTACTIVE_S;
    } else {
      // A read returns the smaller of the stored length and the requested size.
      size_t n = item.data.size() < req.size ? item.data.size() : req.size;
      if (n > 0) std::memcpy(reply->data, item.data.data(), n);
      reply->size = static_cast<uint16_t>(n);
      reply->status = NV_DONE_S;
    }
  }
  // Calls that carry no data end up with size 0, so their reply is the head alone.
  return qiro::modem::kReplyHead + reply->size;
}

void ServeConnection(ModemDb &db, int fd) {
  // Each direction times out after 5 s; a timed-out recv or send ends the connection.
  timeval tv{5, 0};  // a client that sends nothing is dropped
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Request req;
  Reply reply;
  while (!g_stop) {
    ssize_t n = recv(fd, &req, sizeof req, MSG_TRUNC);
    // A packet longer than a Request (its length reported under MSG_TRUNC), an error or end of
    // stream ends the connection.
    if (n <= 0 || static_cast<size_t>(n) > sizeof req) return;
    size_t out = Handle(db, req, static_cast<size_t>(n), &reply);
    // A malformed request or a short send also closes the channel, which is how the client sees it
    // fail.
    if (out == 0 || send(fd, &reply, out, MSG_NOSIGNAL) != static_cast<ssize_t>(out)) return;
  }
}

}  // namespace

// Serves one connection at a time until SIGTERM or SIGINT, with a single database connection for
// all calls.
int ServeModem(const std::string &sysroot) {
  ModemDb db(sysroot);
  if (!db.ok()) {
    std::fprintf(stderr, "qiro-sim modem: %s\n", db.error().c_str());
    return 1;
  }
  std::string name = qiro::modem::SocketName(sysroot);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the initialisation, so the name lives in the abstract namespace
  // with no socket file. The address length counts exactly the name bytes after that zero.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // A second simulator for the same sysroot gets EADDRINUSE here, so only one can serve a handset.
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), addr_len) != 0 ||
      listen(listener, 16) != 0) {
    std::fprintf(
        stderr, "qiro-sim modem: cannot serve %s: %s\n", sysroot.c_str(),
        errno == EADDRINUSE ? "another modem simulator already serves it" : std::strerror(errno));
    if (listener >= 0) close(listener);
    return 1;
  }
  struct sigaction sa {};
  // Without SA_RESTART, accept fails with EINTR on the signal, and the loop then sees g_stop.
  sa.sa_handler = OnStopSignal;  // no SA_RESTART: accept returns on the signal
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A client that has gone away must not kill the simulator; sends also pass MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);
  while (!g_stop) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Errors other than an interrupting signal wait 10 ms before retrying, so a persistent error
      // does not spin.
      if (errno != EINTR) usleep(10000);
      continue;
    }
    // Further clients wait in the listen backlog of 16 until this one is done.
    ServeConnection(db, fd);
    close(fd);
  }
  close(listener);
  return 0;
}

// True only when a ping gets a reply with status 0 within 2 s; callers poll it to learn that the
// simulator is up.
bool ModemAnswers(const std::string &sysroot) {
  Request req{};
  req.magic = qiro::modem::kMagic;
  req.op = qiro::modem::kPing;
  Reply reply;
  return qiro::modem::Exchange(sysroot, req, qiro::modem::kRequestHead, &reply, 2000) &&
         reply.status == 0;
}

}  // namespace qirosim
