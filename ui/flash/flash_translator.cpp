/*
 * Turns text on its way to a movie into what is displayed. Translate sends a key with a leading
 * star to ExpandedLineText, which looks the line up and expands its text; other text is expanded
 * directly. Both paths share ExpandLineTextMarkup, which passes button tags to
 * AppendButtonPicture, and that asks ButtonIconName for a picture name suited to the current input
 * mode.
 */
#include "ui/flash/flash_translator.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/input/input_config.h"
#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "core/text/line_code.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

// Pad pictures sit a little lower than key pictures in the movies' lines.
constexpr int kPadPictureSpace = -8;
constexpr int kKeyPictureSpace = -32;

void AppendButtonPicture(std::string& out, const std::string& tag) {
  const char* button = FindControllerAlias(tag.c_str());
  char icon[64];
  ButtonIconName(button != nullptr ? button : tag.c_str(), icon);
  // The icon has at most 63 characters, so the finished tag fits here uncut.
  char picture[192];
  std::snprintf(picture, sizeof picture, kButtonPictureFormat, icon,
                IsGamepadMode() ? kPadPictureSpace : kKeyPictureSpace);
  out += picture;
}

struct KeyboardButton {
  const char* name;
  s32 button;
  const char* defaultIcon;  // null: the name itself
};

// Button names that stand for a keyboard key, and the key's picture when
// nothing is bound to the button.
constexpr KeyboardButton kKeyboardButtons[] = {
    {"BUTTON_A", BUTTON_A, "imgKEY_SPACE"},
    {"BUTTON_B", BUTTON_Shift, "imgKEY_SHIFT"},
    {"BUTTON_X", BUTTON_X, "imgKEY_E"},
    {"BUTTON_Y", BUTTON_Y, "imgKEY_Q"},
    {"BUTTON_TriggerRight", BUTTON_Tab, "imgKEY_TAB"},
    {"BUTTON_DPadUp", BUTTON_DPadUp, nullptr},
    {"BUTTON_DPadRight", BUTTON_DPadRight, nullptr},
    {"BUTTON_DPadDown", BUTTON_DPadDown, nullptr},
    {"BUTTON_DPadLeft", BUTTON_DPadLeft, nullptr},
};

}  // namespace

void ExpandLineTextMarkup(std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::string tag;
  bool inTag = false;
  for (char c : text) {
    // Each slash opens or closes a tag, so "a//b/return/c" becomes "a/b", a line break, then "c".
    if (c == '/') {
      if (!inTag) {
        inTag = true;
        tag.clear();
        continue;
      }
      inTag = false;
      if (tag.empty())
        out += '/';
      else if (tag == "return")
        out += '\n';
      else if (tag != "bleep")
        AppendButtonPicture(out, tag);
      continue;
    }
    if (inTag)
      tag += c;
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  // A lone slash is ordinary text: "1/2" leaves "2" in the tag and comes out as "1/2" again.
  if (inTag) {
    out += '/';
    out += tag;
  }
  text.swap(out);
}

void ButtonIconName(const char* name, char (&buffer)[64]) {
  if (name == nullptr) name = "";
  // The name goes in first, so every path below that finds no icon leaves a usable result.
  std::snprintf(buffer, sizeof buffer, "%s", name);
  if (IsGamepadMode()) return;
  for (const KeyboardButton& entry : kKeyboardButtons) {
    if (std::strcmp(entry.name, name) != 0) continue;
    const char* icon = GetKeyIconName(GetRemap(entry.button, 0));
    // The bound key's icon wins. With an empty one, BUTTON_A falls back to imgKEY_SPACE, while
    // BUTTON_DPadUp has no default and keeps its own name.
    if (icon[0] == '\0' && entry.defaultIcon != nullptr) icon = entry.defaultIcon;
    if (icon[0] != '\0') std::snprintf(buffer, sizeof buffer, "%s", icon);
    return;
  }
  if (std::strncmp(name, "KEY_", 4) == 0) std::snprintf(buffer, sizeof buffer, "img%s", name);
}

std::u16string ExpandedLineText(std::string_view code) {
  // The size test guards code[4], and the cast is needed because isdigit is undefined for negative
  // char values.
  if (code.size() != 11 || !std::isdigit(static_cast<unsigned char>(code[4]))) return {};
  const std::string text(code);
  const LineCode line = LineCode::Intern(text.c_str());
  const LineCodeData* record = LineDatabase::Get()->FindLine(line);
  if (record == nullptr) return uikit::Utf8ToUtf16(kUnknownLineCodeText);
  std::string shown = record->GetText() != nullptr ? record->GetText() : "";
  ExpandLineTextMarkup(shown);
  return uikit::Utf8ToUtf16(shown);
}

bool FlashTranslator::Translate(std::u16string* destination, std::u16string_view key) {
  if (destination == nullptr) return false;
  // The star shifts the code by one, so key[5] here is code[4] in ExpandedLineText and a full key
  // has 12 units. A key of 13 or 14 passes this check but comes back empty from there.
  if (!key.empty() && key[0] == u'*') {
    // The code's own length check follows; this one keeps long keys from
    // being converted at all.
    if (key.size() < 12 || key.size() > 14 || key[5] < u'0' || key[5] > u'9') {
      destination->clear();
      return true;
    }
    *destination = ExpandedLineText(uikit::Utf16ToUtf8(key.substr(1)));
    return true;
  }
  std::string expanded = uikit::Utf16ToUtf8(key);
  ExpandLineTextMarkup(expanded);
  std::u16string copy = uikit::Utf8ToUtf16(expanded);
  if (copy.size() == key.size()) return false;
  *destination = std::move(copy);
  return true;
}
