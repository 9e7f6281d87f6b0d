/*
 * Fills one array with the current language's line records, so a lookup is a bounds check and an
 * index. SetBaseStory works out which languages can be chosen, and the two language setters refuse
 * others before walking the held stories. The base story comes first in that walk, so a record
 * from an added story replaces the base story's record for the same code. AddStory and
 * ResetToBaseStory also apply voice before text. A story added while no language is set is merely
 * held until a setter reaches it.
 */
#include "ui/localisation/line_database.h"

#include <cstring>

#include "audio/audio_system.h"
#include "audio/wave_cache.h"
#include "core/memory/memory.h"
#include "ui/localisation/string_table.h"

namespace {

constexpr const char kUnknownLineCode[] = "<unknown linecode>";

const char* DatabaseText(LineCode code) { return LineDatabase::Get()->GetText(code); }

}  // namespace

// The first call builds the database, and its constructor installs DatabaseText as the source of
// line-code text.
LineDatabase* LineDatabase::Get() {
  static LineDatabase s_database;
  return &s_database;
}

LineDatabase::LineDatabase()
    : m_stories(kMEMTAG_Localization),
      m_lines(kMEMTAG_Localization),
      m_names(kMEMTAG_Localization),
      m_languages(kMEMTAG_Localization) {
  LineCode::SetTextSource(&DatabaseText);
}

void LineDatabase::Create() {
  Get()->Clear();
  LoadSoundProject("Voice");
}

void LineDatabase::Destroy() {
  // The audio system keeps its projects until it shuts down; the database
  // only lets go of what it holds.
  Get()->Clear();
  LineCode::ClearTable();
}

void LineDatabase::PreloadStory(RsRef<Story> story) { PreloadStoryResource(story); }

void LineDatabase::Clear() {
  m_lines.SetCount(0, true);
  m_names.Clear();
  m_stories.SetCount(0);
  m_languages.SetCount(0);
  // Both languages must be forgotten with the lines: the setters do nothing for the language
  // already current, so a value left here would keep that language from being loaded again.
  m_textLanguage = kNoLanguage;
  m_voiceLanguage = kNoLanguage;
}

bool LineDatabase::OffersLanguage(u32 language) const {
  for (u32 offered : m_languages)
    if (offered == language) return true;
  return false;
}

// An invalid or unloadable story is still held, but offers no languages, so both setters then
// refuse every request.
void LineDatabase::SetBaseStory(RsRef<Story> story) {
  m_stories.SetCount(0);
  m_stories.PushBack(story);
  m_names.Clear();
  m_languages.SetCount(0);
  if (!story.IsValid()) return;
  const Story* data = FetchStory(story);
  if (data == nullptr) return;
  // Languages are tested in index order, so the offered list is ascending. The list is taken from
  // the base story alone; AddStory does not extend it.
  for (u32 language = 0; language < Story::kLanguages; ++language) {
    const LanguageData& entry = data->Languages[language];
    if (entry.StringTables.Count() == 0) continue;
    if (entry.AudioProjects.Count() != 0 && !SoundProjectHasStreamingBank(entry.AudioProjects[0].CStr())) continue;
    m_languages.PushBack(language);
  }
}

void LineDatabase::AddStory(RsRef<Story> story) {
  for (const RsRef<Story>& held : m_stories)
    if (held == story) return;
  m_stories.PushBack(story);
  if (m_voiceLanguage != kNoLanguage) ApplyVoiceLanguage(story, m_voiceLanguage);
  if (m_textLanguage != kNoLanguage) LoadStoryLanguage(story, m_textLanguage);
}

// Loading overwrites lines but removes none, so the lines are dropped here before the base story
// is read again. Both languages go to 6 first, or the setters would see no change and skip the
// work. The text language is then asked for as the voice language too, replacing a voice language
// that differed.
void LineDatabase::ResetToBaseStory() {
  if (m_stories.Count() < 2) return;
  m_stories.SetCount(1);
  const u32 remembered = m_textLanguage;
  m_textLanguage = kNoLanguage;
  m_voiceLanguage = kNoLanguage;
  UnloadVoiceWaves();
  m_lines.SetCount(0);
  if (SetVoiceLanguage(remembered)) SetTextLanguage(remembered);
}

// Expects a language below 6, since it indexes Languages unchecked; callers pass an offered or
// already current one. A story without audio projects changes nothing. On a switch from 0 to 2,
// the first story with projects unloads the waves, loads its first project and records 2; later
// stories then find 2 current and skip both steps.
void LineDatabase::ApplyVoiceLanguage(RsRef<Story> story, u32 language) {
  const Story* data = FetchStory(story);
  if (data == nullptr) return;
  const Array<String>& projects = data->Languages[language].AudioProjects;
  if (projects.Count() == 0) return;
  if (m_voiceLanguage != kNoLanguage && m_voiceLanguage != language) {
    UnloadVoiceWaves();
    // The dropped tables are filled again from the new language's voice
    // banks, or none of its lines could play.
    LoadSoundProject(projects[0].CStr());
  }
  m_voiceLanguage = language;
}

