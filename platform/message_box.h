// Asking the user a question: a caption, a text and a button style in, the
// button pressed out.
//
// MessageBoxService is the interface; the process has one current service,
// which starts as the backend chosen at build time (a headless one for now:
// it writes "caption: text" to standard error and answers at once). A
// window layer installs its own with SetMessageBoxService; tests and
// headless runs keep the headless one and set its answer.
// Texts are UTF-8. Show blocks until answered and may be called from any
// thread; the headless service serialises its output and bookkeeping.
// Failures: an answer of 0 (nothing could be shown).
#pragma once

#include <cstdint>

namespace plat {

// Button styles (low 4 bits of the flags).
enum : std::uint32_t {
  kMessageBoxOk = 0x0,
  kMessageBoxOkCancel = 0x1,
  kMessageBoxAbortRetryIgnore = 0x2,
  kMessageBoxYesNoCancel = 0x3,
  kMessageBoxYesNo = 0x4,
  kMessageBoxRetryCancel = 0x5,
  kMessageBoxCancelTryContinue = 0x6,
  kMessageBoxButtonMask = 0xF,
  // Icons.
  kMessageBoxIconError = 0x10,
  kMessageBoxIconQuestion = 0x20,
  kMessageBoxIconWarning = 0x30,
  kMessageBoxIconInformation = 0x40,
  // Default button (otherwise the first).
  kMessageBoxDefaultButton2 = 0x100,
  kMessageBoxDefaultButton3 = 0x200,
};

// Answers: the button pressed.
enum MessageBoxAnswer : int {
  kMessageBoxNoAnswer = 0,
  kAnswerOk = 1,
  kAnswerCancel = 2,
  kAnswerAbort = 3,
  kAnswerRetry = 4,
  kAnswerIgnore = 5,
  kAnswerYes = 6,
  kAnswerNo = 7,
  kAnswerTryAgain = 10,
  kAnswerContinue = 11,
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual int Show(const char* caption, const char* text,
                   std::uint32_t flags) = 0;
};

// The headless service: writes the question to standard error (unless
// silenced) and answers with the configured answer, or, when none is set
// (kMessageBoxNoAnswer), with the style's default button. It remembers
// what it was asked so tests can read it back.
class HeadlessMessageBox : public MessageBoxService {
 public:
  int Show(const char* caption, const char* text,
           std::uint32_t flags) override;

  void SetAnswer(int answer) { answer_ = answer; }
  void SetEcho(bool echo) { echo_ = echo; }

  int ShownCount() const { return shown_; }
  std::uint32_t LastFlags() const { return lastFlags_; }
  // The last caption and text, cut to 255 bytes.
  const char* LastCaption() const { return lastCaption_; }
  const char* LastText() const { return lastText_; }

 private:
  int answer_ = kMessageBoxNoAnswer;
  bool echo_ = true;
  int shown_ = 0;
  std::uint32_t lastFlags_ = 0;
  char lastCaption_[256] = {};
  char lastText_[256] = {};
};

// The button a style answers with when nobody chooses (honours the
// default-button flags).
int DefaultMessageBoxAnswer(std::uint32_t flags);

// The service this build shows questions with when nothing else is
// installed (headless in this build). Lives for the whole process.
MessageBoxService& SystemMessageBox();

// The current service, and its replacement (null restores
// SystemMessageBox). The installed service must outlive its use.
MessageBoxService& CurrentMessageBox();
void SetMessageBoxService(MessageBoxService* service);

}  // namespace plat
