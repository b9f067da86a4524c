// The modem NV client of the simulated handset: nv_null, nv_cmd_remote and
// nv_qiro_cmd_remote as calls to the sysroot's modem simulator. Every call
// opens its own connection, so a simulator that restarts between two calls
// is simply found again; a simulator that is gone, hangs up in the middle of
// a call or answers with a malformed reply is a failed channel.
#include <cstring>

#include "nv.h"
#include "qiro/modem_link.h"
#include "qiro/sysroot.h"

namespace {

// Long enough for a simulator busy with a slow disk, short enough that a
// wedged one does not stall the service forever.
constexpr int kCallTimeoutMs = 30000;

}  // namespace

extern "C" int nv_null(void) {
  qiro::modem::Request request{};
  request.magic = qiro::modem::kMagic;
  request.op = qiro::modem::kNull;
  qiro::modem::Reply reply;
  if (!qiro::modem::Exchange(qiro_sysroot(), request, qiro::modem::kRequestHead, &reply,
                             kCallTimeoutMs)) {
    return 0;
  }
  return reply.status != 0 ? 1 : 0;
}

extern "C" int nv_qiro_cmd_remote(int cmd, uint32_t nv_id, nv_item_type *buf, uint32_t size) {
  if ((cmd != NV_READ_F && cmd != NV_WRITE_F) || buf == nullptr || size > NV_ITEM_TYPE_SIZE) {
    return NV_BADPARM_S;
  }
  qiro::modem::Request request{};
  request.magic = qiro::modem::kMagic;
  request.op = cmd == NV_READ_F ? qiro::modem::kRead : qiro::modem::kWrite;
  request.size = static_cast<uint16_t>(size);
  request.nv_id = nv_id;
  size_t request_len = qiro::modem::kRequestHead;
  if (cmd == NV_WRITE_F) {
    std::memcpy(request.data, buf->data, size);
    request_len += size;
  }
  qiro::modem::Reply reply;
  if (!qiro::modem::Exchange(qiro_sysroot(), request, request_len, &reply, kCallTimeoutMs)) {
    return NV_RPC_FAIL_S;
  }
  // A read fills the first reply.size bytes; the rest of the caller's buffer
  // stays as it was.
  if (cmd == NV_READ_F && reply.status == NV_DONE_S) std::memcpy(buf->data, reply.data, reply.size);
  return reply.status;
}

extern "C" int nv_cmd_remote(int cmd, uint32_t nv_id, nv_item_type *buf) {
  return nv_qiro_cmd_remote(cmd, nv_id, buf, NV_ITEM_TYPE_SIZE);
}
