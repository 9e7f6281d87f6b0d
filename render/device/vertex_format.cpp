/*
 * Turns fixed element lists into the formats and strides that the rest of the engine looks up by
 * type number, and turns formats into device declarations. The lists are compiled in; one static
 * table object builds a VertexFormat from each and then fills two arrays indexed by type, so a
 * lookup is a range check and a read. Strides and declaration offsets both come from
 * VertexElementSize, which keeps buffer sizes and declarations in step. BuildDeclarationElements
 * works on formats handed to it and does not consult the table.
 */
#include "render/device/vertex_format.h"

#include "core/memory/memory.h"

namespace {

// Bytes per component, indexed by element type 0 to 12. A new type needs an entry here and a
// higher bound in VertexElementSize.
constexpr u32 kComponentSize[13] = {4, 2, 1, 2, 4, 1, 2, 4, 4, 4, 4, 2, 1};

// Picks the device type from component type and count together; a pair without a case of its own
// ends as FLOAT3.
u8 DeclTypeOf(u32 type, u32 count) {
  using namespace gfx;
  const u32 n = count & 0xFF;
  switch (type) {
    case 0:
      return n == 1 ? kDECLTYPE_FLOAT1 : n == 2 ? kDECLTYPE_FLOAT2 : n == 4 ? kDECLTYPE_FLOAT4 : kDECLTYPE_FLOAT3;
    case 1:
      return n == 2 ? kDECLTYPE_FLOAT16_2 : n == 4 ? kDECLTYPE_FLOAT16_4 : kDECLTYPE_FLOAT3;
    case 3:
      return n == 2 ? kDECLTYPE_SHORT2 : n == 4 ? kDECLTYPE_SHORT4 : kDECLTYPE_FLOAT3;
    case 5:
      return n == 4 ? kDECLTYPE_UBYTE4 : kDECLTYPE_FLOAT3;
    case 8:
      // The count is not consulted: a D3DCOLOR packs its four channels into one 4-byte component,
      // so the lists give it count 1.
      return kDECLTYPE_D3DCOLOR;
    case 9:
      return kDECLTYPE_DEC3N;
    case 11:
      return n == 2 ? kDECLTYPE_SHORT2N : n == 4 ? kDECLTYPE_SHORT4N : kDECLTYPE_FLOAT3;
    case 12:
      return n == 4 ? kDECLTYPE_UBYTE4N : kDECLTYPE_FLOAT3;
    default:
      return kDECLTYPE_FLOAT3;
  }
}

// The vertex types' element lists, as (usage, usage index, type, count).
constexpr VertexElement kMunge[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {4, 0, 0, 3}, {5, 0, 0, 4}, {5, 1, 0, 4},
                                    {2, 0, 8, 1}, {2, 1, 8, 1}, {6, 0, 5, 4}, {7, 0, 0, 4}};
constexpr VertexElement kMeshExpand[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {4, 0, 0, 3},
                                         {5, 0, 0, 4}, {2, 0, 8, 1}, {2, 1, 8, 1}};
// Same usages in the same order as kMeshExpand, in smaller types: 8 + 4 + 4 + 8 + 4 + 4 = 32 bytes
// a vertex against 60.
constexpr VertexElement kMeshConsole[] = {{1, 0, 1, 4}, {3, 0, 10, 1}, {4, 0, 10, 1},
                                          {5, 0, 1, 4}, {2, 0, 8, 1},  {2, 1, 8, 1}};
constexpr VertexElement kSkinExpand[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {4, 0, 0, 3}, {5, 0, 0, 4},
                                         {2, 0, 8, 1}, {2, 1, 8, 1}, {6, 0, 5, 4}, {7, 0, 0, 4}};
// Half the size of kSkinExpand: 40 bytes a vertex against 80, with the same usages in the same
// order.
constexpr VertexElement kSkinConsole[] = {{1, 0, 11, 4}, {3, 0, 10, 1}, {4, 0, 10, 1}, {5, 0, 1, 4},
                                          {2, 0, 8, 1},  {2, 1, 8, 1},  {6, 0, 5, 4},  {7, 0, 12, 4}};
constexpr VertexElement kPosition[] = {{1, 0, 0, 3}};
constexpr VertexElement kMorph[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {4, 0, 0, 3}};
constexpr VertexElement kDebugTri[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {2, 0, 8, 1}};
constexpr VertexElement kDebugLine[] = {{1, 0, 0, 3}, {2, 0, 8, 1}};
constexpr VertexElement kUtility[] = {{1, 0, 0, 3}, {3, 0, 0, 3}, {5, 0, 0, 2}};
constexpr VertexElement kQuadTerrain[] = {{1, 0, 5, 4}, {3, 0, 0, 3}};
constexpr VertexElement kQuadTerrainConsole[] = {{1, 0, 5, 4}, {3, 0, 10, 1}};
// The usage index jumps from 2 to 4, but offsets follow list order, so the fourth element still
// starts at byte 48.
constexpr VertexElement kParticle[] = {{8, 0, 0, 4}, {8, 1, 0, 4}, {8, 2, 0, 4}, {8, 4, 0, 4}};
constexpr VertexElement kRibbon[] = {{1, 0, 0, 4}, {5, 0, 0, 4}, {5, 1, 0, 4}, {5, 2, 0, 4}, {2, 0, 0, 4}};
constexpr VertexElement kFur[] = {{1, 0, 1, 4}, {3, 0, 1, 4}, {4, 0, 1, 4}, {5, 0, 1, 4}};
constexpr VertexElement kAmbMeshExpand[] = {{8, 0, 8, 1}, {8, 1, 0, 3}, {8, 2, 1, 2}, {8, 4, 8, 1}};
constexpr VertexElement kAmbMeshConsole[] = {{8, 0, 8, 1}, {8, 1, 10, 1}, {8, 2, 1, 2}, {8, 4, 8, 1}};
constexpr VertexElement kMemExport[] = {{1, 0, 6, 4}, {1, 1, 6, 4}, {1, 2, 6, 4}, {1, 3, 6, 4},
                                        {1, 4, 6, 4}, {1, 5, 6, 4}, {1, 6, 6, 4}, {1, 7, 6, 4}};
constexpr VertexElement kDeferredLight[] = {{1, 0, 0, 4}};
constexpr VertexElement kLighting[] = {{2, 1, 8, 1}};

// Takes the length from the array's own type, so an element added to a list is counted without a
// second edit.
template <u32 N>
constexpr u32 CountOf(const VertexElement (&)[N]) {
  return N;
}

// The twenty distinct formats, built before the program starts and kept
// until it ends.
struct VertexTypeTables {
  // The order must follow the VertexFormatType values, since the constructor finds a format by
  // position alone. Being declared first, the array is fully built before the constructor body
  // takes addresses in it.
  VertexFormat formats[20] = {
      {CountOf(kMunge), kMunge},
      {CountOf(kMeshExpand), kMeshExpand},
      {CountOf(kMeshConsole), kMeshConsole},
      {CountOf(kSkinExpand), kSkinExpand},
      {CountOf(kSkinConsole), kSkinConsole},
      {CountOf(kPosition), kPosition},
      {CountOf(kMorph), kMorph},
      {CountOf(kDebugTri), kDebugTri},
      {CountOf(kDebugLine), kDebugLine},
      {CountOf(kUtility), kUtility},
      {CountOf(kQuadTerrain), kQuadTerrain},
      {CountOf(kQuadTerrainConsole), kQuadTerrainConsole},
      {CountOf(kParticle), kParticle},
      {CountOf(kRibbon), kRibbon},
      {CountOf(kFur), kFur},
      {CountOf(kAmbMeshExpand), kAmbMeshExpand},
      {CountOf(kAmbMeshConsole), kAmbMeshConsole},
      {CountOf(kMemExport), kMemExport},
      {CountOf(kDeferredLight), kDeferredLight},
      {CountOf(kLighting), kLighting},
  };
  // Points into this object's own formats array, so a copied table would still refer to the
  // original.
  const VertexFormat* byType[kVertexFormatTypeCount];
  u32 strides[kVertexFormatTypeCount];

