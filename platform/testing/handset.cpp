// The simulated handset of end-to-end tests, driven through qiro-sim.
#include "qiro/testing/handset.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"
#include "qiro/modem_link.h"

namespace qiro::testing {
namespace {

namespace fs = std::filesystem;

// qiro-sim is looked up next to the build's other programs, in the directory that BinDir()
// returns, and not through PATH.
std::string SimPath() { return Handset::BinDir() + "/qiro-sim"; }

// Sends a ping made only of the request head and waits for the reply within the bound of 2000 that
// is passed to modem::Exchange. It returns true only when the exchange works and the reply's
// status is 0. StartModem polls it to tell when the simulator is ready.
bool ModemAnswers(const std::string &root) {
  modem::Request req{};
  req.magic = modem::kMagic;
  req.op = modem::kPing;
  modem::Reply reply;
  return modem::Exchange(root, req, modem::kRequestHead, &reply, 2000) && reply.status == 0;
}

// While a test is running, this checks that test's failures. Outside a test, it falls back to
// whether the whole run has failed. The destructor uses the answer to decide whether the sysroot
// is kept.
bool TestHasFailed() {
  auto *unit = ::testing::UnitTest::GetInstance();
  return unit->current_test_info() != nullptr ? ::testing::Test::HasFailure() : unit->Failed();
}

// Only lowercase digits are accepted. Uppercase letters, a newline or any other character give -1,
// and that ends the parsing in ReadItem.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Handset::BinDir() { return QIRO_BIN_DIR; }

Handset::Handset() {
  std::string tmpl = (fs::temp_directory_path() / "qiro-handset-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, so on success tmpl holds the path of the new
  // directory. On failure root_ stays empty and ok_ stays false.
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory for a handset";
    return;
  }
  root_ = tmpl;
  ProgramResult made = RunProgram({SimPath(), "create", root_}, {}, 60);
  ok_ = made.status == 0;
  if (!ok_) ADD_FAILURE() << "qiro-sim create " << root_ << " failed:\n" << made.output;
}

Handset::~Handset() {
  // Services that are still running end with the handset.
  std::error_code ec;
  // Service names are gathered first and stopped afterwards, so that SetProp does not run while
  // the property directory is still being iterated.
  std::vector<std::string> states;
  // Because this overload takes an error_code, an unreadable or missing directory yields no
  // entries instead of throwing from inside a destructor.
  for (const auto &entry : fs::directory_iterator(root_ + "/dev/__properties__", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("init.svc.", 0) == 0) states.push_back(name);
  }
  for (const std::string &state : states) {
    // substr(9) drops the 9-character prefix "init.svc.", so the state "init.svc.nvbkd" leads to
    // stopping "nvbkd".
    if (GetProp(state) == "running") SetProp("ctl.stop", state.substr(9));
  }
  StopModem();
  // root_ is empty only when mkdtemp failed, and then there is nothing to keep or remove.
  if (root_.empty()) return;
  if (TestHasFailed()) {
    std::fprintf(stderr, "[ handset  ] kept for a look: %s\n", root_.c_str());
  } else {
    fs::remove_all(root_, ec);
  }
}

void Handset::EnterThisProcess() const { setenv("QIRO_SYSROOT", root_.c_str(), 1); }

bool Handset::StartModem() {
  if (ModemRunning()) return true;
  std::string sim = SimPath(), log = root_ + "/modem/modem.log";
  pid_t pid = fork();
  if (pid == 0) {
    // O_CLOEXEC closes only this descriptor at exec. The copies made by dup2 onto stdout and
    // stderr stay open in the simulator.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execl(sim.c_str(), sim.c_str(), "modem", root_.c_str(), static_cast<char *>(nullptr));
    // _exit(127) is reached only when execl fails, and it skips the parent's atexit handlers and
    // buffers.
    _exit(127);
  }
  if (pid < 0) return false;
  modem_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop polls every 10 ms for up to 10 s. If the child exits first, ModemRunning has already
  // reaped it. On timeout, StopModem kills and reaps it. Either way the log is attached to the
  // failure.
  while (!ModemAnswers(root_)) {
    if (!ModemRunning() || std::chrono::steady_clock::now() > deadline) {
      StopModem();
      ADD_FAILURE() << "the modem simulator did not start:\n" << ReadFile("/modem/modem.log");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Handset::StopModem() {
  if (modem_ <= 0) return;
  kill(modem_, SIGTERM);
  int status;
  // The wait blocks until the simulator is reaped and retries when a signal interrupts it.
  // Clearing modem_ afterwards makes later Stop and Running calls do nothing.
  while (waitpid(modem_, &status, 0) < 0 && errno == EINTR) {
  }
  modem_ = 0;
}

bool Handset::ModemRunning() {
  if (modem_ <= 0) return false;
  int status;
  // With WNOHANG, waitpid returns the pid only once the child has ended, and it reaps the child at
  // the same moment. modem_ must then be cleared so that the pid is never waited on or killed
  // again.
  if (waitpid(modem_, &status, WNOHANG) == modem_) {
    modem_ = 0;  // it ended (a fault may have told it to die)
    return false;
  }
  return true;
}

ProgramResult Handset::Run(const std::vector<std::string> &argv, int timeout_s) {
  return Run(argv, {}, timeout_s);
}

ProgramResult Handset::Run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                           int timeout_s) {
  std::vector<std::string> full{SimPath(), "run", root_, "--"};
  // The program's own arguments follow "--", so qiro-sim does not read them as its own options.
  full.insert(full.end(), argv.begin(), argv.end());
  return RunProgram(full, env, timeout_s);
}

ProgramResult Handset::Sim(const std::string &command, const std::vector<std::string> &args) {
  std::vector<std::string> full{SimPath(), command, root_};
  full.insert(full.end(), args.begin(), args.end());
  return RunProgram(full, {}, 60);
}

std::string Handset::GetProp(const std::string &name) {
  std::string out = Sim("getprop", {name}).output;
  // One trailing newline is removed, so an unset property comes back as an empty string.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool Handset::SetProp(const std::string &name, const std::string &value) {
  return Sim("setprop", {name, value}).status == 0;
}

std::string Handset::ReadFile(const std::string &handset_path) const {
  // A file that is missing or unreadable yields an empty string, the same as an empty file.
  std::ifstream in(Path(handset_path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Handset::WriteFile(const std::string &handset_path, const std::string &bytes) const {
  std::ofstream out(Path(handset_path), std::ios::binary | std::ios::trunc);
  out << bytes;
  // flush() returns the stream, and its state reports whether any of the writes failed.
  return static_cast<bool>(out.flush());
}

bool Handset::Fault(const std::vector<std::string> &args) { return Sim("fault", args).status == 0; }

std::optional<std::vector<uint8_t>> Handset::ReadItem(uint32_t nv_id) {
  ProgramResult r = Sim("nv", {"read", std::to_string(nv_id)});
  if (r.status != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  // Digits are read in pairs, high nibble first. Parsing stops at the first character that is not
  // a lowercase hex digit, such as a trailing newline, and an odd last digit is dropped. For
  // example, "0a1f\n" gives {0x0a, 0x1f}.
  for (size_t i = 0; i + 1 < r.output.size(); i += 2) {
    int hi = HexDigit(r.output[i]), lo = HexDigit(r.output[i + 1]);
    if (hi < 0 || lo < 0) break;
    bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return bytes;
}

bool Handset::WriteItem(uint32_t nv_id, const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte becomes two lowercase digits, high nibble first, so 0xa5 becomes "a5". An empty
  // vector is sent as an empty argument.
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return Sim("nv", {"write", std::to_string(nv_id), hex}).status == 0;
}

bool Handset::EraseItem(uint32_t nv_id) {
  return Sim("nv", {"erase", std::to_string(nv_id)}).status == 0;
}

}  // namespace qiro::testing
