// MissionData: the place a mission owns in the world. The resource type
// "MissionData" (extension "MisDt") names the mission's domain, the entity
// a fixed mission centres the world streaming on, the placed objects
// spawned into the mission's domain while it runs, and object sets that
// scripts switch on and off by phase (LoadMissionDataState).
//
// The functions below are the mission's steps over its data: placing its
// objects, switching phases, and the clumps it keeps preloaded (its
// objects', its sets', its scripts' and its cutscenes').
//
// Registration: RegisterMissionDataType once, before any thread starts.
// Objects are made by the type's manager under tag Game Rsrc and owned by
// the instance table. Threads: main thread (blocking loads at priority
// 1000). Failures: a mission without data, without a tile manager or with
// object data that does not load places nothing; unknown phases change
// nothing.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "game/mission/mission.h"
#include "object/reflection/rtti_object.h"

class Clump;
struct ObjectData;
struct RsTypeDescriptor;

class MissionData : public RTTIObject {
public:
  static constexpr const char* kTypeName = "MissionData";
  static RTTIType* GetStaticType();
  static Array<class Attribute*>* GetAttributes();

  MissionData();
  ~MissionData() override;
  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  // The post-load step of a text: the rest of the block, then the three
  // tables rebuilt in name order, so that writing what was read gives the
  // same text again.
  void ReadExtraData(InputDataStream& stream) override;

  Name MissionName;
  Name MissionFocusName;
  RsRef<ObjectData> MissionObjects;
  MissionType Type_ = MissionType::kMT_Roving;
  bool Optional = false;
  HashTable<Name, vec3> ObjectOffsets{kMEMTAG_GameRsrc};
  HashTable<Name, RsRef<ObjectData>> ObjectSets{kMEMTAG_GameRsrc};
  HashTable<Name, Array<Name>> PhaseAliases{kMEMTAG_GameRsrc};
};

template <>
struct RsTypeOf<MissionData> {
  static RsTypeDescriptor* Descriptor();
};

void RegisterMissionDataType();
// The data of a handle, loaded (blocking) when needed; null when it does
// not load.
MissionData* GetMissionData(RsRef<MissionData> data);
// The handle of the MissionData of that path, the invalid one for none.
RsRef<MissionData> FindMissionDataRef(const char* path);

void InstantiateObjects(Mission* mission);
void LoadMissionDataState(const Name& stateName, Mission* mission, const vec3& position);
void LoadScriptClumps(Mission* mission);
void PreloadCutsceneClump(Mission* mission, Clump* clump);
void ReleaseResources(Mission* mission);
void RespawnSet(Mission* mission, const Name& setName, Domain* domain);
