// Message boxes on SDL2.
#include <SDL.h>

#include <mutex>

#include "platform/message_box.h"
#include "platform/sdl/sdl_platform.h"

namespace plat {
namespace {

struct Button {
  int answer;
  const char* text;
};

// The buttons of each style, in reading order.
int ButtonsForStyle(std::uint32_t style, Button (&out)[3]) {
  // Fills only the first entries of out and returns how many; the rest stay unset and must not be
  // read.
  switch (style) {
    case kMessageBoxOkCancel:
      out[0] = {kAnswerOk, "OK"};
      out[1] = {kAnswerCancel, "Cancel"};
      return 2;
    case kMessageBoxAbortRetryIgnore:
      out[0] = {kAnswerAbort, "Abort"};
      out[1] = {kAnswerRetry, "Retry"};
      out[2] = {kAnswerIgnore, "Ignore"};
      return 3;
    case kMessageBoxYesNoCancel:
      out[0] = {kAnswerYes, "Yes"};
      out[1] = {kAnswerNo, "No"};
      out[2] = {kAnswerCancel, "Cancel"};
      return 3;
    case kMessageBoxYesNo:
      out[0] = {kAnswerYes, "Yes"};
      out[1] = {kAnswerNo, "No"};
      return 2;
    case kMessageBoxRetryCancel:
      out[0] = {kAnswerRetry, "Retry"};
      out[1] = {kAnswerCancel, "Cancel"};
      return 2;
    case kMessageBoxCancelTryContinue:
      out[0] = {kAnswerCancel, "Cancel"};
      out[1] = {kAnswerTryAgain, "Try Again"};
      out[2] = {kAnswerContinue, "Continue"};
      return 3;
    // Takes the plain OK style and any style value not listed above.
    default:
      out[0] = {kAnswerOk, "OK"};
      return 1;
  }
}

// Turns the style flags into SDL buttons whose ids are the answers themselves, so SDL's result
// needs no translation back.
class SdlMessageBoxImpl : public MessageBoxService {
 public:
  int Show(const char* caption, const char* text, std::uint32_t flags) override {
    // Held until the user answers, so a question from a second thread waits for the first box to
    // close.
    std::lock_guard<std::mutex> guard(lock_);
    Button buttons[3];
    int count = ButtonsForStyle(flags & kMessageBoxButtonMask, buttons);
    // The third-button flag is tested first and wins when both are set.
    int defaultIndex = (flags & kMessageBoxDefaultButton3) ? 2 : (flags & kMessageBoxDefaultButton2) ? 1 : 0;
    // A default beyond the style's buttons falls back to the first: Yes/No with the third-button
    // flag gives index 2, which is not below 2, so Yes becomes the default.
    if (defaultIndex >= count) defaultIndex = 0;
    SDL_MessageBoxButtonData data[3];
    for (int i = 0; i < count; ++i) {
      data[i].flags = i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
      data[i].buttonid = buttons[i].answer;
      data[i].text = buttons[i].text;
    }
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    // The mask keeps only the icon bits. SDL has no question kind, so that icon, like none at all,
    // shows as information.
    switch (flags & 0xF0) {
      case kMessageBoxIconError: kind = SDL_MESSAGEBOX_ERROR; break;
      case kMessageBoxIconWarning: kind = SDL_MESSAGEBOX_WARNING; break;
      default: break;
    }
    SDL_MessageBoxData box = {};
    box.flags = kind;
    // No parent window, so a box can be shown before the game has one.
    box.window = nullptr;
    // Null caption or text becomes an empty string, so SDL gets valid pointers.
    box.title = caption ? caption : "";
    box.message = text ? text : "";
    box.numbuttons = count;
    box.buttons = data;
    int answer = 0;
    if (SDL_ShowMessageBox(&box, &answer) != 0) {
      // Nothing could be shown: say it where a person running the program
      // will still see it.
      return SystemMessageBox().Show(caption, text, flags);
    }
    // Closing the box without a button answers like Cancel where there is one.
    if (answer < 0) answer = count > 1 ? buttons[count - 1].answer : buttons[0].answer;
    return answer;
  }

 private:
  std::mutex lock_;
};

}  // namespace

MessageBoxService& SdlMessageBox() {
  // Never deleted, so the service and its lock outlast static destruction.
  static SdlMessageBoxImpl* box = new SdlMessageBoxImpl;
  return *box;
}

}  // namespace plat
