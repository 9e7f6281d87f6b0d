// LocalisationDatabase: the game's localised texts and voice lines: the
// string tables added to it, the languages they offer and the one
// selected, and the "Voice" sound project it speaks through.
//
// There are no string-table resources yet: a table is kept by handle, and
// the database offers the languages it is told of (all five text
// languages, enUS to esES, by default).
//
// Ownership: the application makes it at start-up and deletes it at
// shutdown. Threads: main thread.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class LocalisationDatabase {
public:
  LocalisationDatabase();

  void AddStringTable(s32 handle);
  u32 GetStringTableCount() const { return m_tables.Count(); }
  // Bit i set: language i is offered.
  void SetOfferedLanguages(u32 mask) { m_offered = mask; }
  bool OffersLanguage(u32 language) const { return language < 32 && (m_offered & (1u << language)) != 0; }
  void SelectLanguage(u32 language) { m_language = language; }
  u32 GetLanguage() const { return m_language; }
  void ShutdownVoiceProject() { m_voiceShutDown = true; }
  bool IsVoiceShutDown() const { return m_voiceShutDown; }

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  Array<s32> m_tables;
  u32 m_offered = 0x1Fu;
  u32 m_language = 0;
  bool m_voiceShutDown = false;
};
