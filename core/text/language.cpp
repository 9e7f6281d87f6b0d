#include "core/text/language.h"

#include <atomic>

namespace {

// The address is the enum's registry key.
const char g_languageEnumKey = 0;
std::atomic<u32> g_currentLanguage{Language::kUnset};

}  // namespace

EnumTypeKey Language::EnumType() { return &g_languageEnumKey; }

void Language::RegisterEnum() {
  static const char* const kNames[] = {"kLANG_enUS", "kLANG_frFR", "kLANG_itIT",
                                       "kLANG_deDE", "kLANG_esES", "kLANG_jaJP"};
  for (s32 i = 0; i <= s32(kLastLanguage); ++i) EnumRegistry::Register(EnumType(), kNames[i], i);
}

u32 Language::GetCurrent() { return g_currentLanguage.load(std::memory_order_relaxed); }

void Language::SetCurrent(u32 language) { g_currentLanguage.store(language, std::memory_order_relaxed); }
