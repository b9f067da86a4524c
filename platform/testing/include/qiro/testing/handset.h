// A simulated handset for end-to-end tests: a fresh sysroot made by
// `qiro-sim create` in a temporary directory, its modem simulator, and the
// programs, properties, files, faults and modem items of the handset.
//
//   qiro::testing::Handset phone;
//   ASSERT_TRUE(phone.ok());
//   auto run = phone.Run({"nvbkd", "check"});
//   EXPECT_EQ(run.status, 1) << run.output;
//   EXPECT_NE(phone.ReadFile("/data/nvitem_backup.log").find("..."), std::string::npos);
//
// The sysroot is removed when the handset goes away, unless the test has
// failed: then it is kept and its path printed, for a look at what happened.
#ifndef QIRO_TESTING_HANDSET_H
#define QIRO_TESTING_HANDSET_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qiro::testing {

struct ProgramResult {
  int status = -1;     // exit status, 128 + signal, or -1 when it could not run or timed out
  std::string output;  // standard output and standard error, interleaved
};

class Handset {
 public:
  Handset();
  ~Handset();
  Handset(const Handset &) = delete;
  Handset &operator=(const Handset &) = delete;

  // False when the handset could not be made (the reason is reported as a
  // test failure).
  bool ok() const { return ok_; }
  const std::string &root() const { return root_; }
  // Where the handset's absolute `path` lies on the host.
  std::string Path(const std::string &handset_path) const { return root_ + handset_path; }

  // Sets QIRO_SYSROOT of this test process to the handset, so that the test
  // can call the platform (properties, NV client) itself. The platform reads
  // QIRO_SYSROOT once per process: enter at most one handset per process.
  void EnterThisProcess() const;

  // The modem simulator, in the background until stopped (or until the
  // handset goes away). Start waits until it answers.
  bool StartModem();
  void StopModem();
  bool ModemRunning();

  // Runs a program inside the handset (`qiro-sim run`): the modem simulator
  // is started for it unless already running; PATH holds the build's
  // programs and the handset's /system/bin.
  ProgramResult Run(const std::vector<std::string> &argv, int timeout_s = 120);
  // The same with `env` ("NAME=VALUE") added to the environment.
  ProgramResult Run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    int timeout_s = 120);
  // Runs `qiro-sim COMMAND ROOT ARGS...`.
  ProgramResult Sim(const std::string &command, const std::vector<std::string> &args = {});

  std::string GetProp(const std::string &name);
  bool SetProp(const std::string &name, const std::string &value);

  std::string ReadFile(const std::string &handset_path) const;
  bool WriteFile(const std::string &handset_path, const std::string &bytes) const;
  std::string Logcat() const { return ReadFile("/dev/logcat"); }

  // `qiro-sim fault ROOT ARGS...`, e.g. {"die-on-call", "3"},
  // {"item", "550", "read", "7"}, {"null-zero", "calls", "2"}, {"clear"}.
  bool Fault(const std::vector<std::string> &args);

  // The modem's items, straight from its database; nullopt when never
  // written.
  std::optional<std::vector<uint8_t>> ReadItem(uint32_t nv_id);
  bool WriteItem(uint32_t nv_id, const std::vector<uint8_t> &bytes);
  bool EraseItem(uint32_t nv_id);

  // The directory of the build's programs.
  static std::string BinDir();

 private:
  std::string root_;
  bool ok_ = false;
  pid_t modem_ = 0;
};

}  // namespace qiro::testing

#endif
