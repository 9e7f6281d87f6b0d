/*
 * Records a message box request and answers it at once, with a preset answer or the one its
 * default button would give. The service in use is an atomic pointer that falls back to the
 * system's when null.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

std::mutex& HeadlessLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<MessageBoxService*> gCurrent{nullptr};

// Null gives an empty text; longer texts keep their first 255 bytes.
void CopyCut(char (&out)[256], const char* text) {
  std::size_t length = text ? std::strlen(text) : 0;
  if (length > sizeof(out) - 1) length = sizeof(out) - 1;
  if (length) std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

int DefaultMessageBoxAnswer(std::uint32_t flags) {
  static const int kButtons[][3] = {
      {kAnswerOk, kAnswerOk, kAnswerOk},                      // Ok
      {kAnswerOk, kAnswerCancel, kAnswerCancel},              // OkCancel
      {kAnswerAbort, kAnswerRetry, kAnswerIgnore},            // AbortRetryIgnore
      {kAnswerYes, kAnswerNo, kAnswerCancel},                 // YesNoCancel
      {kAnswerYes, kAnswerNo, kAnswerNo},                     // YesNo
      {kAnswerRetry, kAnswerCancel, kAnswerCancel},           // RetryCancel
      {kAnswerCancel, kAnswerTryAgain, kAnswerContinue},      // CancelTryContinue
  };
  std::uint32_t style = flags & kMessageBoxButtonMask;
  // A style beyond the table is answered as a plain Ok box.
  if (style >= sizeof(kButtons) / sizeof(kButtons[0])) style = 0;
  // The third button is tested first. Two-button rows repeat their second answer, so asking for a
  // third there still gives a real button: YesNo answers No.
  int which = (flags & kMessageBoxDefaultButton3) ? 2 : (flags & kMessageBoxDefaultButton2) ? 1 : 0;
  return kButtons[style][which];
}

int HeadlessMessageBox::Show(const char* caption, const char* text, std::uint32_t flags) {
  // One lock serves every instance, so echoed messages from different threads do not mix either.
  std::lock_guard<std::mutex> guard(HeadlessLock());
  ++shown_;
  lastFlags_ = flags;
  CopyCut(lastCaption_, caption);
  CopyCut(lastText_, text);
  if (echo_) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
  }
  return answer_ != kMessageBoxNoAnswer ? answer_ : DefaultMessageBoxAnswer(flags);
}

MessageBoxService& CurrentMessageBox() {
  MessageBoxService* service = gCurrent.load(std::memory_order_acquire);
  return service ? *service : SystemMessageBox();
}

void SetMessageBoxService(MessageBoxService* service) {
  gCurrent.store(service, std::memory_order_release);
}

}  // namespace plat