  VertexTypeTables() {
    for (s32 type = 0; type < kVertexFormatTypeCount; ++type) {
      // Value 18 shares value 17's format; the later values shift by one.
      const s32 slot = type <= 17 ? type : type == 18 ? 17 : type - 1;
      // Type 17 and type 18 both read slot 17, type 19 reads slot 18 and type 20 reads slot 19,
      // the last.
      byType[type] = &formats[slot];
      strides[type] = formats[slot].Stride();
    }
  }
};

const VertexTypeTables g_vertexTypes;

}  // namespace

VertexFormat::VertexFormat(u32 elementCount, const VertexElement* elements) : m_elements(kMEMTAG_Mesh), m_stride(0) {
  m_elements.Append(elements, elementCount, true);
  // Summed once here; the elements have no setter, so the stride stays true for the object's life.
  for (const VertexElement& element : m_elements) m_stride += VertexElementSize(element);
}

VertexFormat::VertexFormat(const VertexFormat& other) : m_elements(other.m_elements), m_stride(other.m_stride) {}

// Order counts: the same elements in another order are a different format. The stride needs no
// check because it follows from the types and counts compared here.
bool VertexFormat::operator==(const VertexFormat& other) const {
  if (m_elements.Count() != other.m_elements.Count()) return false;
  for (u32 i = 0; i < m_elements.Count(); ++i) {
    const VertexElement& a = m_elements[i];
    const VertexElement& b = other.m_elements[i];
    if (a.usage != b.usage || a.usageIndex != b.usageIndex || a.type != b.type || a.count != b.count) return false;
  }
  return true;
}

