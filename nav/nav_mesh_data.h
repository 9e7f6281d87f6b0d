// NavMeshData: the nav-mesh source resource ("NavMeshData", ".NvMsh") that
// placed-object data names. Nothing in this system fills its pieces from
// data and nothing reads them; the type exists so that the references
// resolve and the resource round-trips.
//
// Text form: a block headed "NavMeshData" with no attribute inside; an
// absent object is written as the text format's null value.
//
// Ownership: the resource system owns loaded objects (tag GameRsrc); an
// object owns its pieces. Threads: as every resource. Failures: none
// beyond the text format's.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "object/reflection/type_identity.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// One piece of a mesh: three arrays and one further member, released with
// the piece.
struct NavMeshPiece {
  Array<u32> first{kMEMTAG_Container};
  Array<u32> second{kMEMTAG_Container};
  Array<u32> third{kMEMTAG_Container};
  u32 extra = 0;
};

class NavMeshData {
public:
  static constexpr const char* kTypeName = "NavMeshData";

  NavMeshData() = default;
  ~NavMeshData();
  NavMeshData(const NavMeshData&) = delete;
  NavMeshData& operator=(const NavMeshData&) = delete;

  // No attributes: the text block is empty.
  static Array<Attribute*>* GetAttributes();

  u32 word = 0;
  Array<NavMeshPiece*> pieces{kMEMTAG_Container};
};

KW_TYPE_NAME(NavMeshData, "NavMeshData");

void WriteNavMeshDataText(const void* object, OutputDataStream& stream);
void ReadNavMeshDataText(void** object, InputDataStream& stream);

// Registers "NavMeshData"; later calls do nothing.
void RegisterNavMeshDataType();
RsTypeDescriptor* NavMeshDataDescriptor();
