// PhysicalSurfaceMap: the resource ("PhysicalSurfaceMap", extension
// "PhySf") that tells, for every cell of a terrain tile's ground, which
// physical surface material lies there. The map is a packed quadtree of
// surface bytes (CoverageMap).
//
// File (little-endian, no tag, no version): width u32, height u32, node
// count n u32, then n nodes of four u16 child words in the order
// (low x, low z), (high x, low z), (low x, high z), (high x, high z). A
// child word below 0x4000 is a node index, 0x4000 or more a leaf whose low
// byte is the quadrant's surface value.
//
// Ownership: the resource system owns loaded maps through
// PhysicalSurfaceMap_RsManager. Threads: a loaded map is only read.
// Failures: a file shorter than its counts say fails the load (null).
#pragma once

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/types.h"
#include "object/reflection/rtti_object.h"
#include "resource/types/rs_manager.h"

struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

template <class T, int N>
class PackedQuadTree;

// The coverage tree of surface bytes. As a reflected value it is a record
// with no attributes: its text is its type name and an empty block, so only
// the file carries the tree; copies (an Any of it) take both arrays and the
// size.
template <>
class PackedQuadTree<unsigned char, 1> {
public:
  static constexpr const char* kTypeName = "PackedQuadTree";
  // The empty attribute list.
  static Array<Attribute*>* GetAttributes();

  struct Node {
    u16 child[4];
  };

  // The answer of a tree without nodes.
  static constexpr u8 kNoNodes = 254;

  PackedQuadTree() : nodes(kMEMTAG_PhysicsData), bytes(kMEMTAG_PhysicsData) {}

  // The surface value of cell (x, z); coordinates are unsigned, so one
  // that came from a negative number always takes the high side.
  u8 Lookup(u32 x, u32 z) const;

  Array<Node> nodes;
  // Carried with the tree, never stored in the file nor read by Lookup.
  Array<u8> bytes;
  u32 width = 0;
  u32 height = 0;
};

// A reflected class whose one attribute, "CoverageMap", is the tree.
class PhysicalSurfaceMap : public RTTIObject {
public:
  static constexpr const char* kTypeName = "PhysicalSurfaceMap";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  PhysicalSurfaceMap() { Type = GetStaticType(); }

  PackedQuadTree<unsigned char, 1> CoverageMap;
};

template <>
struct RsTypeOf<PhysicalSurfaceMap> {
  static RsTypeDescriptor* Descriptor();
};

// Reads the file form into `map`; false when the bytes end before the
// counts say (the map is then left empty).
bool DecodeSurfaceMap(const u8* bytes, u64 size, PhysicalSurfaceMap& map);
// Appends the file form; every value swapped when `bigEndian`.
void EncodeSurfaceMap(const PhysicalSurfaceMap& map, Array<u8>& out, bool bigEndian);
// Appends the stored form as the manager writes it: the resource system's
// big-endian output switch decides the byte order.
void WriteSurfaceMapToBytes(const PhysicalSurfaceMap& map, Array<u8>& out);

class PhysicalSurfaceMap_RsManager : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // A new map read from the segment at its position; null when truncated.
  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // Maps report no size.
  u32 GetMemorySize(const void* object) override;
};

// Registers the type once (later calls do nothing).
void RegisterPhysicalSurfaceMapType();
