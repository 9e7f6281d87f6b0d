/*
 * Turns a fatal signal into a small binary dump, a message and then the death of the process by
 * that same signal. InstallCrashHandler warms up backtrace and sets the alternate stack before it
 * registers CrashHandler. When a signal arrives, the handler formats its crash code, pushes that
 * as log context, writes the dump, shows the message, pauses and raises the signal again. The dump
 * and the console line share one raw write loop, which needs no stream buffers.
 */
#include "app/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "app/app_hooks.h"
#include "app/application.h"
#include "app/build_info.h"
#include "core/log/log.h"

namespace {

constexpr int kCrashMaxFrames = 64;
constexpr size_t kCrashStackSize = 64 * 1024;
alignas(16) char g_crashStack[kCrashStackSize];

// Nothing writes the crash message's text; it stays empty.
char g_crashText[256];

// A short write continues from where it stopped. An error or a zero result ends the loop silently,
// so the output may be cut short but the crash handling still goes on.
void CrashWrite(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t done = write(fd, at, size);
    if (done <= 0) return;
    at += done;
    size -= size_t(done);
  }
}

// Fills 17 characters and a terminator, so `out` needs at least 18 bytes. The shift runs from 28
// down to 0, highest digit first: 0xC0000005 becomes "Crash: 0xc0000005".
void CrashFormatCode(char* out, u32 code) {
  static const char kHex[] = "0123456789abcdef";
  std::memcpy(out, "Crash: 0x", 9);
  for (int i = 0; i < 8; ++i) out[9 + i] = kHex[(code >> (28 - 4 * i)) & 0xF];
  out[17] = '\0';
}

void CrashWriteDump(int signal, const siginfo_t* info, void* context) {
  int fd = open(kCrashDumpFileName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  void* frames[kCrashMaxFrames];
  const int frameCount = backtrace(frames, kCrashMaxFrames);
  u32 registerCount = 0;
  const u64* registers = nullptr;
#if defined(__x86_64__)
  u64 copied[NGREG];
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    for (int i = 0; i < NGREG; ++i) copied[i] = u64(uc->uc_mcontext.gregs[i]);
    registers = copied;
    registerCount = NGREG;
  }
#else
  (void)context;
#endif
  // The fields are ordered so that the u64 falls on offset 24 and the struct is 40 bytes without
  // padding. It is written as one block, so a reordering or a new field changes the file format.
  struct {
    char magic[8];
    u32 version, codeBuild, signal, code;
    u64 address;
    u32 registerCount, frameCount;
  } header;
  std::memcpy(header.magic, "KWDUMP\0\0", 8);
  header.version = 1;
  header.codeBuild = kCodeBuildVersion;
  header.signal = u32(signal);
  header.code = CrashCodeForSignal(signal);
  header.address = info != nullptr ? u64(reinterpret_cast<uintptr_t>(info->si_addr)) : 0;
  header.registerCount = registerCount;
  header.frameCount = frameCount > 0 ? u32(frameCount) : 0;
  CrashWrite(fd, &header, sizeof(header));
  if (registerCount) CrashWrite(fd, registers, registerCount * sizeof(u64));
  for (u32 i = 0; i < header.frameCount; ++i) {
    u64 address = u64(reinterpret_cast<uintptr_t>(frames[i]));
    CrashWrite(fd, &address, sizeof(address));
  }
  close(fd);
}

void CrashShowMessage() {
  Log::MessageBoxFn hook = Log::GetMessageBoxHook();
  if (hook == &ConsoleMessageBoxHook || hook == &WindowMessageBoxHook) {
    static const char kLine[] = "CONSOLE APP MSG BOX: Callstack: ";
    CrashWrite(2, kLine, sizeof(kLine) - 1);
    CrashWrite(2, g_crashText, std::strlen(g_crashText));
    CrashWrite(2, "\n", 1);
    return;
  }
  hook(nullptr, g_crashText, "Callstack", 1);
}

void CrashHandler(int signal, void* info, void* context) {
  char code[20];
  CrashFormatCode(code, CrashCodeForSignal(signal));
  char contextBuffer[Log::kContextBufferSize];
  Log::PushContext(contextBuffer, "%s", code);
  CrashWriteDump(signal, static_cast<const siginfo_t*>(info), context);
  CrashShowMessage();
  Log::PopContext();
  struct timespec pause = {0, 250 * 1000 * 1000};
  // An interrupted nanosleep stores the remaining time back in `pause`, so each retry sleeps only
  // the rest.
  while (nanosleep(&pause, &pause) != 0) {
  }
  // End with the signal itself, so the parent sees how the process died.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  // The default action must be back before raise, otherwise the signal would run a handler again
  // instead of ending the process.
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

u32 CrashCodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV: return 0xC0000005u;  // access violation
    case SIGBUS: return 0x80000002u;   // datatype misalignment
    case SIGFPE: return 0xC0000094u;   // integer divide by zero
    case SIGILL: return 0xC000001Du;   // illegal instruction
    case SIGABRT: return 0x40000015u;  // fatal application exit
    default: return 0;
  }
}

void InstallCrashHandler() {
  // The first backtrace loads the unwinder; inside the handler it must not
  // have to.
  void* warm[2];
  backtrace(warm, 2);
  stack_t stack = {};
  stack.ss_sp = g_crashStack;
  stack.ss_size = kCrashStackSize;
  // Set before the handler is registered, so a fault right after that already finds the stack in
  // place.
  sigaltstack(&stack, nullptr);
  InstallBehindEntryGuard(&CrashHandler);
}
