/*
 * Ties the language numbers to their registered names, holds the current language and reads a
 * language code from a file. RegisterEnum must run before LookupLanguage can find anything, since
 * that goes through EnumRegistry.
 */
#include "core/text/language.h"

#include <atomic>
#include <cstring>

#include "platform/file_system.h"

namespace {

// The address is the enum's registry key.
const char g_languageEnumKey = 0;
// Relaxed access suffices for the number itself but orders no other data between threads.
std::atomic<u32> g_currentLanguage{Language::kUnset};

}  // namespace

EnumTypeKey Language::EnumType() { return &g_languageEnumKey; }

void Language::RegisterEnum() {
  for (u32 i = 0; i <= kLastLanguage; ++i) EnumRegistry::Register(EnumType(), LanguageName(i), s32(i));
}

u32 Language::GetCurrent() { return g_currentLanguage.load(std::memory_order_relaxed); }

void Language::SetCurrent(u32 language) { g_currentLanguage.store(language, std::memory_order_relaxed); }

// A result of 0 means either "EN" or a failure, so callers cannot tell them apart.
u32 Language::FromFile(const char* path) {
  plat::FileOpenMode mode;
  mode.read = true;
  mode.shareRead = true;
  const int fd = plat::OpenFile(path, mode);
  if (fd < 0) return 0;
  char code[2] = {0, 0};
  const std::int64_t got = plat::ReadFile(fd, code, sizeof code);
  plat::CloseFile(fd);
  if (got != 2) return 0;
  // The index is the result, so the order must follow Languages: a file starting "FR" matches at
  // 1, kLANG_frFR.
  static const char* const kCodes[] = {"EN", "FR", "IT", "DE", "ES"};
  for (u32 i = 0; i < 5; ++i)
    if (std::memcmp(code, kCodes[i], 2) == 0) return i;
  return 0;
}

const char* LanguageName(u32 language) {
  static const char* const kNames[] = {"kLANG_enUS", "kLANG_frFR", "kLANG_itIT",
                                       "kLANG_deDE", "kLANG_esES", "kLANG_jaJP"};
  return language <= Language::kLastLanguage ? kNames[language] : "none";
}

u32 GetLanguageFromFile() { return Language::FromFile("language.txt"); }

bool LookupLanguage(const char* text, Languages& out) {
  if (text == nullptr) return false;
  s32 value = 0;
  if (!EnumRegistry::FindValueByName(Language::EnumType(), text, value)) return false;
  out = Languages(value);
  return true;
}
