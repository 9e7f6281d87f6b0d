/*
 * Turns a stored quadtree into one byte per ground cell and plugs that format into the resource
 * system. On load, the manager allocates a map and decodes the rest of the segment into its tree,
 * destroying the map again when the bytes run short. Lookup then walks from node 0, halving the
 * extent at each step until it meets a leaf word. Writing encodes into a memory buffer first and
 * passes that to the main file in one call.
 */
#include "world/surface/physical_surface_map.h"

#include <new>

#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/record_value_kinds.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"
#include "world/surface/binary_io.h"

namespace {

PhysicalSurfaceMap_RsManager g_surfaceMapManager;

// The size of the original map object (dispatch word, two arrays, width,
// height): a constant, as every descriptor states it.
constexpr u32 kSurfaceMapObjectSize = 28;

RsTypeDescriptor g_surfaceMapDescriptor{"PhysicalSurfaceMap", "PhySf", "Physical Materials",
                                        kSurfaceMapObjectSize, kRSC_World, 0x120, 3, kRSK_Native,
                                        &g_surfaceMapManager};

// Compared with >= and not tested as a bit, so 0x8005 is a leaf too, with value 5. Node indices
// end at 0x3FFF, which limits a tree to 16384 reachable nodes.
constexpr u16 kLeafBit = 0x4000;
constexpr u32 kNodeFileSize = 8;

PhysicalSurfaceMap* NewSurfaceMap(u32 tag) {
  void* memory = MemNew(sizeof(PhysicalSurfaceMap), tag);
  return memory != nullptr ? ::new (memory) PhysicalSurfaceMap() : nullptr;
}

}  // namespace

// Coordinates beyond the extent are not rejected: they keep taking the high side and get the far
// edge's value. The walk ends even if child words form a cycle, because each step narrows both
// ranges.
u8 PackedQuadTree<unsigned char, 1>::Lookup(u32 x, u32 z) const {
  if (nodes.Count() == 0) return kNoNodes;
  u32 node = 0;
  // The sizes are taken as signed 32-bit values; midpoints are computed in
  // 64 bits so that sizes near 2^31 cannot overflow.
  s64 xLow = 0, xHigh = s32(width), zLow = 0, zHigh = s32(height);
  auto wide = [](s64 low, s64 high) { return (high > low ? high - low : low - high) > 1; };
  while (wide(xLow, xHigh) && wide(zLow, zHigh)) {
    // A child word that names a node past the end (a corrupt file) answers 0.
    if (node >= nodes.Count()) return 0;
    // Rounding up gives the low half the odd cell: a width of 5 splits into 0-2 and 3-4. In a 4 by
    // 4 tree, cell (3, 1) meets midpoints 2 and 2 and reads child[1]; 0x4007 there answers 7,
    // while 1 continues in node 1.
    const s64 xMid = (xLow + xHigh + 1) >> 1;
    const s64 zMid = (zLow + zHigh + 1) >> 1;
    const bool highX = x >= u32(s32(xMid));
    const bool highZ = z >= u32(s32(zMid));
    if (highX) xLow = xMid; else xHigh = xMid;
    if (highZ) zLow = zMid; else zHigh = zMid;
    const u16 word = nodes[node].child[(highX ? 1 : 0) + (highZ ? 2 : 0)];
    if (word >= kLeafBit) return u8(word & 0xFF);
    node = word;
  }
  // Reached when either range is down to one cell without a leaf; a tree at most one cell wide
  // lands here without reading a node.
  return 0;
}

Array<Attribute*>* PackedQuadTree<unsigned char, 1>::GetAttributes() {
  return ClassAttributeList<PackedQuadTree<unsigned char, 1>>(nullptr);
}

RTTIType* PhysicalSurfaceMap::GetStaticType() {
  return StaticTypeRecord<PhysicalSurfaceMap>(&RTTIObject::GetStaticType, &ClassFactory<PhysicalSurfaceMap>,
                                              &PhysicalSurfaceMap::GetAttributes, kMEMTAG_PhysicsData);
}