// True means the language is offered, not that a story had audio for it: for a language with text
// alone, m_voiceLanguage keeps its old value.
bool LineDatabase::SetVoiceLanguage(u32 language) {
  if (!OffersLanguage(language)) return false;
  if (m_stories.Count() == 0 || language == m_voiceLanguage) return true;
  for (u32 i = 0; i < m_stories.Count(); ++i) ApplyVoiceLanguage(m_stories[i], language);
  return true;
}

bool LineDatabase::SetTextLanguage(u32 language) {
  if (!OffersLanguage(language)) return false;
  if (m_stories.Count() != 0 && language != m_textLanguage)
    for (u32 i = 0; i < m_stories.Count(); ++i) LoadStoryLanguage(m_stories[i], language);
  return true;
}

void LineDatabase::ResizeLines(u32 count) { m_lines.SetCount(count); }

void LineDatabase::LoadStoryLanguage(RsRef<Story> story, u32 language) {
  const Story* data = FetchStory(story);
  if (data == nullptr || language >= Story::kLanguages) return;
  const LanguageData& entry = data->Languages[language];
  if (entry.StringTables.Count() == 0) return;
  for (const RsRef<StringTable>& handle : entry.StringTables) {
    if (!handle.IsValid()) continue;
    const StringTable* table = PinStringTable(handle);
    if (table != nullptr) {
      // Sized after the pin, so that line codes interned while the table was loading are counted
      // too.
      ResizeLines(LineCode::TableCount());
      for (const auto& pair : table->Lines) {
        const u32 index = u32(pair.a.Index);
        // An index of -1 becomes 4294967295 as unsigned and fails this bound.
        if (index < m_lines.Count()) m_lines[index] = pair.b;
      }
    }
    // The records were copied with their texts, so nothing here depends on the table staying
    // loaded.
    UnpinStringTable(handle);
  }
  // Set by the first story that lists tables, even if none could be pinned. SetTextLanguage
  // compares before its loop, so the remaining stories are still loaded.
  m_textLanguage = language;
  if (!data->CharacterNameMap.IsValid()) return;
  const CharacterNames* names = FetchCharacterNames(data->CharacterNameMap);
  if (names == nullptr) return;
  if (m_names.Count() == 0) {
    m_names = names->CharNames;
    return;
  }
  // The sum is an upper bound, as keys may repeat. The loop runs over slots, not entries, hence
  // the IsUsed test.
  m_names.Reserve(m_names.Count() + names->CharNames.Count());
  for (u32 i = 0; i < names->CharNames.Capacity(); ++i)
    if (names->CharNames.IsUsed(i)) m_names.Set(names->CharNames.KeyAt(i), names->CharNames.ValueAt(i));
}

const LineCodeData* LineDatabase::FindLine(LineCode code) const {
  const u32 index = u32(code.Index);
  return index < m_lines.Count() ? &m_lines[index] : nullptr;
}

// The pointer reaches into m_lines; do not keep it across a load, Set or Clear, which may resize
// the array.
LineCodeData* LineDatabase::FindLine(LineCode code) {
  const u32 index = u32(code.Index);
  return index < m_lines.Count() ? &m_lines[index] : nullptr;
}

const char* LineDatabase::GetText(LineCode code) const {
  const u32 index = u32(code.Index);
  if (index >= m_lines.Count()) return kUnknownLineCode;
  const char* text = m_lines[index].Text;
  return text != nullptr ? text : "";
}

LineCode LineDatabase::FindCharacterName(const char* key) const {
  if (key == nullptr) return LineCode();
  String wanted(key);
  const LineCode* code = m_names.Find(wanted);
  return code != nullptr ? *code : LineCode();
}

LineCodeData* LineDatabase::Set(LineCode code, const LineCodeData& record) {
  // This must come before the growth: for index 4294967295, index + 1 wraps to 0 and
  // ResizeLines(0) would drop the whole array. The second bounds test below catches growth that
  // failed.
  if (!code.IsValid()) return nullptr;
  const u32 index = u32(code.Index);
  if (index >= m_lines.Count()) ResizeLines(index + 1);
  if (index >= m_lines.Count()) return nullptr;
  m_lines[index] = record;
  return &m_lines[index];
}

void LineDatabase::MapCharacterName(const char* key, LineCode code) {
  if (key == nullptr) return;
  m_names.Set(String(key), code);
}
