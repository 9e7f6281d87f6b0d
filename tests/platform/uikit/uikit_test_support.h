// What the kit's tests share: an opener over named byte strings, a log
// that keeps its lines, the Liberation faces, and the reference-picture
// comparison of CPU-rendered movies.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/uikit.h"

namespace uikit_test {

class MapOpener : public uikit::FileOpener {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> opened;
  void Add(const std::string& name, const std::string& bytes) { files[name].assign(bytes.begin(), bytes.end()); }
  std::unique_ptr<uikit::File> OpenFile(const char* path) override {
    opened.emplace_back(path);
    auto it = files.find(path);
    if (it == files.end()) return nullptr;
    return uikit::MakeMemoryFile(it->second);
  }
};

class CaptureLog : public uikit::Log {
 public:
  std::vector<std::string> warnings;
  std::vector<std::string> infos;
  void Message(uikit::LogLevel level, std::string_view text) override {
    (level == uikit::LogLevel::kInfo ? infos : warnings).emplace_back(text);
  }
};

// Bytes of /usr/share/fonts/truetype/liberation2/<file>.
std::vector<uint8_t> LiberationFace(const char* file);

// The CPU picture against tests/platform/uikit/reference/<name>.png: at
// least 99.9 % of pixels within 2 per channel. A failure writes
// <name>.actual.png and <name>.diff.png in the working folder; with
// KW_UPDATE_RENDER_REFERENCES=1 the reference is written instead.
void ExpectMatchesReference(const std::vector<uint8_t>& rgba, int width, int height, const char* name);

}  // namespace uikit_test
