// A modem simulated inside the fuzz target's process, behind the NV client
// (libqironv's in-process seam): its items in memory, sized as the modem
// simulator sizes them, and the faults a run chooses: given items failing
// with given statuses, nv_null answering 0, and the channel failing at the
// n-th item call. Answers as qiro-sim's modem does; only one per process.
#ifndef QIRO_FUZZ_IN_PROCESS_MODEM_H
#define QIRO_FUZZ_IN_PROCESS_MODEM_H

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "nv.h"
#include "qiro/modem_link.h"

namespace qiro::fuzz {

class InProcessModem {
 public:
  // The bytes of item `nv_id` that a write of `requested` bytes keeps.
  using ItemSize = size_t (*)(uint32_t nv_id, size_t requested);

  // Starts serving the NV client of this process.
  static InProcessModem &Serve(ItemSize item_size) {
    Instance().item_size_ = item_size;
    qiro::modem::ServeInProcess(&InProcessModem::Answer);
    return Instance();
  }

  // Forgets every item and fault.
  void Reset() {
    items_.clear();
    faults_.clear();
    null_answers_ = true;
    fail_channel_at_ = 0;
    calls_ = 0;
  }
  void SetItem(uint32_t nv_id, std::vector<uint8_t> bytes) {
    bytes.resize(item_size_(nv_id, bytes.size()));
    items_[nv_id] = std::move(bytes);
  }
  // Reads (write false) or writes of `nv_id` fail with `status`.
  void SetFault(uint32_t nv_id, bool write, int status) { faults_[{nv_id, write}] = status; }
  void SetNullAnswers(bool answers) { null_answers_ = answers; }
  // The n-th item call from now (1 the next) and every one after it fail
  // their channel; 0 never.
  void FailChannelAt(uint32_t n) { fail_channel_at_ = n; }

  const std::map<uint32_t, std::vector<uint8_t>> &items() const { return items_; }

 private:
  InProcessModem() = default;

  static InProcessModem &Instance() {
    static InProcessModem modem;
    return modem;
  }
  static bool Answer(const qiro::modem::Request &req, size_t len, qiro::modem::Reply *reply) {
    return Instance().Handle(req, len, reply);
  }

  bool Handle(const qiro::modem::Request &req, size_t len, qiro::modem::Reply *reply) {
    *reply = qiro::modem::Reply{};
    reply->magic = qiro::modem::kMagic;
    if (req.magic != qiro::modem::kMagic || req.size > NV_ITEM_TYPE_SIZE ||
        len != qiro::modem::kRequestHead + (req.op == qiro::modem::kWrite ? req.size : 0))
      return false;
    if (req.op == qiro::modem::kPing || req.op == qiro::modem::kNull) {
      reply->status = req.op == qiro::modem::kNull && null_answers_ ? 1 : 0;
      return true;
    }
    if (req.op != qiro::modem::kRead && req.op != qiro::modem::kWrite) return false;
    ++calls_;
    if (fail_channel_at_ != 0 && calls_ >= fail_channel_at_) return false;
    const bool write = req.op == qiro::modem::kWrite;
    if (const auto fault = faults_.find({req.nv_id, write}); fault != faults_.end()) {
      reply->status = fault->second;
    } else if (write) {
      items_[req.nv_id].assign(req.data, req.data + item_size_(req.nv_id, req.size));
      reply->status = NV_DONE_S;
    } else if (const auto item = items_.find(req.nv_id); item == items_.end()) {
      reply->status = NV_NOTACTIVE_S;
    } else {
      const size_t n = item->second.size() < req.size ? item->second.size() : req.size;
      if (n > 0) std::memcpy(reply->data, item->second.data(), n);
      reply->size = static_cast<uint16_t>(n);
      reply->status = NV_DONE_S;
    }
    return true;
  }

  ItemSize item_size_ = nullptr;
  std::map<uint32_t, std::vector<uint8_t>> items_;
  std::map<std::pair<uint32_t, bool>, int> faults_;
  bool null_answers_ = true;
  uint32_t fail_channel_at_ = 0;
  uint32_t calls_ = 0;
};

}  // namespace qiro::fuzz

#endif
