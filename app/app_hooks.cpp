/*
 * Supplies the foundation's out-of-memory handler and its log message-box hook. The console hook
 * prints and returns at once, while the window hook waits for an answer from ShowMessageBox under
 * the device lock.
 */
#include "app/app_hooks.h"

#include <cstdio>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "platform/message_box.h"

namespace {
MessageBoxLockFn g_deviceLock = nullptr;
MessageBoxLockFn g_deviceUnlock = nullptr;
}  // namespace

void AppOutOfMemory() {}

int ConsoleMessageBoxHook(void*, const char* text, const char* caption, int) {
  std::fprintf(stderr, "CONSOLE APP MSG BOX: %s: %s", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return 0;
}

int ShowMessageBox(const char* text, const char* caption, int type) {
  bool okCancel = false;
  switch (type) {
    case 3: case 5: case 7: case 17: case 19: case 21: case 23:
      okCancel = true;
      break;
    default:
      break;
  }
  int answer = plat::CurrentMessageBox().Show(caption ? caption : "", text ? text : "",
                                              okCancel ? plat::kMessageBoxOkCancel : plat::kMessageBoxOk);
  // Folds the platform's answers into two results: Cancel on a type 5 box gives 16, OK gives 1.
  switch (answer) {
    case plat::kAnswerCancel:
    case plat::kAnswerAbort:
    case plat::kAnswerIgnore:
    case plat::kAnswerNo:
      return 16;
    default:
      return 1;
  }
}

void SetMessageBoxDeviceLock(MessageBoxLockFn lock, MessageBoxLockFn unlock) {
  g_deviceLock = lock;
  g_deviceUnlock = unlock;
}

int WindowMessageBoxHook(void*, const char* text, const char* caption, int type) {
  // Both pointers are read before the box opens, so a SetMessageBoxDeviceLock call made meanwhile
  // cannot pair the old lock with a new unlock.
  MessageBoxLockFn lock = g_deviceLock;
  MessageBoxLockFn unlock = g_deviceUnlock;
  if (lock) lock();
  int answer = ShowMessageBox(text, caption, type);
  if (unlock) unlock();
  return answer;
}

void InstallAppFoundationHooks(bool consoleApp) {
  SetOutOfMemoryHandler(&AppOutOfMemory);
  Log::SetMessageBoxHook(consoleApp ? &ConsoleMessageBoxHook : &WindowMessageBoxHook);
}
