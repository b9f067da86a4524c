// qiro-sim's property, item, fault, log and shared-memory commands.
#include "commands.h"

#include <cutils/properties.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "modem_db.h"
#include "nv.h"
#include "text_util.h"

namespace qirosim {
namespace {

// Prints the usage line to stderr and returns exit status 2, which keeps argument errors apart
// from the status 1 of database failures.
int Usage(const char *what) {
  std::fprintf(stderr, "usage: qiro-sim %s\n", what);
  return 2;
}

// Reports the database's own error text and returns exit status 1.
int DbFailure(const ModemDb &db) {
  std::fprintf(stderr, "qiro-sim: modem database: %s\n", db.error().c_str());
  return 1;
}

}  // namespace

// Property_get is given an empty default, so an unset property prints an empty line and still
// exits 0.
int GetProp(const std::vector<std::string> &args) {
  if (args.size() != 1) return Usage("getprop DIR NAME");
  char value[PROPERTY_VALUE_MAX];
  property_get(args[0].c_str(), value, "");
  std::printf("%s\n", value);
  return 0;
}

int SetProp(const std::vector<std::string> &args) {
  if (args.size() != 2) return Usage("setprop DIR NAME VALUE");
  // Any nonzero result from property_set is reported as a refusal with the naming and length
  // rules, and exits 1.
  if (property_set(args[0].c_str(), args[1].c_str()) != 0) {
    std::fprintf(stderr,
                 "qiro-sim setprop: refused (a name of 1-31 characters of [A-Za-z0-9._:@-], a "
                 "value of at most 91 characters; ctl.start/ctl.stop need a service of init.rc)\n");
    return 1;
  }
  return 0;
}

int NvCommand(const std::string &root, const std::vector<std::string> &args) {
  const char *usage = "nv DIR read ID | nv DIR write ID HEX | nv DIR erase ID";
  if (args.size() < 2) return Usage(usage);
  // The ID is parsed before the database is opened, so a bad ID gives the usage message without
  // touching the database, whatever the subcommand.
  auto id = ParseNumber(args[1], UINT32_MAX);
  if (!id) return Usage(usage);
  ModemDb db(root);
  if (!db.ok()) return DbFailure(db);
  uint32_t nv_id = static_cast<uint32_t>(*id);
  if (args[0] == "read" && args.size() == 2) {
    StoredItem item = db.ReadItem(nv_id);
    if (!item.ok) return DbFailure(db);
    if (!item.written) {
      std::fprintf(stderr, "item %u was never written (inactive)\n", nv_id);
      // An item that was never written exits with NV_NOTACTIVE_S rather than 1, so callers can
      // tell an inactive item from a database failure.
      return NV_NOTACTIVE_S;
    }
    std::printf("%s\n", ToHex(item.data.data(), item.data.size()).c_str());
    return 0;
  }
  if (args[0] == "write" && args.size() == 3) {
    // ParseHex is capped at NV_ITEM_TYPE_SIZE bytes; any parse failure is reported as usage.
    auto bytes = ParseHex(args[2], NV_ITEM_TYPE_SIZE);
    if (!bytes) return Usage("nv DIR write ID HEX (at most 411 bytes of hex)");
    return db.WriteItem(nv_id, bytes->data(), bytes->size()) ? 0 : DbFailure(db);
  }
  if (args[0] == "erase" && args.size() == 2) {
    return db.EraseItem(nv_id) ? 0 : DbFailure(db);
  }
  return Usage(usage);
}

int FaultCommand(const std::string &root, const std::vector<std::string> &args) {
  const char *usage =
      "fault DIR null-zero calls N | null-zero ms T | item ID read|write|both STATUS |\n"
      "       refuse-writes STATUS | die-on-call N | clear | show";
  if (args.empty()) return Usage(usage);
  ModemDb db(root);
  if (!db.ok()) return DbFailure(db);
  const std::string &kind = args[0];
  bool ok;
  if (kind == "null-zero" && args.size() == 3 && (args[1] == "calls" || args[1] == "ms")) {
    auto n = ParseNumber(args[2], 1000000000);
    if (!n) return Usage(usage);
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // "calls N" arms the fault for a count with no deadline; "ms T" arms it until a wall-clock
    // deadline in epoch milliseconds, e.g. T=500 at now=1000 stores 1500 with a count of 0.
    ok = args[1] == "calls" ? db.SetNullZero(static_cast<int64_t>(*n), 0)
                            : db.SetNullZero(0, now + static_cast<int64_t>(*n));
  } else if (kind == "item" && args.size() == 4 &&
             (args[2] == "read" || args[2] == "write" || args[2] == "both")) {
    auto id = ParseNumber(args[1], UINT32_MAX);
    auto status = ParseNumber(args[3], INT32_MAX);
    if (!id || !status) return Usage(usage);
    uint32_t nv_id = static_cast<uint32_t>(*id);
    int st = static_cast<int>(*status);
    // The short-circuits pick the sides: "write" skips the read fault, "read" skips the write
    // fault, and "both" sets read then write, leaving write unset if read fails.
    ok = (args[2] == "write" || db.SetItemFault(nv_id, "read", st)) &&
         (args[2] == "read" || db.SetItemFault(nv_id, "write", st));
  } else if (kind == "refuse-writes" && args.size() == 2) {
    auto status = ParseNumber(args[1], INT32_MAX);
    if (!status) return Usage(usage);
    ok = db.SetRefuseWrites(static_cast<int>(*status));
  } else if (kind == "die-on-call" && args.size() == 2) {
    auto n = ParseNumber(args[1], 1000000000);
    if (!n) return Usage(usage);
    ok = db.SetDieOnCall(static_cast<int64_t>(*n));
  } else if (kind == "clear" && args.size() == 1) {
    ok = db.ClearFaults();
  } else if (kind == "show" && args.size() == 1) {
    // The description is printed as it comes, with no newline added here.
    std::printf("%s", db.DescribeFaults().c_str());
    ok = true;
  } else {
    return Usage(usage);
  }
  return ok ? 0 : DbFailure(db);
}

int PrintLogcat(const std::string &root) {
  std::ifstream in(root + "/dev/logcat", std::ios::binary);
  // The log file is copied byte for byte, and the exit status is 0 whatever happens.
  std::cout << in.rdbuf();
  return 0;
}

// The handshake words written to the shared-memory devices, in order.
int PrintSmem(const std::string &root) {
  for (const char *dev : {"/dev/qiro_smem", "/dev/smem_vendor1"}) {
    std::ifstream in(root + dev, std::ios::binary);
    std::printf("%s:", dev);
    unsigned char w[4];
    // Each 4-byte group is read as a little-endian word; w[3] is made unsigned before its shift so
    // a high top bit does not land in the int sign, e.g. bytes 01 00 00 80 print 2147483649.
    while (in.read(reinterpret_cast<char *>(w), 4)) {
      std::printf(" %u", w[0] | w[1] << 8 | w[2] << 16 | static_cast<unsigned>(w[3]) << 24);
    }
    // After the last failed read, gcount holds the bytes of a trailing partial word; a missing
    // device prints only its name.
    if (in.gcount() > 0) std::printf(" (+%ld stray bytes)", static_cast<long>(in.gcount()));
    std::printf("\n");
  }
  return 0;
}

}  // namespace qirosim
