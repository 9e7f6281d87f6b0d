// Mesh: the drawable geometry of one level of detail: subsets (a vertex
// stream set with an index buffer, a material index, a bone list and a few
// per-subset switches), the mesh's material list, its bounds and its bone
// data; and the binary "mesh" record it is stored as.
//
// Record (every 32- and 16-bit value in the stream's byte order): tag
// "mesh", version 0, sphere, bounding box, draw box, the two mip
// constants, tag "mtrl", the material references, the subsets (each
// tagged "sbst", with its "DXVB" streams, blend shapes, "DXIB" indices,
// bones, box, decal units and flags), the highest bone and the second
// bone value.
//
// Ownership: a mesh owns its subsets; a subset owns its streams (retired
// through the graphics manager, so a frame in flight keeps them), its
// index buffer, bone list and blend shapes; vertex declarations are the
// graphics manager's. Material handles are plain words.
// Threads: read, written and destroyed by the thread that holds the device.
// Failures: Read answers false on a wrong tag or version, a failing stream
// or index record, a count the remaining bytes cannot hold, a material
// index past the material list or an index past the vertex count; the
// caller then destroys the half-built mesh.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"

class EndianStream;
class IndexBuffer;
class Material;
class RsCacheHelper;
class VertexDeclaration;
class VertexStream;
struct IndexBufferDesc;
struct VertexStreamDesc;

constexpr u32 kMeshTag = 0x6D657368;      // "mesh"
constexpr u32 kMaterialTag = 0x6D74726C;  // "mtrl"
constexpr u32 kSubsetTag = 0x73627374;    // "sbst"
// Longest blend-shape set name kept, terminator included.
constexpr u32 kMaxBlendShapeName = 256;

// A box whose corners are padded to four floats.
struct MeshBox {
  vec4 minimum;
  vec4 maximum;
};

// One stored blend-shape entry: a vertex and ten 16-bit values.
struct BlendShapeEntry {
  u32 vertex;
  u16 values[10];
};
static_assert(sizeof(BlendShapeEntry) == 24);

// Subset flag bytes.
enum : u32 {
  kSUBSET_RigidSkinning = 2,
  kSUBSET_Hidden = 3,
  kSUBSET_NoShadow = 4,
};

class MeshSubset {
public:
  // Empty: no streams, an empty index buffer from the graphics manager.
  MeshSubset();
  // One static stream and an index buffer filled from the descriptions.
  MeshSubset(const MeshBox& box, const vec3& extra, u32 extraWord, u8 material, const VertexStreamDesc& vertices,
             const IndexBufferDesc& indices);
  ~MeshSubset();
  MeshSubset(const MeshSubset&) = delete;
  MeshSubset& operator=(const MeshSubset&) = delete;

  bool Read(EndianStream& in, RsCacheHelper& references);
  bool Write(EndianStream& out) const;
  u32 GetMemorySize() const;
  // Hands every stream to the graphics manager's release lists.
  void RetireStreams();
  void FreeBlendShapes();

  bool IsHidden() const { return flags[kSUBSET_Hidden] != 0; }
  bool IsNoShadow() const { return flags[kSUBSET_NoShadow] != 0; }
  bool IsRigidSkinning() const { return flags[kSUBSET_RigidSkinning] != 0; }
  bool HasBlendShapes() const { return blendShapes.Count() != 0; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  VertexDeclaration* declaration = nullptr;
  Array<VertexStream*> streams;
  IndexBuffer* indices = nullptr;
  u32 word0 = 0;
  u16 vertexCount = 0;
  u8 materialIndex = 0;
  u8 boneCount = 0;
  u16 highestBone = 0xFFFF;
  u16 value16 = 0xFFFF;
  // The entry's foliage word: -1 for none, its third byte the wind
  // binding. The stored mesh record does not carry it yet, so loaded
  // meshes have none.
  u32 foliageWord = 0xFFFFFFFFu;
  u8* bones = nullptr;
  vec3 extra;
  // Not zero: drawn instanced.
  u32 extraWord = 0;
  MeshBox box{};
  Array<BlendShapeEntry*> blendShapes;
  Array<u32> blendShapeSizes;
  Array<u16> blendShapeValues;
  Name blendShapeSetName;
  u32 word1 = 0;
  f32 scalar = 1.0f;
  u8 decalUnits = 0;
  u8 bytes[2] = {1, 1};
  u8 flags[6] = {};
};

class Mesh {
public:
  Mesh();
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // Finds the material in the list or appends it, then appends a subset
  // built from the descriptions. Null when the subset cannot be made.
  MeshSubset* AddSubset(const MeshBox& box, const vec3& extra, u32 extraWord, RsRef<Material> material,
                        const VertexStreamDesc& vertices, const IndexBufferDesc& indices);
  bool Read(EndianStream& in, RsCacheHelper& references);
  bool Write(EndianStream& out, RsCacheHelper& references) const;
  // The mesh object, one Material per listed material (loaded or not)
  // and every subset's size.
  u32 GetMemorySize() const;
  void ReleaseContents();

  bool IsSkinned() const { return highestBone >= 0; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  Array<MeshSubset*> subsets;
  u32 word0 = 0;
  u32 word1 = 0;
  s16 secondBone = -1;
  s16 highestBone = -1;
  Array<RsRef<Material>> materials;
  f32 mipConstants[2] = {-1.0f, -1.0f};
  vec3 sphereCentre;
  f32 sphereRadius = 0.0f;
  MeshBox box{};
  MeshBox drawBox{vec4(-1, -1, -1, 0), vec4(1, 1, 1, 0)};
  RsRef<Mesh> handle;
  u32 word2 = 0;
};
