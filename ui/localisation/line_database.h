// LineDatabase: what the game knows of each line in the current language.
// Loading a language copies the records of the stories' string tables for
// it into one array indexed by line code, so FindLine and LineCode::GetText
// are one index: no hashing, no lock, no resource access. Beside it, the
// merged character-name map (speaker key -> line code of the shown name),
// the stories (the base story first, then those added), the languages the
// base story offers, and two current languages: the text language (whose
// tables were copied) and the voice language (whose audio projects were
// last applied). 6 stands for no language.
//
// A language is offered when the base story gives it string tables and
// either no audio projects or a first audio project with a streaming bank.
// Loading a language keeps the record of a line the new tables do not
// mention; a line code interned after the last load reads
// "<unknown linecode>" until the next load, a record without text "".
//
// Ownership: one process-wide database (Get); Create and Destroy bracket
// the game's use (Destroy also clears the line-code table). Threads: the
// main thread; stories and tables are loaded at priority 1000 and waited
// for. Failures: a story, table or map that cannot be had is skipped; a
// language not offered is refused (false) and nothing changes.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "core/types.h"
#include "ui/localisation/line_code_data.h"

struct Story;

class LineDatabase {
public:
  static constexpr u32 kNoLanguage = 6;

  // The process-wide database (never null).
  static LineDatabase* Get();

  // Empties the database (both languages 6) and loads the sound project
  // "Voice" (its result does not matter).
  static void Create();
  // Releases the "Voice" project, empties the database and clears the
  // line-code table.
  static void Destroy();
  // Queues a load of the story without waiting.
  static void PreloadStory(RsRef<Story> story);

  LineDatabase();

  // The one story from now on: names emptied, offered languages
  // recomputed; lines and both languages stay.
  void SetBaseStory(RsRef<Story> story);
  // Adds a story (not twice) and brings it to the current languages.
  void AddStory(RsRef<Story> story);
  // Drops every added story and reloads the base story's lines; the names
  // merged from dropped stories stay.
  void ResetToBaseStory();
  // True when the language is offered (the current one changes nothing).
  bool SetVoiceLanguage(u32 language);
  bool SetTextLanguage(u32 language);

  // The record of a line, or null (codes compared as unsigned).
  const LineCodeData* FindLine(LineCode code) const;
  LineCodeData* FindLine(LineCode code);
  bool Contains(LineCode code) const { return FindLine(code) != nullptr; }
  // "<unknown linecode>" outside the lines, "" for a record without text.
  const char* GetText(LineCode code) const;
  // The line code of a speaker's shown name, or -1.
  LineCode FindCharacterName(const char* key) const;

  u32 GetTextLanguage() const { return m_textLanguage; }
  u32 GetVoiceLanguage() const { return m_voiceLanguage; }
  const Array<u32>& GetLanguages() const { return m_languages; }
  bool OffersLanguage(u32 language) const;
  u32 GetStoryCount() const { return m_stories.Count(); }
  u32 GetLineCount() const { return m_lines.Count(); }

  // Tools and tests: a line's record set directly (the lines grow to
  // hold it; null when they cannot), a name mapped, and everything
  // emptied (lines, names, stories, languages).
  LineCodeData* Set(LineCode code, const LineCodeData& record);
  void MapCharacterName(const char* key, LineCode code);
  void Clear();

private:
  void LoadStoryLanguage(RsRef<Story> story, u32 language);
  void ApplyVoiceLanguage(RsRef<Story> story, u32 language);
  void ResizeLines(u32 count);

  u32 m_textLanguage = kNoLanguage;
  u32 m_voiceLanguage = kNoLanguage;
  Array<RsRef<Story>> m_stories;
  Array<LineCodeData> m_lines;
  HashTable<String, LineCode> m_names;
  Array<u32> m_languages;
};
