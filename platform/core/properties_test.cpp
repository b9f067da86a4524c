// The property store as processes of one sysroot see it. The test program
// runs in a fresh sysroot of its own, made before the first test.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "qiro/sysroot.h"

namespace {

// A global environment: SetUp runs once before the first test and points QIRO_SYSROOT at a fresh
// directory. The sysroot and the store directory are cached on first use for the whole process, so
// this must happen before any property call. TearDown keeps the directory on disk when any test
// failed.
class TestSysroot : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qiro-core-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl then holds the made path.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "dev");
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "system/bin");
    setenv("QIRO_SYSROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Failed()) std::filesystem::remove_all(root_);
  }

 private:
  std::filesystem::path root_;
};

// gtest takes ownership of the environment; the static initializer registers it before the tests
// run.
const auto *const kSysroot = ::testing::AddGlobalTestEnvironment(new TestSysroot);

// Besides returning the value, each call checks that property_get's result equals the length of
// the NUL-terminated string it wrote.
std::string Get(const char *key, const char *def = nullptr) {
  char value[PROPERTY_VALUE_MAX];
  int len = property_get(key, value, def);
  EXPECT_EQ(len, static_cast<int>(std::strlen(value)));
  return value;
}

// Runs `body` in a child process and returns its exit status.
template <typename F>
int InChild(F body) {
  pid_t pid = fork();
  // _exit skips static destructors and flushing the parent's copied stdio buffers. Only the low 8
  // bits of body's value survive, so a -1 from property_set shows up as 255.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 128, which no passing check expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The value crosses processes because the store is files in the shared sysroot.
TEST(Properties, SharedBetweenProcesses) {
  EXPECT_EQ(InChild([] { return property_set("test.shared", "from child"); }), 0);
  EXPECT_EQ(Get("test.shared"), "from child");
  ASSERT_EQ(property_set("test.shared", "from parent"), 0);
  EXPECT_EQ(InChild([] { return Get("test.shared") == "from parent" ? 0 : 1; }), 0);
}

TEST(Properties, DefaultForUnsetOrEmpty) {
  EXPECT_EQ(Get("test.unset", "fallback"), "fallback");
  EXPECT_EQ(Get("test.unset"), "");
  ASSERT_EQ(property_set("test.empty", ""), 0);
  EXPECT_EQ(Get("test.empty", "fallback"), "fallback");
  // A null value is stored as "", and a stored empty value falls back to the default just as an
  // unset one does.
  ASSERT_EQ(property_set("test.empty", nullptr), 0);
  EXPECT_EQ(Get("test.empty", "x"), "x");
  // A default longer than a value can be is cut to 91 characters.
  std::string long_default(200, 'd');
  // property_get copies at most 91 characters of a default, so 200 'd' come back as 91.
  EXPECT_EQ(Get("test.unset", long_default.c_str()), std::string(91, 'd'));
}

TEST(Properties, ValuesOfMoreThan91CharactersAreRefused) {
  std::string longest(91, 'v');
  ASSERT_EQ(property_set("test.long", longest.c_str()), 0);
  EXPECT_EQ(Get("test.long"), longest);
  std::string too_long(92, 'w');
  // strnlen finds 92 characters, so the call is refused and the 91-character value stays.
  EXPECT_EQ(property_set("test.long", too_long.c_str()), -1);
  EXPECT_EQ(Get("test.long"), longest);
}

TEST(Properties, NamesCannotLeaveTheStore) {
  for (const char *bad : {"", "../escape", "a/b", "..", ".hidden", "a..b", "trailing.",
                          "this.name.is.thirty.two.chars.xx", "sp ace", "nl\n"}) {
    EXPECT_EQ(property_set(bad, "x"), -1) << bad;
    EXPECT_EQ(Get(bad, "def"), "def") << bad;
  }
  EXPECT_EQ(property_set(nullptr, "x"), -1);
  EXPECT_EQ(Get(nullptr, "def"), "def");
  // None of the bad names reached Write, so "../escape" made no file outside the store.
  EXPECT_FALSE(std::filesystem::exists(std::string(qiro_sysroot()) + "/dev/escape"));
  EXPECT_EQ(property_set("this.name.is.thirty.one.chars.x", "ok"), 0);
}

TEST(Properties, HostileStoreFileIsCut) {
  std::string dir = std::string(qiro_sysroot()) + "/dev/__properties__";
  ASSERT_EQ(property_set("test.hostile", "short"), 0);
  // Writing the store file directly bypasses Write: Read caps the value at 91 bytes and then stops
  // at the first NUL, which gives "ab".
  std::ofstream(dir + "/test.hostile") << std::string(300, 'h');
  EXPECT_EQ(Get("test.hostile"), std::string(91, 'h'));
  std::ofstream(dir + "/test.hostile") << std::string("ab\0cd", 5);
  EXPECT_EQ(Get("test.hostile"), "ab");
  // Neither a FIFO nor a link out of the store is read.
  std::filesystem::remove(dir + "/test.hostile");
  ASSERT_EQ(mkfifo((dir + "/test.hostile").c_str(), 0644), 0);
  // The non-blocking open of the FIFO succeeds, but it is not a regular file, so the default comes
  // back.
  EXPECT_EQ(Get("test.hostile", "def"), "def");
  std::filesystem::remove(dir + "/test.hostile");
  std::ofstream(std::string(qiro_sysroot()) + "/outside") << "secret";
  std::filesystem::create_symlink(std::string(qiro_sysroot()) + "/outside", dir + "/test.hostile");
  EXPECT_EQ(Get("test.hostile", "def"), "def");
  // Setting it replaces the link, not the file it points to.
  ASSERT_EQ(property_set("test.hostile", "new"), 0);
  EXPECT_EQ(Get("test.hostile"), "new");
  std::ifstream outside(std::string(qiro_sysroot()) + "/outside");
  std::string kept;
  outside >> kept;
  EXPECT_EQ(kept, "secret");
}

// If a reader sees anything other than exactly a or b, that is a torn value. The temporary file
// plus rename means each open sees one whole file.
TEST(Properties, ReadersNeverSeeAHalfWrittenValue) {
  const std::string a(91, 'a'), b(7, 'b');
  ASSERT_EQ(property_set("test.race", a.c_str()), 0);
  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 400; ++i) property_set("test.race", (i % 2 ? a : b).c_str());
    _exit(0);
  }
  int torn = 0;
  for (int i = 0; i < 400; ++i) {
    std::string v = Get("test.race");
    if (v != a && v != b) ++torn;
  }
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(torn, 0);
}

}  // namespace
