// libFuzzer target: the audio kit's project file reader over arbitrary
// bytes. A file it accepts must write back to the same bytes, and what it
// refuses it refuses whole (the output stays empty).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audiokit/kit_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audiokit::KitProjectFile project;
  std::string error;
  if (!audiokit::ReadProjectFile(data, size, &project, &error)) {
    if (!project.events.empty() || !project.categories.empty() || error.empty()) std::abort();
    return 0;
  }
  const std::vector<uint8_t> written = audiokit::WriteProjectFile(project);
  if (written.size() != size || !std::equal(written.begin(), written.end(), data)) std::abort();
  return 0;
}
