/*
 * Holds the known levels and missions as separately allocated entries in two arrays, and describes
 * the text form of a level list. Look-ups scan the arrays from the front. An addition first scans
 * for its id, then allocates, fills and appends an entry, and frees it again if the array did not
 * take it. Entries are freed only with the registry, so a pointer from a look-up holds until
 * Destroy. Reading a LevelList fills that record and does not touch the registry.
 */
#include "game/session/level_registry.h"

#include <strings.h>

#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

LevelRegistry* g_levelRegistry = nullptr;

// A null name counts as an empty one, so it matches an entry whose text is empty.
bool RegistrySameName(const String& stored, const char* name) {
  return strcasecmp(stored.Length() > 0 ? stored.CStr() : "", name != nullptr ? name : "") == 0;
}

// Builds the entry in a tagged block from the engine's allocator, or returns null when there is no
// memory. Such an entry must go back through DeleteRegistryEntry.
template <class T>
T* NewRegistryEntry() {
  void* block = MemNew(sizeof(T), kMEMTAG_Gameplay);
  return block != nullptr ? ::new (block) T() : nullptr;
}

template <class T>
void DeleteRegistryEntry(T* entry) {
  // The destructor runs by hand because the block came from MemNew, which a plain delete would not
  // match.
  if (entry == nullptr) return;
  entry->~T();
  MemDelete(entry);
}

}  // namespace

// The level list's entries read as any list of records does, except that
// a value that is not a list is reported in the level list's own words and
// left unread.
template <>
struct ValueKind<Array<LevelInfo>> : RecordListKind<LevelInfo> {
  static void Read(InputDataStream& stream, Array<LevelInfo>& value) {
    // Tested before the shared reader runs, so after a wrong token the array keeps what it held.
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      return;
    }
    RecordListKind<LevelInfo>::Read(stream, value);
  }
};

// DisplayName is not in this table, so the text form neither reads nor writes it; AddLevel fills
// it.
Array<Attribute*>* LevelInfo::GetAttributes() {
  return ClassAttributeList<LevelInfo>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<u32>(KW_ATTRIBUTE_OFFSET(LevelInfo, LevelID), "LevelID"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<LineCode>(KW_ATTRIBUTE_OFFSET(LevelInfo, Name), "Name"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<LineCode>(KW_ATTRIBUTE_OFFSET(LevelInfo, Description), "Description"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<RsRef<Texture>>(KW_ATTRIBUTE_OFFSET(LevelInfo, Thumbnail), "Thumbnail"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<Texture>>(
                           KW_ATTRIBUTE_OFFSET(LevelInfo, LoadingTexture), "LoadingTexture"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(LevelInfo, ResourcePath), "ResourcePath"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(LevelInfo, FlyThroughPath), "FlyThroughPath"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(LevelInfo, LuaScript), "LuaScript"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(LevelInfo, DevOnly), "DevOnly"));
  });
}

// The element type brings in the ValueKind specialisation above, which therefore has to stand
// before this use.
Array<Attribute*>* LevelList::GetAttributes() {
  return ClassAttributeList<LevelList>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<Array<LevelInfo>>(KW_ATTRIBUTE_OFFSET(LevelList, Levels), "Levels"));
  });
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor. Create then returns null, and a later call tries again.
void* LevelRegistry::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void LevelRegistry::operator delete(void* block) noexcept { MemDelete(block); }

LevelRegistry* LevelRegistry::Get() { return g_levelRegistry; }

LevelRegistry* LevelRegistry::Create() {
  if (g_levelRegistry == nullptr) g_levelRegistry = new LevelRegistry;
  return g_levelRegistry;
}

void LevelRegistry::Destroy() {
  delete g_levelRegistry;
  // Cleared so that Get answers null and Create can make a fresh registry.
  g_levelRegistry = nullptr;
}

LevelRegistry::LevelRegistry() : m_levels(kMEMTAG_Gameplay), m_missions(kMEMTAG_Gameplay) {}

LevelRegistry::~LevelRegistry() {
  // The arrays own only the pointers, so the entries have to be freed one by one.
  for (LevelInfo* level : m_levels) DeleteRegistryEntry(level);
  for (MissionInfo* mission : m_missions) DeleteRegistryEntry(mission);
}

