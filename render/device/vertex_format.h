// VertexFormat: the layout of one vertex stream as a list of elements, and
// the engine's vertex types (`kVERTTYPE_`), each with a static format and
// stride that vertex streams refer to by type number.
//
// The formats of the vertex types are built once, before any caller runs,
// and live until the program ends; `GetVertexFormat` hands out pointers to
// them. Value 18 has no name and shares the format of value 17.
//
// Threads: any (the tables are read-only after start-up).
// Failures: a type outside 0..20 has no format (null) and stride 0.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"
#include "platform/gfx/gfx.h"

struct VertexElement {
  u32 usage;       // 1 position, 2 colour, 3 normal, 4 tangent, 5 texcoord,
                   // 6 blend indices, 7 blend weights, 8 binormal,
                   // 11 transformed position
  u32 usageIndex;  // low byte used
  u32 type;        // component type (0 float ... 12 normalised ubyte)
  u32 count;       // components (low byte used)
};

class VertexFormat {
public:
  VertexFormat(u32 elementCount, const VertexElement* elements);
  VertexFormat(const VertexFormat& other);
  VertexFormat& operator=(const VertexFormat&) = delete;

  const Array<VertexElement>& Elements() const { return m_elements; }
  u32 Stride() const { return m_stride; }
  // Same element count and identical elements.
  bool operator==(const VertexFormat& other) const;

private:
  Array<VertexElement> m_elements;
  u32 m_stride;
};

// Component size of the element's type times its count.
u32 VertexElementSize(const VertexElement& element);
// The declaration type and usage an element is declared with.
u8 VertexElementDeclType(const VertexElement& element);
u8 VertexElementDeclUsage(const VertexElement& element);

enum VertexFormatType : s32 {
  kVERTTYPE_NONE = -1,
  kVERTTYPE_Munge = 0,
  kVERTTYPE_Mesh_Expand = 1,
  kVERTTYPE_Mesh_Console = 2,
  kVERTTYPE_Skin_Expand = 3,
  kVERTTYPE_Skin_Console = 4,
  kVERTTYPE_Position = 5,
  kVERTTYPE_Morph = 6,
  kVERTTYPE_DebugTri = 7,
  kVERTTYPE_DebugLine = 8,
  kVERTTYPE_Utility = 9,
  kVERTTYPE_QuadTerrain = 10,
  kVERTTYPE_QuadTerrain_Console = 11,
  kVERTTYPE_Particle = 12,
  kVERTTYPE_Ribbon = 13,
  kVERTTYPE_Fur = 14,
  kVERTTYPE_AmbMesh_Expand = 15,
  kVERTTYPE_AmbMesh_Console = 16,
  kVERTTYPE_MemExport = 17,
  kVERTTYPE_DeferredLight = 19,
  kVERTTYPE_Lighting = 20,
};
constexpr s32 kVertexFormatTypeCount = 21;

// The format and stride of a vertex type; null and 0 outside 0..20.
const VertexFormat* GetVertexFormat(s32 type);
u32 GetVertexStride(s32 type);

// The element list of a declaration: for each stream's format in order,
// its elements with that stream's number and running offsets, then the
// instance format's (when given) as stream `streamCount`, then the end
// marker. `out` holds kMaxDeclElements entries; false (nothing usable)
// when the elements and the marker would not fit.
constexpr u32 kMaxDeclElements = 63;
bool BuildDeclarationElements(const VertexFormat* const* streams, u32 streamCount, const VertexFormat* instance,
                              gfx::VertexElement9 out[kMaxDeclElements]);
