/*
 * Connects NavMeshData to the resource registry through one descriptor, a manager for the objects
 * and text functions that hand over to the generic record templates. The attribute table adds
 * nothing, so neither the word nor the pieces pass through the text form.
 */
#include "nav/nav_mesh_data.h"

#include "object/reflection/attribute.h"
#include "object/reflection/record_resource_text.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

RsObjectManager<NavMeshData> g_navMeshManager(kMEMTAG_GameRsrc);

// The object in the stored 32-bit layout: a word and an array.
constexpr u32 kNavMeshObjectSize = 0x10;

RsTypeDescriptor g_navMeshDescriptor{"NavMeshData",      "NvMsh", "Navigation Mesh", kNavMeshObjectSize,
                                     kRSC_Game,          0x108,   0,                 kRSK_Text,
                                     &g_navMeshManager};

void NavMeshDataTable(Array<Attribute*>&) {}

}  // namespace

NavMeshData::~NavMeshData() {
  // The array holds plain pointers, so each piece is deleted before the array's own storage goes.
  for (NavMeshPiece* piece : pieces) delete piece;
  pieces.Free();
}

Array<Attribute*>* NavMeshData::GetAttributes() { return ClassAttributeList<NavMeshData>(&NavMeshDataTable); }

void WriteNavMeshDataText(const void* object, OutputDataStream& stream) {
  WriteRecordResourceText<NavMeshData>(object, stream);
}
void ReadNavMeshDataText(void** object, InputDataStream& stream) {
  ReadRecordResourceText<NavMeshData>(object, stream);
}

RsTypeDescriptor* NavMeshDataDescriptor() { return &g_navMeshDescriptor; }

void RegisterNavMeshDataType() {
  static bool registered = false;
  if (registered) return;
  // Set before the registration calls, so even a nested call would return at once.
  registered = true;
  NavMeshData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_navMeshDescriptor, &NavMeshData::GetAttributes, &WriteNavMeshDataText,
                                  &ReadNavMeshDataText);
}
