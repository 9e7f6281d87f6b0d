// The crash handler: what the process does when it faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT).
//
// InstallCrashHandler runs when the application makes its window. The
// handler runs on an alternate stack of the installing thread (so a blown
// stack still reaches it) and behind the entry's own crash guard, which
// closes the session's input recording first. It then:
//   1. pushes "Crash: 0x%08x" with the crash code (0xC0000005 for SIGSEGV,
//      see CrashCodeForSignal) onto the log's context stack (when fewer
//      than four are stacked);
//   2. writes kCrashDumpFileName into the current folder, created anew;
//   3. shows the crash message titled "Callstack" (type 1) through the log's
//      message-box hook; the application's own hooks are not called inside
//      the handler (no window can be shown there): the console form
//      "CONSOLE APP MSG BOX: Callstack: " goes to standard error instead;
//   4. pops one context, sleeps 250 ms and lets the signal end the process.
//
// Dump file (all numbers little-endian): "KWDUMP\0\0", u32 format version 1,
// u32 code build, u32 signal, u32 crash code, u64 fault address, u32
// register count, u32 frame count, then the registers (u64 each, the
// machine's general registers in the order of its signal context) and the
// return addresses of the faulting thread (u64 each, at most 64).
//
// The dump and the console message are written with open and write only;
// the backtrace machinery is warmed up at install so that the handler does
// not load it. The log's context stack takes its short lock.
#pragma once

#include "core/types.h"

constexpr const char* kCrashDumpFileName = "KWDumpR1-524115.dmp";

void InstallCrashHandler();
// The crash code reported for a signal (0 for one the handler does not
// take).
u32 CrashCodeForSignal(int signal);
