// LevelRegistry: the levels and missions the front end, the session and
// the rules can choose, known by small integer ids. One process-wide
// registry, created by the application at start-up and filled from its
// settings: each "devMaps" entry i (name, resource path, script) is the
// developer level 4096 + i, each "skirmishMissions" entry i (name, file)
// the mission i. Levels added at run time get ids from 4096 on as well.
//
// Look-ups read the same level table the additions fill (level 0, "no
// map", is always known); every level and mission id is kept once, the
// first addition winning. Names match ignoring letter case.
//
// LevelInfo is also the element of the LevelList record, whose text form
// is a block "LevelList" with the attribute "Levels", a bracketed list of
// "LevelInfo" blocks ([LevelInfo{...}LevelInfo{...}]) each with the nine
// saved attributes of an entry, in name order; read it with
// ReadRecordText and write it with WriteRecordText (object_text.h).
//
// Lifetime: Create makes the one registry (once), Destroy frees it;
// Get() is null outside that span. Threads: main thread only.
// Failures: look-ups answer null or false; an addition that cannot be
// stored is dropped.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/string.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"
#include "render/device/texture_ref.h"

class Attribute;

struct LevelInfo {
  static Array<Attribute*>* GetAttributes();

  u32 LevelID = 0;
  LineCode Name;
  LineCode Description;
  RsRef<Texture> Thumbnail;
  RsRef<Texture> LoadingTexture;
  // Shown when Name is none.
  String DisplayName{kMEMTAG_String};
  String ResourcePath{kMEMTAG_String};
  String FlyThroughPath{kMEMTAG_String};
  String LuaScript{kMEMTAG_String};
  bool DevOnly = false;
};

// Its strings may move byte-wise with the list's storage.
template <>
struct IsRelocatable<LevelInfo> : std::true_type {};
KW_TYPE_NAME(LevelInfo, "LevelInfo");

struct LevelList {
  static Array<Attribute*>* GetAttributes();

  Array<LevelInfo> Levels{kMEMTAG_Gameplay};
};
KW_TYPE_NAME(LevelList, "LevelList");

struct MissionInfo {
  u32 id = 0;
  String DisplayName{kMEMTAG_String};
  String FileName{kMEMTAG_String};
};

class LevelRegistry {
public:
  // Ids of levels the game adds beyond its list.
  static constexpr u32 kFirstAddedId = 4096;

  static LevelRegistry* Get();
  // Makes the registry when absent; returns it (null when it cannot be
  // allocated).
  static LevelRegistry* Create();
  static void Destroy();

  LevelRegistry();
  ~LevelRegistry();
  LevelRegistry(const LevelRegistry&) = delete;
  LevelRegistry& operator=(const LevelRegistry&) = delete;

  // A developer level; nothing when the id is known already.
  void AddLevel(u32 id, const char* displayName, const char* resourcePath, const char* luaScript);
  bool IsLevelKnown(u32 id) const;
  const LevelInfo* FindLevel(u32 id) const;
  // The id of the level with that resource path, or a new developer level
  // (4096 + the number of levels added so far) for it.
  u32 FindOrAddLevel(const char* resourcePath);
  void ListLevelIds(Array<u32>& out) const;
  u32 GetLevelCount() const { return m_levels.Count(); }
  const LevelInfo& GetLevel(u32 index) const { return *m_levels[index]; }

  void AddMission(u32 id, const char* displayName, const char* fileName);
  const MissionInfo* FindMission(u32 id) const;
  u32 FindOrAddMission(const char* fileName);
  u32 GetMissionCount() const { return m_missions.Count(); }
  const MissionInfo& GetMission(u32 index) const { return *m_missions[index]; }

  // One log line per known level and mission (id, name, path or file).
  void LogContents() const;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  // Entries are held by pointer so that handed-out entries stay put.
  Array<LevelInfo*> m_levels;
  Array<MissionInfo*> m_missions;
  u32 m_levelsAdded = 0;
};
