/*
 * Pulls the quoted log lines out of a Markdown text and checks them against the output of a run.
 * FindLogExcerpts walks the text fence by fence and yields records, which CheckLogExcerpts later
 * filters by run name and looks up in the output. Both sides are split by Lines, so a document
 * with CRLF ends still matches output with LF ends.
 */
#include "tests/render/gl/log_excerpts.h"

#include <sstream>
#include <unordered_set>

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A line feed at the very end adds no empty line: "a\n" gives one line, "a\n\n" gives two.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

size_t CommonBeginning(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::vector<LogExcerptLine> FindLogExcerpts(const std::string& document, const std::string& text) {
  std::vector<LogExcerptLine> found;
  const std::vector<std::string> lines = Lines(text);
  bool inFence = false, inExcerpt = false;
  std::string run;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string fence = Trimmed(lines[i]);
    if (fence.compare(0, 3, "```") == 0) {
      // Inside a fence, a line that starts with three backticks closes it, whatever follows them.
      if (inFence) {
        inFence = inExcerpt = false;
        continue;
      }
      inFence = true;
      std::istringstream info(fence.substr(3));
      std::string language;
      info >> language;
      inExcerpt = language == "log";
      // A failed read can leave an earlier fence's name in `run`, hence the explicit default.
      if (inExcerpt && !(info >> run)) run = "run";
      continue;
    }
    if (!inExcerpt || Trimmed(lines[i]).empty() || Trimmed(lines[i]) == "...") continue;
    // The untrimmed line is kept, so its indentation has to match the output too.
    found.push_back(LogExcerptLine{document, int(i + 1), run, lines[i]});
  }
  return found;
}

std::vector<std::string> CheckLogExcerpts(const std::vector<LogExcerptLine>& excerpts, const std::string& run,
                                          const std::string& output) {
  const std::vector<std::string> lines = Lines(output);
  const std::unordered_set<std::string> present(lines.begin(), lines.end());
  std::vector<std::string> messages;
  for (const LogExcerptLine& excerpt : excerpts) {
    if (excerpt.run != run || present.count(excerpt.text) != 0) continue;
    const std::string* nearest = nullptr;
    size_t best = 0;
    for (const std::string& line : lines) {
      const size_t common = CommonBeginning(line, excerpt.text);
      // The strict comparison keeps the earliest of equally near lines, and leaves `nearest` null
      // when no line shares even the first character.
      if (common > best) {
        best = common;
        nearest = &line;
      }
    }
    std::string message = excerpt.document + ":" + std::to_string(excerpt.line) + ": not a line of the run \"" + run +
                          "\": \"" + excerpt.text + "\"";
    message += nearest != nullptr ? "\n  nearest line of that run: \"" + *nearest + "\"" : "\n  no line of that run begins like it";
    messages.push_back(message);
  }
  return messages;
}
