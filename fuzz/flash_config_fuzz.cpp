// libFuzzer target: the interface's movie and font configuration
// resources read from arbitrary text, and compiled. The first byte picks
// the type (its value mod 2). What loads is used as the kit set-up would:
// the font set of every language (and of no language) is chosen, and
// each must be a set of the configuration or the built-in one. What loads
// must write; its text must read back, and from the second round on
// writing and reading change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log/log.h"
#include "fuzz/fuzz_kind_text.h"
#include "fuzz/fuzz_text.h"
#include "ui/flash/flash_kit_adapters.h"
#include "ui/flash/flash_resources.h"

namespace {

void FlashConfigFuzzQuiet(void*, int, int, const char*) {}

template <class T>
struct FlashKind;
template <>
struct FlashKind<DUIMovie> {
  static constexpr auto Write = &WriteDUIMovieText;
  static constexpr auto Read = &ReadDUIMovieText;
};
template <>
struct FlashKind<FlashConfig> {
  static constexpr auto Write = &WriteFlashConfigText;
  static constexpr auto Read = &ReadFlashConfigText;
};

void Use(const DUIMovie& movie) {
  char mapped[kFlashPathCapacity];
  const u32 length = MapFlashPath(movie.FlashFile.Text(), mapped);
  if (length >= kFlashPathCapacity || std::strlen(mapped) != length) std::abort();
}

void Use(const FlashConfig& config) {
  for (u32 language = 0; language <= FlashConfig::kLanguages; ++language) {
    const FontConfiguration fonts = ResolveFontConfiguration(&config, language);
    if (fonts.builtIn) {
      if (fonts.aliases.Count() != 2) std::abort();
      continue;
    }
    if (language >= FlashConfig::kLanguages) std::abort();
    const u32 index = config.FontIndexMap[language];
    if (index >= config.FontMapping.Count()) std::abort();
    for (u32 i = 1; i < fonts.aliases.Count(); ++i)
      if (std::strcmp(fonts.aliases[i - 1].alias.CStr(), fonts.aliases[i].alias.CStr()) >= 0) std::abort();
    DescribeFontConfiguration(fonts);
  }
}

template <class T>
void Run(const std::string& text) {
  CompileKindText<T>(text, [](const T& target) {
    Use(target);
    WriteKindText<FlashKind>(&target);
  });
  RoundTripKindText<FlashKind, T>(text, [](const T& object) { Use(object); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    Log::AddListener(&FlashConfigFuzzQuiet, nullptr);
    RegisterFlashResourceTypes();
    return true;
  }();
  (void)started;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text = FuzzTextAfterFirstByte(data, size);
  if (FuzzTextNesting(text) > kMaxFuzzTextNesting) return 0;
  if (data[0] % 2 == 0)
    Run<DUIMovie>(text);
  else
    Run<FlashConfig>(text);
  return 0;
}