Array<Attribute*>* PhysicalSurfaceMap::GetAttributes() {
  return ClassAttributeList<PhysicalSurfaceMap, RTTIObject>([](Array<Attribute*>& list) {
    using Tree = PackedQuadTree<unsigned char, 1>;
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Tree>(
                           KW_ATTRIBUTE_OFFSET(PhysicalSurfaceMap, CoverageMap), "CoverageMap"));
  });
}

RsTypeDescriptor* RsTypeOf<PhysicalSurfaceMap>::Descriptor() { return &g_surfaceMapDescriptor; }

bool DecodeSurfaceMap(const u8* bytes, u64 size, PhysicalSurfaceMap& map) {
  PackedQuadTree<unsigned char, 1>& tree = map.CoverageMap;
  WorldBinaryReader reader(bytes, size);
  u32 width = 0, height = 0, count = 0;
  reader.ReadU32(width);
  reader.ReadU32(height);
  reader.ReadU32(count);
  // The count sizes the node array: it must fit the bytes that follow.
  if (!reader.Fits(count, kNodeFileSize)) return false;
  // Fits has already failed for a cut header, and the node reads below cannot run short. A count
  // of 0 succeeds, and Lookup then answers kNoNodes.
  tree.nodes.SetCount(count, true);
  for (u32 i = 0; i < count; ++i) {
    for (u16& word : tree.nodes[i].child) reader.ReadU16(word);
  }
  tree.width = width;
  tree.height = height;
  return !reader.Failed();
}

void EncodeSurfaceMap(const PhysicalSurfaceMap& map, Array<u8>& out, bool bigEndian) {
  const PackedQuadTree<unsigned char, 1>& tree = map.CoverageMap;
  WorldBinaryWriter writer(out, bigEndian);
  writer.WriteU32(tree.width);
  writer.WriteU32(tree.height);
  writer.WriteU32(tree.nodes.Count());
  for (const auto& node : tree.nodes) {
    for (u16 word : node.child) writer.WriteU16(word);
  }
}

void WriteSurfaceMapToBytes(const PhysicalSurfaceMap& map, Array<u8>& out) {
  EncodeSurfaceMap(map, out, Rs_IsBigEndianOutput());
}

void* PhysicalSurfaceMap_RsManager::CreateObject(const RsTypeDescriptor*) {
  return NewSurfaceMap(kMEMTAG_TitleMisc);
}

void PhysicalSurfaceMap_RsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  if (object == nullptr) return;
  PhysicalSurfaceMap* map = static_cast<PhysicalSurfaceMap*>(object);
  // Placement new on MemNew memory built the map, so the destructor call and MemFree replace
  // delete.
  map->~PhysicalSurfaceMap();
  MemFree(map);
}

void* PhysicalSurfaceMap_RsManager::Load(const RsTypeDescriptor* descriptor, const u8*, MemFile& segment) {
  PhysicalSurfaceMap* map = NewSurfaceMap(kMEMTAG_PhysicsData);
  if (map == nullptr) return nullptr;
  const s64 position = segment.Tell();
  const s64 size = segment.GetSize();
  // A position past the end means no bytes left; plain subtraction would wrap to a huge unsigned
  // size and defeat the reader's bounds check.
  const u64 left = size > position ? u64(size - position) : 0;
  if (!DecodeSurfaceMap(segment.GetBuffer() + position, left, *map)) {
    DestroyObject(descriptor, map);
    return nullptr;
  }
  return map;
}

bool PhysicalSurfaceMap_RsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*,
                                         void* object, u8*, File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes(kMEMTAG_PhysicsData);
  WriteSurfaceMapToBytes(*static_cast<const PhysicalSurfaceMap*>(object), bytes);
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

u32 PhysicalSurfaceMap_RsManager::GetMemorySize(const void*) { return 0; }

void RegisterPhysicalSurfaceMapType() {
  if (g_surfaceMapDescriptor.TypeIndex != kRsNoType) return;
  Rs_DescriptorRegistry::Register(&g_surfaceMapDescriptor, nullptr, nullptr, nullptr);
}
