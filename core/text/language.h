// Language: the game's languages as an enum of the registry ("kLANG_enUS"
// 0 ... "kLANG_jaJP" 5) and the process-wide current language, which
// counts as unset while it is above 5 (it starts unset). LookupLanguage
// turns a registered name into its value (the language setting names one).
//
// Threads: registration and the current language are set on the main
// thread during start-up and only read afterwards.
#pragma once

#include "core/text/enum_registry.h"
#include "core/types.h"

enum Languages : u32 {
  kLANG_enUS = 0,
  kLANG_frFR = 1,
  kLANG_itIT = 2,
  kLANG_deDE = 3,
  kLANG_esES = 4,
  kLANG_jaJP = 5,
};

class Language {
public:
  static constexpr u32 kLastLanguage = 5;
  // No language: the configured language until it is known, and any value
  // above kLastLanguage counts as this.
  static constexpr u32 kUnset = 6;

  // The registry key of the language enum.
  static EnumTypeKey EnumType();
  // Registers the six enumerators (again is harmless).
  static void RegisterEnum();

  static u32 GetCurrent();
  static void SetCurrent(u32 language);
  static bool IsSet() { return GetCurrent() <= kLastLanguage; }

  // The language named by the first two bytes of a language file: "EN",
  // "FR", "IT", "DE", "ES" give 0 to 4; anything else (lower case, "JA",
  // fewer than two bytes), or no file, gives 0.
  static u32 FromFile(const char* path);
};

// The registered name of a language ("kLANG_frFR"), "none" for a value
// outside 0..5.
const char* LanguageName(u32 language);

// The installation's language: Language::FromFile("language.txt") in the
// current folder.
u32 GetLanguageFromFile();

// The value registered under `text` in the language enum: true with the
// value in `out`; false, with `out` untouched, for an unknown text, a null
// one, or while the enum is not registered.
bool LookupLanguage(const char* text, Languages& out);