void LevelRegistry::AddLevel(u32 id, const char* displayName, const char* resourcePath, const char* luaScript) {
  // The first addition wins: a later one with the same id changes none of its texts.
  if (FindLevel(id) != nullptr) return;
  LevelInfo* level = NewRegistryEntry<LevelInfo>();
  if (level == nullptr) return;
  level->LevelID = id;
  level->DisplayName.SetText(displayName);
  level->ResourcePath.SetText(resourcePath);
  level->LuaScript.SetText(luaScript);
  level->DevOnly = true;
  // The count before and after shows whether the append worked. If it did not grow, nothing else
  // holds the entry, so it is freed here.
  const u32 before = m_levels.Count();
  m_levels.PushBack(level);
  if (m_levels.Count() == before) {
    DeleteRegistryEntry(level);
    return;
  }
  // Raised only once the entry is stored, because FindOrAddLevel derives its next id from this
  // count.
  ++m_levelsAdded;
}

// Id 0 is answered without a scan. FindLevel(0) can still return null, so a known id does not
// promise an entry.
bool LevelRegistry::IsLevelKnown(u32 id) const { return id == 0 || FindLevel(id) != nullptr; }

const LevelInfo* LevelRegistry::FindLevel(u32 id) const {
  for (const LevelInfo* level : m_levels)
    if (level->LevelID == id) return level;
  return nullptr;
}

// The path doubles as the display name and the script stays empty. After two additions with ids
// 4096 and 4097, an unknown path gets 4096 + 2 = 4098. Paths that differ only in letter case share
// one level.
u32 LevelRegistry::FindOrAddLevel(const char* resourcePath) {
  for (const LevelInfo* level : m_levels)
    if (RegistrySameName(level->ResourcePath, resourcePath)) return level->LevelID;
  const u32 id = kFirstAddedId + m_levelsAdded;
  AddLevel(id, resourcePath, resourcePath, "");
  return id;
}

void LevelRegistry::ListLevelIds(Array<u32>& out) const {
  // Emptied first, so the result holds only this registry's ids, in the order they were added.
  out.SetCount(0);
  for (const LevelInfo* level : m_levels) out.PushBack(level->LevelID);
}

void LevelRegistry::AddMission(u32 id, const char* displayName, const char* fileName) {
  if (FindMission(id) != nullptr) return;
  MissionInfo* mission = NewRegistryEntry<MissionInfo>();
  if (mission == nullptr) return;
  mission->id = id;
  mission->DisplayName.SetText(displayName);
  mission->FileName.SetText(fileName);
  const u32 before = m_missions.Count();
  m_missions.PushBack(mission);
  // The same check as in AddLevel. No counter is kept, since new mission ids come from the array's
  // size.
  if (m_missions.Count() == before) DeleteRegistryEntry(mission);
}

const MissionInfo* LevelRegistry::FindMission(u32 id) const {
  for (const MissionInfo* mission : m_missions)
    if (mission->id == id) return mission;
  return nullptr;
}

u32 LevelRegistry::FindOrAddMission(const char* fileName) {
  for (const MissionInfo* mission : m_missions)
    if (RegistrySameName(mission->FileName, fileName)) return mission->id;
  // Counts all missions, including those with small ids: with missions 0, 1 and 2 present, the
  // next new one is 4096 + 3 = 4099.
  const u32 id = kFirstAddedId + m_missions.Count();
  AddMission(id, fileName, fileName);
  return id;
}

void LevelRegistry::LogContents() const {
  Log::Print(kLOGCHAN_2, kLOG_Info, "levels: %u known, %u missions", m_levels.Count(), m_missions.Count());
  for (const LevelInfo* level : m_levels)
    Log::Print(kLOGCHAN_2, kLOG_Info, "level %u: %s (%s)%s", level->LevelID, level->DisplayName.CStr(),
               level->ResourcePath.CStr(), level->DevOnly ? ", developer only" : "");
  for (const MissionInfo* mission : m_missions)
    Log::Print(kLOGCHAN_2, kLOG_Info, "mission %u: %s (%s)", mission->id, mission->DisplayName.CStr(),
               mission->FileName.CStr());
}
