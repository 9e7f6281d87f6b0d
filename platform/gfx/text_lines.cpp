#include "platform/gfx/text_lines.h"

#include <cstring>

namespace gfx {

namespace {

// The printable character of the UTF-8 sequence at text[i] (its length in
// *length); a line feed stays, anything outside printable ASCII is '?'.
char NextCharacter(const char* text, s32 count, s32 i, s32* length) {
  const u8 lead = u8(text[i]);
  s32 n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (i + n > count) n = count - i;
  *length = n;
  if (lead == '\n') return '\n';
  return n == 1 && lead >= 32 && lead < 127 ? char(lead) : '?';
}

float Measure(const std::string& text, CharacterAdvance advance, const void* context) {
  float width = 0.0f;
  for (char c : text) width += advance(c, context);
  return width;
}

// Appends the paragraph (no line feeds) broken into lines of at most
// `width`, breaking only at spaces.
void BreakParagraph(const std::string& paragraph, float width, CharacterAdvance advance, const void* context,
                    std::vector<std::string>* lines) {
  std::string line;
  float lineWidth = 0.0f;
  bool hasWord = false;
  size_t i = 0;
  while (i < paragraph.size()) {
    size_t wordStart = paragraph.find_first_not_of(' ', i);
    if (wordStart == std::string::npos) wordStart = paragraph.size();
    size_t wordEnd = paragraph.find(' ', wordStart);
    if (wordEnd == std::string::npos) wordEnd = paragraph.size();
    const std::string spaces = paragraph.substr(i, wordStart - i);
    const std::string word = paragraph.substr(wordStart, wordEnd - wordStart);
    i = wordEnd;
    const float spacesWidth = Measure(spaces, advance, context);
    const float wordWidth = Measure(word, advance, context);
    if (hasWord && lineWidth + spacesWidth + wordWidth > width) {
      // Trailing spaces past the edge have nothing to carry: they go.
      if (word.empty()) break;
      lines->push_back(line);
      // So do the spaces at the break.
      line = word;
      lineWidth = wordWidth;
      continue;
    }
    line += spaces;
    line += word;
    lineWidth += spacesWidth + wordWidth;
    if (!word.empty()) hasWord = true;
  }
  lines->push_back(line);
}

}  // namespace

std::vector<std::string> SplitTextLines(const char* text, s32 count, u32 format, float width,
                                        CharacterAdvance advance, const void* context) {
  std::vector<std::string> paragraphs(1);
  if (text != nullptr) {
    if (count < 0) count = s32(std::strlen(text));
    for (s32 i = 0; i < count;) {
      s32 length = 1;
      const char c = NextCharacter(text, count, i, &length);
      if (c == '\n')
        paragraphs.emplace_back();
      else
        paragraphs.back().push_back(c);
      i += length;
    }
  }
  if (!(format & kDT_WORDBREAK)) return paragraphs;
  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) BreakParagraph(paragraph, width, advance, context, &lines);
  return lines;
}

}  // namespace gfx
