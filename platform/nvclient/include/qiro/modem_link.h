// The link between the NV client (libqironv) and the modem simulator of a
// sysroot: the socket they meet on and the messages they exchange. One
// request and one reply per call, each one SOCK_SEQPACKET message.
#ifndef QIRO_MODEM_LINK_H
#define QIRO_MODEM_LINK_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "nv.h"

namespace qiro::modem {

constexpr uint32_t kMagic = 0x314D4E51;  // "QNM1"

enum Op : uint8_t {
  kPing = 0,   // is the simulator there? answered 0, whatever the faults
  kNull = 1,   // nv_null: status 1 when the NV service answers, else 0
  kRead = 2,   // item read: the reply carries the item's bytes
  kWrite = 3,  // item write: the request carries the bytes
};

struct __attribute__((packed)) Request {
  uint32_t magic;
  uint8_t op;
  uint8_t reserved;
  uint16_t size;  // payload bytes to move, at most NV_ITEM_TYPE_SIZE
  uint32_t nv_id;
  uint8_t data[NV_ITEM_TYPE_SIZE];  // kWrite only: `size` bytes
};

struct __attribute__((packed)) Reply {
  uint32_t magic;
  int32_t status;
  uint16_t size;  // payload bytes that follow, at most the request's size
  uint16_t reserved;
  uint8_t data[NV_ITEM_TYPE_SIZE];
};

constexpr size_t kRequestHead = offsetof(Request, data);
constexpr size_t kReplyHead = offsetof(Reply, data);
// One wire format for 32-bit and 64-bit peers.
static_assert(kRequestHead == 12 && offsetof(Request, nv_id) == 8, "12-byte request head");
static_assert(kReplyHead == 12 && offsetof(Reply, size) == 8, "12-byte reply head");

// The abstract socket name of the simulator serving `sysroot` (without the
// leading NUL): a hash of the sysroot's real path, so that any path length
// works and two names of one directory meet.
std::string SocketName(const std::string &sysroot);

// A connected socket to the simulator of `sysroot`, or -1. Sends and
// receives give up after `timeout_ms`.
int Connect(const std::string &sysroot, int timeout_ms);

// Sends `request` (its head plus `request_len` - kRequestHead payload bytes)
// and receives the reply. False when the channel fails: nobody listens, the
// peer hangs up or times out, or the reply is malformed (wrong magic, a
// length that does not match its size, or more bytes than were asked for).
bool Exchange(const std::string &sysroot, const Request &request, size_t request_len, Reply *reply,
              int timeout_ms);

// A modem served inside this process instead of over the socket, for
// programs that drive the NV client many thousand times a second (the fuzz
// targets). It gets the request as sent and its length, and fills the
// reply; false is a failed channel. Exchange then checks the reply as it
// checks one from the socket. Null (the default) goes back to the socket.
using InProcessModem = bool (*)(const Request &request, size_t request_len, Reply *reply);
void ServeInProcess(InProcessModem modem);

}  // namespace qiro::modem

#endif
