// What a movie shows, in the player's language: FlashTranslator is the UI
// kit's translator (every text the kit is about to show passes it), and the
// markup helpers it and the movie commands share.
//
// Keys: a text starting with "*" is a line-code key: "*" and a line code of
// 11 characters whose fifth is a digit. It becomes the line's localised
// text with its markup expanded; a malformed key becomes empty, a
// well-formed code without a line "Unknown Linecode". Any other text is
// shown as the kit has it unless its markup expands (then the expansion).
//
// Markup: a tag is the text between two "/". "//" writes "/", "/return/" a
// line break, "/bleep/" nothing; any other tag names a button (directly, or
// as an alias of the controller alias table) and becomes the inline
// picture of that button or of the key bound to it. "&" outside a tag is
// written "&amp;"; a "/" left open at the end is copied through with the
// rest of the text.
//
// Threads: whichever thread advances or creates a movie, under the Flash
// lock; the line database and the input layer are only read. Failures:
// none (malformed input gives the texts above).
#pragma once

#include <string>
#include <string_view>

#include "platform/uikit/uikit.h"

// The picture tag a button name expands to.
constexpr const char* kButtonPictureFormat = "<img src='%s' align='baseline' vspace='%d' width='32' height='32'>";
// What a well-formed line code without a line shows.
constexpr const char* kUnknownLineCodeText = "Unknown Linecode";

// Expands the markup of `text` in place (8-bit text, UTF-8 passes through).
void ExpandLineTextMarkup(std::string& text);

// The picture name of a button name into `buffer` (cut to 63 characters):
// with the pad active the name itself (the movies' pictures are named after
// the pad's buttons); on the keyboard the icon of the key bound to the
// button it stands for, its default icon when none is bound, "img" + the
// name for other "KEY_" names, else the name unchanged.
void ButtonIconName(const char* name, char (&buffer)[64]);

// The expanded text of a line code (see the header comment): empty unless
// the code has 11 characters with a digit fifth.
std::u16string ExpandedLineText(std::string_view code);

class FlashTranslator : public uikit::Translator {
public:
  // Raw HTML fields and texts set by variables are translated too.
  unsigned Capabilities() const override { return kTranslateHtml | kTranslateDynamic; }
  bool Translate(std::u16string* destination, std::u16string_view key) override;
};
