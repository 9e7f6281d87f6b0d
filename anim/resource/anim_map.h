// AnimMap: a resource of type "AnimMap" (extension "AnMap") that turns one
// animation into another for a skeleton following a master: the follower
// copies the master's playing clips, and with a map each copied clip plays
// the mapped animation instead; a clip the map does not list is not
// copied. Stored as attribute text:
//     AnimMap{Map={Walk=Run;};}
// The table's bucket of a handle is its row masked with the bucket count
// minus one; two handles are one key when their valid bits and rows agree.
//
// Ownership: the resource system owns each loaded map (memory tag
// GameRsrc; the table's slots use Container). Shared by handle, never
// changed after loading. Threads: read by the blend nodes while they are
// copied (game thread). Failures: names that name no animation read as the
// invalid handle and stay in the table, where they match nothing a node
// plays; an invalid map handle or a failed load gives no map (every clip
// copied as it is).
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class AnimResource;
class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

KW_TYPE_NAME(AnimResource, "AnimResource");

class AnimMap : public AnimRemap {
public:
  static constexpr const char* kTypeName = "AnimMap";
  static Array<Attribute*>* GetAttributes();

  AnimMap();

  bool Find(RsRef<AnimResource> from, RsRef<AnimResource>& to) const override;

  HashTable<RsRef<AnimResource>, RsRef<AnimResource>> Map;
};

KW_TYPE_NAME(AnimMap, "AnimMap");

template <class T>
struct RsTypeOf;
template <>
struct RsTypeOf<AnimMap> {
  static RsTypeDescriptor* Descriptor();
};

void WriteAnimMapText(const void* object, OutputDataStream& stream);
void ReadAnimMapText(void** object, InputDataStream& stream);

// -16 for an empty name, else the name's handle (under the name lock).
RsRef<AnimMap> AnimMapFromName(const char* name);
// The map of a handle, loading it (blocking) when it is not resident; null
// for an invalid handle or a failed load.
AnimMap* GetAnimMap(RsRef<AnimMap> handle);

// Registers the attribute list and the resource type; a second call does
// nothing.
void RegisterAnimMapType();