u32 VertexElementSize(const VertexElement& element) {
  // A type past the table has size 0, so it adds nothing to a stride or offset instead of reading
  // beyond the array.
  const u32 size = element.type < 13 ? kComponentSize[element.type] : 0;
  return size * element.count;
}

u8 VertexElementDeclType(const VertexElement& element) { return DeclTypeOf(element.type, element.count); }

u8 VertexElementDeclUsage(const VertexElement& element) {
  using namespace gfx;
  switch (element.usage) {
    case 2:
      return kDECLUSAGE_COLOR;
    case 3:
      return kDECLUSAGE_NORMAL;
    case 4:
      return kDECLUSAGE_TANGENT;
    case 5:
      return kDECLUSAGE_TEXCOORD;
    case 6:
      return kDECLUSAGE_BLENDINDICES;
    case 7:
      return kDECLUSAGE_BLENDWEIGHT;
    case 8:
      return kDECLUSAGE_BINORMAL;
    case 11:
      return kDECLUSAGE_POSITIONT;
    // Position, usage 1, has no case of its own and is answered here together with unlisted
    // values.
    default:
      return kDECLUSAGE_POSITION;
  }
}

const VertexFormat* GetVertexFormat(s32 type) {
  // kVERTTYPE_NONE is -1 and so gets null here, and stride 0 from GetVertexStride.
  return type >= 0 && type < kVertexFormatTypeCount ? g_vertexTypes.byType[type] : nullptr;
}

u32 GetVertexStride(s32 type) {
  return type >= 0 && type < kVertexFormatTypeCount ? g_vertexTypes.strides[type] : 0;
}

bool BuildDeclarationElements(const VertexFormat* const* streams, u32 streamCount, const VertexFormat* instance,
                              gfx::VertexElement9 out[kMaxDeclElements]) {
  // Counts across all streams, while the offset inside the lambda starts again at 0 for each one.
  // A lone Mesh_Expand stream gets offsets 0, 12, 24, 36, 52 and 56.
  u32 n = 0;
  auto add = [&](const VertexFormat& format, u32 stream) {
    u32 offset = 0;
    for (const VertexElement& element : format.Elements()) {
      // One entry stays for the end marker.
      if (n + 1 >= kMaxDeclElements) return false;
      out[n++] = {u16(stream), u16(offset), VertexElementDeclType(element), gfx::kDECLMETHOD_DEFAULT,
                  VertexElementDeclUsage(element), u8(element.usageIndex)};
      offset += VertexElementSize(element);
    }
    return true;
  };
  for (u32 i = 0; i < streamCount; ++i)
    if (streams[i] == nullptr || !add(*streams[i], i)) return false;
  // A missing instance format is normal and skipped, whereas a null entry among the streams fails
  // the whole build.
  if (instance != nullptr && !add(*instance, streamCount)) return false;
  // The space for this marker was held back by the check in the lambda, so n is at most 62 here.
  out[n] = gfx::kDeclEnd;
  return true;
}
