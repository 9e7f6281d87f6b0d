#include "app/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/build_info.h"
#include "core/log/log.h"

namespace {

// The child's hook records what it was asked and the context on top of the
// log's stack into "hook.txt".
int CrashTestRecordingHook(void*, const char* text, const char* caption, int type) {
  char line[512];
  const int count = Log::GetContextCount();
  const char* top = count > 0 ? Log::GetContext(count - 1) : "";
  int n = std::snprintf(line, sizeof(line), "%s|%s|%d|%d|%s", caption, text, type, count, top);
  int fd = open("hook.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (write(fd, line, size_t(n)) < 0) {
    }
    close(fd);
  }
  return 0;
}

std::string CrashTestReadFile(const std::string& path) {
  std::string out;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return out;
}

class CrashHandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kw_crash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  void TearDown() override {
    std::remove((m_folder + "/" + kCrashDumpFileName).c_str());
    std::remove((m_folder + "/hook.txt").c_str());
    rmdir(m_folder.c_str());
  }

  // Runs `crash` in a child that installed the handler inside the folder,
  // with `contexts` log contexts already pushed; answers the wait status.
  int RunCrashingChild(void (*crash)(), int contexts) {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(m_folder.c_str()) != 0) _exit(90);
      // The handler's own lines are expected; keep the test output clean.
      int null = open("/dev/null", O_WRONLY);
      if (!std::getenv("KW_CRASH_TEST_STDERR")) dup2(null, 2);
      Log::SetMessageBoxHook(&CrashTestRecordingHook);
      static char buffers[4][Log::kContextBufferSize];
      for (int i = 0; i < contexts; ++i) Log::PushContext(buffers[i], "outer %d", i);
      InstallCrashHandler();
      crash();
      _exit(91);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  std::string m_folder;
};

// A store to an unmapped low address, past the sanitizers.
__attribute__((no_sanitize("address", "undefined"))) void CrashTestNullWrite() {
  // Read through a volatile so the compiler sees no constant address.
  volatile std::uintptr_t address = 16;
  volatile int* nowhere = reinterpret_cast<volatile int*>(address);
  *nowhere = 1;
}

void CrashTestAbort() { raise(SIGABRT); }

}  // namespace

TEST_F(CrashHandlerTest, SegmentationFaultWritesTheDumpCallsTheHookAndEndsWithTheSignal) {
  int status = RunCrashingChild(&CrashTestNullWrite, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(CrashTestReadFile(m_folder + "/hook.txt"), "Callstack||1|1|Crash: 0xc0000005");

  std::string dump = CrashTestReadFile(m_folder + "/" + kCrashDumpFileName);
  ASSERT_GE(dump.size(), 40u);
  EXPECT_EQ(dump.substr(0, 8), std::string("KWDUMP\0\0", 8));
  u32 words[4];
  std::memcpy(words, dump.data() + 8, sizeof(words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 524115u);
  EXPECT_EQ(words[2], u32(SIGSEGV));
  EXPECT_EQ(words[3], 0xC0000005u);
  u64 address = 1;
  std::memcpy(&address, dump.data() + 24, sizeof(address));
  EXPECT_EQ(address, 16u);
  u32 counts[2];
  std::memcpy(counts, dump.data() + 32, sizeof(counts));
  EXPECT_GT(counts[1], 0u);  // the faulting thread's frames
  EXPECT_EQ(dump.size(), 40u + 8u * (counts[0] + counts[1]));
}

TEST_F(CrashHandlerTest, ASecondCrashOverwritesTheDumpAndAFullContextStackTakesNoMore) {
  ASSERT_TRUE(WIFSIGNALED(RunCrashingChild(&CrashTestNullWrite, 0)));
  // The same name, created anew: the abort's dump replaces the fault's.
  int status = RunCrashingChild(&CrashTestAbort, 4);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_EQ(CrashTestReadFile(m_folder + "/hook.txt"), "Callstack||1|4|outer 3");
  std::string dump = CrashTestReadFile(m_folder + "/" + kCrashDumpFileName);
  ASSERT_GE(dump.size(), 24u);
  u32 code = 0;
  std::memcpy(&code, dump.data() + 20, sizeof(code));
  EXPECT_EQ(code, CrashCodeForSignal(SIGABRT));
}

TEST(CrashHandler, EachTakenSignalHasItsCrashCode) {
  const struct {
    int signal;
    u32 code;
  } cases[] = {{SIGSEGV, 0xC0000005u}, {SIGBUS, 0x80000002u}, {SIGFPE, 0xC0000094u},
               {SIGILL, 0xC000001Du},  {SIGABRT, 0x40000015u}, {SIGTERM, 0u}};
  for (const auto& c : cases) EXPECT_EQ(CrashCodeForSignal(c.signal), c.code) << c.signal;
}
