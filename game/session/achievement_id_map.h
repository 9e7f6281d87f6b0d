// AchievementIdMap: the table from achievement names ("Achv_LotsOCandy")
// to the platform's ids, a resource of type "AchievementIdMap" (extension
// "AchId") stored as attribute text:
//     AchievementIdMap{Map={Achv_LotsOCandy=3;Achv_MonsterBash=7;};}
// `Map` is kept in the sorted-array key order whatever order the text
// lists. No platform service is behind it: the campaign rules only look a
// name up when they unlock an achievement.
//
// Ownership: the resource system owns each loaded table (memory tag
// GameRsrc). Threads: loaded where the resource system builds text
// objects, read afterwards on the main thread. Failures: the text reader
// counts errors in the stream; an empty or unknown name resolves to the
// invalid (-16) handle and an invalid handle or a failed load gives no
// table.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/containers/sorted_array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

class AchievementIdMap {
public:
  static constexpr const char* kTypeName = "AchievementIdMap";
  static Array<Attribute*>* GetAttributes();

  AchievementIdMap();

  // The entry index of the name (upper bound, then the entry before it is
  // compared), or -1.
  s32 Find(const Name& achievement) const;

  SortedArray<Name, s32> Map;
};

KW_TYPE_NAME(AchievementIdMap, "AchievementIdMap");

template <>
struct RsTypeOf<AchievementIdMap> {
  static RsTypeDescriptor* Descriptor();
};

// The "AchievementIdMap" block of a table; a missing one is the stream's
// null value.
void WriteAchievementIdMapText(const void* object, OutputDataStream& stream);
// Reads into *object when it holds a table; otherwise yields none for the
// null value and else a new table filled from the block.
void ReadAchievementIdMapText(void** object, InputDataStream& stream);

// The handle of a table name, resolved under the resource lock.
RsRef<AchievementIdMap> GetAchievementIdMapRef(const char* name);
// The table of a handle, loading it (blocking) when it is not resident;
// null for an invalid handle, without a resource table or when the load
// fails.
AchievementIdMap* GetAchievementIdMap(RsRef<AchievementIdMap> handle);

// Registers the attribute list and the resource type; a second call does
// nothing.
void RegisterAchievementIdMapType();
