// The log excerpts quoted in the Markdown documents (README.md, docs/*.md)
// and their check against the output of the run they quote.
//
// An excerpt is a fenced block whose opening fence is "```log", optionally
// followed by the name of the run it comes from ("```log playthrough");
// without a name it is the run command's run ("run"). Inside it, every line
// but blank ones and "..." (lines left out) must be a whole line of that
// run's output, character for character. Other fenced or indented blocks
// are not excerpts.
#pragma once

#include <string>
#include <vector>

struct LogExcerptLine {
  std::string document;  // as given to FindLogExcerpts
  int line = 0;          // 1-based line of the document
  std::string run;       // "run" when the fence names none
  std::string text;
};

// The excerpt lines of `text`, the contents of the document `document`,
// in document order. An excerpt left open at the end still counts.
std::vector<LogExcerptLine> FindLogExcerpts(const std::string& document, const std::string& text);

// One message for each of `excerpts` that names `run` and is not a whole
// line of `output` (lines end at '\n'; a '\r' before it is dropped). The
// message names the document, its line, the run and the quoted line, and
// the output's line that shares the longest beginning with it, so that a
// drifted excerpt is quick to refresh.
std::vector<std::string> CheckLogExcerpts(const std::vector<LogExcerptLine>& excerpts, const std::string& run,
                                          const std::string& output);
