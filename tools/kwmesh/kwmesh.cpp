#include "tools/kwmesh/kwmesh.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_data.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "render/scene/mesh_set.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"
#include "tools/kwmesh/shape_source.h"

namespace kwmesh {

namespace {

const char* const kNames[kModelCount] = {"Box", "Sphere", "Capsule", "Cylinder", "Cone", "SkyDome", "Ground", "Figure"};
constexpr const char* kModelMaterial = "Renderer/Materials/DefaultModel";
constexpr const char* kSkyMaterial = "Renderer/Materials/SkyDome";
constexpr f32 kPi = 3.14159265358979f;
constexpr u32 kSegments = 16;
constexpr u32 kRings = 12;

// The sky dome has no ".dae" file and a material of its own.
constexpr u32 kSkyDomeModel = 5;
bool IsSkyDome(u32 model) { return model == kSkyDomeModel; }
// The ground slab's thickness below its top face at height 0.
constexpr u32 kGroundModel = 6;
constexpr f32 kGroundSlabThickness = 0.001f;
// The standing figure the characters are drawn as: a capsule as tall as
// the sample rig, its feet at 0.
constexpr u32 kFigureModel = 7;
constexpr f32 kFigureHeight = 1.8f;
constexpr f32 kFigureRadius = 0.3f;
// Where the record's material list starts: after the header fields, the
// tag and the count.
constexpr size_t kMaterialListAt = 88;

// A kVERTTYPE_Mesh_Console vertex.
struct ConsoleVertex {
  u16 position[4];
  u32 normal;
  u32 tangent;
  u16 uv[4];
  u32 colour0;
  u32 colour1;
};
static_assert(sizeof(ConsoleVertex) == 32);

struct Geometry {
  std::vector<ConsoleVertex> vertices;
  std::vector<f32> positions;
  std::vector<u16> indices;

  void Add(f32 x, f32 y, f32 z, f32 nx, f32 ny, f32 nz, f32 tx, f32 tz, f32 u, f32 v) {
    ConsoleVertex vertex{};
    vertex.position[0] = HalfOf(x);
    vertex.position[1] = HalfOf(y);
    vertex.position[2] = HalfOf(z);
    vertex.position[3] = HalfOf(1.0f);
    vertex.normal = PackNormal(nx, ny, nz);
    vertex.tangent = PackNormal(tx, 0, tz);
    vertex.uv[0] = HalfOf(u);
    vertex.uv[1] = HalfOf(v);
    vertex.colour0 = 0xFFFFFFFFu;
    vertex.colour1 = 0xFFFFFFFFu;
    vertices.push_back(vertex);
    positions.insert(positions.end(), {x, y, z});
  }
  u16 Next() const { return u16(vertices.size()); }
  void Triangle(u32 a, u32 b, u32 c, bool inward) {
    indices.insert(indices.end(), {u16(a), inward ? u16(c) : u16(b), inward ? u16(b) : u16(c)});
  }
};

// One ring of a surface of revolution: its radius and height, and the
// normal's radial and vertical parts.
struct Ring {
  f32 radius, y, nr, ny;
};

void Lathe(Geometry& g, const std::vector<Ring>& rings, bool inward = false) {
  const u32 first = g.Next();
  for (u32 i = 0; i < rings.size(); ++i)
    for (u32 j = 0; j <= kSegments; ++j) {
      const f32 phi = 2.0f * kPi * f32(j) / f32(kSegments);
      const f32 c = std::cos(phi), s = std::sin(phi);
      const Ring& r = rings[i];
      g.Add(r.radius * c, r.y, r.radius * s, r.nr * c, r.ny, r.nr * s, -s, c, f32(j) / f32(kSegments),
            f32(i) / f32(rings.size() - 1));
    }
  for (u32 i = 0; i + 1 < rings.size(); ++i)
    for (u32 j = 0; j < kSegments; ++j) {
      const u32 a = first + i * (kSegments + 1) + j, b = a + kSegments + 1;
      g.Triangle(a, a + 1, b, inward);
      g.Triangle(a + 1, b + 1, b, inward);
    }
}

// A flat disc facing up (+y) or down.
void Cap(Geometry& g, f32 radius, f32 y, bool up) {
  const u32 centre = g.Next();
  const f32 ny = up ? 1.0f : -1.0f;
  g.Add(0, y, 0, 0, ny, 0, 1, 0, 0.5f, 0.5f);
  for (u32 j = 0; j <= kSegments; ++j) {
    const f32 phi = 2.0f * kPi * f32(j) / f32(kSegments);
    const f32 c = std::cos(phi), s = std::sin(phi);
    g.Add(radius * c, y, radius * s, 0, ny, 0, 1, 0, 0.5f + 0.5f * c, 0.5f + 0.5f * s);
  }
  for (u32 j = 0; j < kSegments; ++j) g.Triangle(centre, centre + 1 + j, centre + 2 + j, up);
}

// Rings of a sphere from the angle `from` to `to` (0 at the top), moved up
// by `lift`.
void SphereRings(std::vector<Ring>& rings, f32 radius, u32 count, f32 from, f32 to, f32 lift) {
  for (u32 i = 0; i <= count; ++i) {
    const f32 theta = from + (to - from) * f32(i) / f32(count);
    rings.push_back({radius * std::sin(theta), lift + radius * std::cos(theta), std::sin(theta), std::cos(theta)});
  }
}

void BuildBox(Geometry& g) {
  // Each face: its normal, its u axis; v is normal x u.
  static const f32 kFaces[6][6] = {{1, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 0, 0},
                                   {0, -1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0},  {0, 0, -1, -1, 0, 0}};
  for (const auto& f : kFaces) {
    const f32 n[3] = {f[0], f[1], f[2]}, u[3] = {f[3], f[4], f[5]};
    const f32 v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    const u32 first = g.Next();
    for (u32 k = 0; k < 4; ++k) {
      const f32 su = (k & 1) ? 0.5f : -0.5f, sv = (k & 2) ? 0.5f : -0.5f;
      g.Add(0.5f * n[0] + su * u[0] + sv * v[0], 0.5f * n[1] + su * u[1] + sv * v[1],
            0.5f * n[2] + su * u[2] + sv * v[2], n[0], n[1], n[2], u[0], u[2], su + 0.5f, 0.5f - sv);
    }
    g.Triangle(first, first + 2, first + 1, false);
    g.Triangle(first + 1, first + 2, first + 3, false);
  }
}

// A unit box squashed into a thin slab whose top face lies at height 0,
// so that a placement's height is the ground's. Every face is lit as the
// top one (its normal points up): seen edge-on at the horizon, the slab's
// rim would otherwise draw a dark line, lit by the sky alone. Its faces
// wind the other way round from the box's: the meshes' normal culling
// keeps the faces wound counter-clockwise on the screen, and with the
// box's winding the top face was culled and the slab's bottom drawn in its
// place, the slab's whole thickness (a third of a metre once placed 320
// wide) under the feet of everything standing on it, with the shadows on
// that face, apart from their casters.
void BuildGroundSlab(Geometry& g) {
  Geometry box;
  BuildBox(box);
  for (size_t i = 0; i < box.positions.size(); i += 3) {
    const ConsoleVertex& v = box.vertices[i / 3];
    const f32 y = (box.positions[i + 1] - 0.5f) * kGroundSlabThickness;
    // The tangent is packed already; the slab keeps the box's.
    g.vertices.push_back(v);
    g.vertices.back().position[1] = HalfOf(y);
    g.vertices.back().normal = PackNormal(0, 1, 0);
    g.positions.insert(g.positions.end(), {box.positions[i], y, box.positions[i + 2]});
  }
  g.indices = box.indices;
  for (size_t i = 0; i + 2 < g.indices.size(); i += 3) std::swap(g.indices[i + 1], g.indices[i + 2]);
}

void BuildGeometry(u32 index, Geometry& g) {
  std::vector<Ring> rings;
  switch (index) {
    case 0:
      BuildBox(g);
      break;
    case 1:
      SphereRings(rings, 0.5f, kRings, 0, kPi, 0);
      Lathe(g, rings);
      break;
    case 2:
      SphereRings(rings, 0.25f, kRings / 2, 0, kPi / 2, 0.25f);
      SphereRings(rings, 0.25f, kRings / 2, kPi / 2, kPi, -0.25f);
      Lathe(g, rings);
      break;
    case 3:
      Lathe(g, {{0.5f, 0.5f, 1, 0}, {0.5f, -0.5f, 1, 0}});
      Cap(g, 0.5f, 0.5f, true);
      Cap(g, 0.5f, -0.5f, false);
      break;
    case 4: {
      // The side's normal leans up by the slope of radius 0.5 over height 1.
      const f32 nr = 1.0f / std::sqrt(1.25f), ny = 0.5f / std::sqrt(1.25f);
      Lathe(g, {{0.0f, 0.5f, nr, ny}, {0.5f, -0.5f, nr, ny}});
      Cap(g, 0.5f, -0.5f, false);
      break;
    }
    case kSkyDomeModel:
      // Seen from inside.
      SphereRings(rings, 1.0f, kRings / 2, 0, kPi / 2, 0);
      Lathe(g, rings, true);
      break;
    case kGroundModel:
      BuildGroundSlab(g);
      break;
    default: {
      // Two half spheres joined by the capsule's side, the lower one
      // touching the ground at 0.
      const f32 r = kFigureRadius;
      SphereRings(rings, r, kRings / 2, 0, kPi / 2, kFigureHeight - r);
      SphereRings(rings, r, kRings / 2, kPi / 2, kPi, r);
      Lathe(g, rings);
      break;
    }
  }
}

}  // namespace

const char* ModelName(u32 index) { return index < kModelCount ? kNames[index] : nullptr; }
const char* ModelMaterial(u32 index) { return IsSkyDome(index) ? kSkyMaterial : kModelMaterial; }

u16 HalfOf(f32 value) {
  u32 bits;
  std::memcpy(&bits, &value, 4);
  const u32 sign = (bits >> 16) & 0x8000u;
  const s32 exponent = s32((bits >> 23) & 0xFF) - 127 + 15;
  u32 mantissa = bits & 0x7FFFFFu;
  if (exponent <= 0) return u16(sign);
  if (exponent >= 31) return u16(sign | 0x7C00u);
  u32 half = sign | (u32(exponent) << 10) | (mantissa >> 13);
  const u32 rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return u16(half);
}

u32 PackNormal(f32 x, f32 y, f32 z) {
  auto component = [](f32 v) {
    const f32 clamped = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
    return u32(s32(std::lround(clamped * 511.0f))) & 0x3FFu;
  };
  return component(x) | (component(y) << 10) | (component(z) << 20) | (1u << 30);
}

namespace {

// Writes the mesh's record; its materials were listed without names (no
// resource table here): the names go in their places, as the reference
// writer writes names. Destroys the mesh.
bool WriteMeshRecord(Mesh* mesh, const std::vector<std::string>& materials, std::vector<u8>* record) {
  Array<u8> bytes{kMEMTAG_Mesh};
  ArrayWriter writer(bytes);
  EndianStream out(writer, false);
  RsCacheHelper references(-16);
  const bool written = mesh->Write(out, references) && mesh->materials.Count() == materials.size();
  MeshRsMgr::Destroy(mesh);
  const size_t unnamed = materials.size() * 4;
  if (!written || bytes.Count() < kMaterialListAt + unnamed) return false;
  record->assign(bytes.Data(), bytes.Data() + kMaterialListAt);
  for (const std::string& name : materials) {
    const u32 count = u32(name.size() + 1);
    const u8* countBytes = reinterpret_cast<const u8*>(&count);
    record->insert(record->end(), countBytes, countBytes + 4);
    record->insert(record->end(), name.c_str(), name.c_str() + count);
  }
  record->insert(record->end(), bytes.Data() + kMaterialListAt + unnamed, bytes.Data() + bytes.Count());
  return true;
}

MeshBox BoxOf(const std::vector<f32>& positions) {
  vec3 lo(positions[0], positions[1], positions[2]), hi = lo;
  for (size_t i = 0; i < positions.size(); i += 3) {
    lo = vec3(std::fmin(lo.x, positions[i]), std::fmin(lo.y, positions[i + 1]), std::fmin(lo.z, positions[i + 2]));
    hi = vec3(std::fmax(hi.x, positions[i]), std::fmax(hi.y, positions[i + 1]), std::fmax(hi.z, positions[i + 2]));
  }
  return MeshBox{vec4(lo, 0), vec4(hi, 0)};
}

// A kVERTTYPE_Skin_Console vertex: the position normalised into the mesh's
// draw box, four joints and their weights in 255ths.
struct SkinVertex {
  s16 position[4];
  u32 normal;
  u32 tangent;
  u16 uv[4];
  u32 colour0;
  u32 colour1;
  u8 joints[4];
  u8 weights[4];
};
static_assert(sizeof(SkinVertex) == 40);

s16 Snorm16(f32 value) {
  const f32 clamped = value < -1.0f ? -1.0f : value > 1.0f ? 1.0f : value;
  return s16(std::lround(clamped * 32767.0f));
}

std::vector<f32> ShapePositions(const Shape& shape) {
  std::vector<f32> positions;
  for (const ShapePart& part : shape.parts)
    for (const ShapeVertex& v : part.vertices) positions.insert(positions.end(), v.position, v.position + 3);
  return positions;
}

}  // namespace

bool BuildShapeRecord(const Shape& shape, std::vector<u8>* record) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (graphics == nullptr || shape.parts.empty()) return false;
  Mesh* mesh = graphics->AddProceduralMesh();
  if (mesh == nullptr) return false;
  const std::vector<f32> positions = ShapePositions(shape);
  const MeshBox box = BoxOf(positions);
  const Sphere sphere = ComputeBoundingSphere(positions.data(), u32(positions.size() / 3), 12);
  mesh->box = box;
  mesh->drawBox = box;
  mesh->sphereCentre = sphere.centre;
  mesh->sphereRadius = sphere.radius;
  const vec3 centre = (box.minimum.Xyz() + box.maximum.Xyz()) * 0.5f;
  const vec3 half = (box.maximum.Xyz() - box.minimum.Xyz()) * 0.5f;
  std::vector<std::string> materials;
  bool made = true;
  for (u32 k = 0; k < shape.parts.size() && made; ++k) {
    const ShapePart& part = shape.parts[k];
    materials.push_back(part.material);
    std::vector<f32> own;
    for (const ShapeVertex& v : part.vertices) own.insert(own.end(), v.position, v.position + 3);
    const MeshBox partBox = BoxOf(own);
    // Each material its own (unnamed) entry of the list.
    const RsRef<Material> material = RsRef<Material>::FromRow(k + 1);
    const IndexBufferDesc indices{part.indices.data(), u32(part.indices.size()), 0, 2};
    MeshSubset* subset = nullptr;
    if (shape.skinned) {
      std::vector<SkinVertex> vertices;
      for (const ShapeVertex& v : part.vertices) {
        SkinVertex out{};
        for (u32 i = 0; i < 3; ++i) {
          const f32 range = (&half.x)[i] > 0 ? (&half.x)[i] : 1.0f;
          out.position[i] = Snorm16((v.position[i] - (&centre.x)[i]) / range);
        }
        out.position[3] = 32767;
        out.normal = PackNormal(v.normal[0], v.normal[1], v.normal[2]);
        out.tangent = PackNormal(v.tangent[0], v.tangent[1], v.tangent[2]);
        out.uv[0] = HalfOf(v.uv[0]);
        out.uv[1] = HalfOf(v.uv[1]);
        out.colour0 = out.colour1 = 0xFFFFFFFFu;
        // The weights in 255ths, the first taking what rounding leaves.
        u32 rest = 255;
        for (u32 i = 1; i < 4; ++i) {
          out.joints[i] = v.joints[i];
          out.weights[i] = u8(std::lround(v.weights[i] * 255.0f));
          rest -= out.weights[i];
        }
        out.joints[0] = v.joints[0];
        out.weights[0] = u8(rest);
        vertices.push_back(out);
      }
      subset = mesh->AddSubset(partBox, vec3(), 0, material,
                               {vertices.data(), u32(vertices.size()), kVERTTYPE_Skin_Console}, indices);
      if (subset != nullptr) {
        // The joints of the rig in order: a vertex's joint is its palette
        // entry.
        subset->boneCount = u8(shape.highestJoint + 1);
        subset->bones = static_cast<u8*>(MemAlloc(subset->boneCount, 16, kMEMTAG_Mesh));
        if (subset->bones == nullptr) return MeshRsMgr::Destroy(mesh), false;
        for (u32 j = 0; j < subset->boneCount; ++j) subset->bones[j] = u8(j);
        subset->highestBone = u16(shape.highestJoint);
      }
    } else {
      std::vector<ConsoleVertex> vertices;
      for (const ShapeVertex& v : part.vertices) {
        ConsoleVertex out{};
        for (u32 i = 0; i < 3; ++i) out.position[i] = HalfOf(v.position[i]);
        out.position[3] = HalfOf(1.0f);
        out.normal = PackNormal(v.normal[0], v.normal[1], v.normal[2]);
        out.tangent = PackNormal(v.tangent[0], v.tangent[1], v.tangent[2]);
        out.uv[0] = HalfOf(v.uv[0]);
        out.uv[1] = HalfOf(v.uv[1]);
        out.colour0 = out.colour1 = 0xFFFFFFFFu;
        vertices.push_back(out);
      }
      subset = mesh->AddSubset(partBox, vec3(), 0, material,
                               {vertices.data(), u32(vertices.size()), kVERTTYPE_Mesh_Console}, indices);
    }
    made = subset != nullptr;
  }
  if (shape.skinned) mesh->highestBone = s16(shape.highestJoint);
  if (!made) {
    MeshRsMgr::Destroy(mesh);
    return false;
  }
  return WriteMeshRecord(mesh, materials, record);
}

bool BuildModelRecord(u32 index, std::vector<u8>* record) {
  GraphicsManager* graphics = GraphicsManager::Get();
  if (index >= kModelCount || graphics == nullptr) return false;
  Geometry g;
  BuildGeometry(index, g);
  Mesh* mesh = graphics->AddProceduralMesh();
  if (mesh == nullptr) return false;
  const MeshBox box = BoxOf(g.positions);
  const Sphere sphere = ComputeBoundingSphere(g.positions.data(), u32(g.vertices.size()), 12);
  mesh->box = box;
  mesh->drawBox = box;
  mesh->sphereCentre = sphere.centre;
  mesh->sphereRadius = sphere.radius;
  const bool made = mesh->AddSubset(box, vec3(), 0, RsRef<Material>(),
                                    {g.vertices.data(), u32(g.vertices.size()), kVERTTYPE_Mesh_Console},
                                    {g.indices.data(), u32(g.indices.size()), 0, 2}) != nullptr;
  if (!made) {
    MeshRsMgr::Destroy(mesh);
    return false;
  }
  return WriteMeshRecord(mesh, {ModelMaterial(index)}, record);
}

bool WrapCompiledMesh(const std::vector<u8>& record, std::vector<u8>* file) {
  CompiledHeader header = MakeCompiledHeader(MeshTypeDescriptor());
  header.compression = 1;
  header.mainSize = u32(record.size());
  header.storedSize = u32(record.size());
  header.extraSize = 0;
  file->assign(kCompiledHeaderSize, 0);
  EncodeCompiledHeader(header, file->data());
  file->insert(file->end(), record.begin(), record.end());
  return true;
}

bool BuildCompiledModel(u32 index, std::vector<u8>* file) {
  std::vector<u8> record;
  return BuildModelRecord(index, &record) && WrapCompiledMesh(record, file);
}

namespace {

// Each sample set has two levels of its own; the rest are empty.
constexpr u32 kSampleLevels = 2;

// The props' and characters' models, described in data/MeshSources.
const char* const kShapeFiles[kShapeCount] = {"House",   "HouseFar", "Tree",     "TreeFar", "LanternPost",
                                              "Gate",    "Fence",    "Crate",    "Pumpkin", "Bucket",
                                              "Vessa",   "Corrum",   "Villager", "Mailbox", "Door",
                                              "PumpkinSmashable", "Lamp"};

// A level names a default model ("Ground") or a described one.
struct SampleMeshSet {
  const char* name;
  const char* file;
  const char* visualType;
  const char* levels[kSampleLevels];
};
const SampleMeshSet kMeshSets[kMeshSetCount] = {
    // Up close the house shows its door, windows and chimney; far off a
    // plain block under its roof.
    {"Props/Suburbs/House", "House", "kVT_Building", {"House", "HouseFar"}},
    {"Props/Suburbs/Tree", "Tree", "kVT_SetDressing", {"Tree", "TreeFar"}},
    // The characters: one skinned body on the sample rig, each in colours
    // of its own; they stand on the ground at both levels.
    {"Characters/Vessa/Vessa", "Vessa", "kVT_Character", {"Vessa", "Vessa"}},
    // The street's ground: only drawn (it has no collision of its own), a
    // landmark so that it is seen from as far as the level reaches.
    {"Props/Suburbs/Ground", "Ground", "kVT_Landmark", {"=Ground", "=Ground"}},
    {"Characters/Corrum/Corrum", "Corrum", "kVT_Character", {"Corrum", "Corrum"}},
    {"Characters/Villager/Villager", "Villager", "kVT_Character", {"Villager", "Villager"}},
    {"Props/Suburbs/LanternPost", "LanternPost", "kVT_SetDressingHumanScale", {"LanternPost", "LanternPost"}},
    {"Props/Suburbs/Gate", "Gate", "kVT_SetDressingHumanScale", {"Gate", "Gate"}},
    {"Props/Suburbs/Fence", "Fence", "kVT_SetDressingHumanScale", {"Fence", "Fence"}},
    {"Props/Suburbs/Crate", "Crate", "kVT_SetDressingHumanScale", {"Crate", "Crate"}},
    {"Props/Suburbs/Pumpkin", "Pumpkin", "kVT_SetDressingHumanScale", {"Pumpkin", "Pumpkin"}},
    {"Props/Suburbs/Bucket", "Bucket", "kVT_SetDressingHumanScale", {"Bucket", "Bucket"}},
    {"Props/Suburbs/Mailbox", "Mailbox", "kVT_SetDressingHumanScale", {"Mailbox", "Mailbox"}},
    {"Props/Suburbs/Door", "Door", "kVT_SetDressingHumanScale", {"Door", "Door"}},
    {"Props/Suburbs/PumpkinSmashable", "PumpkinSmashable", "kVT_SetDressingHumanScale",
     {"PumpkinSmashable", "PumpkinSmashable"}},
    // The lamp a cutscene creates and leaves standing in the street.
    {"Props/Suburbs/Lamp", "Lamp", "kVT_SetDressingHumanScale", {"Lamp", "Lamp"}},
};

// A level's model: a default model's index (its name after "="), else
// kModelCount + the described model's index; ~0u when unknown.
u32 LevelModel(const char* level) {
  if (level[0] == '=') {
    for (u32 i = 0; i < kModelCount; ++i)
      if (std::strcmp(kNames[i], level + 1) == 0) return i;
    return ~0u;
  }
  for (u32 i = 0; i < kShapeCount; ++i)
    if (std::strcmp(kShapeFiles[i], level) == 0) return kModelCount + i;
  return ~0u;
}

// What the texts are built from: the described models, loaded once, and
// the munge-time data of every model, found by the stand-in handle of its
// model (row = model + 1).
struct ModelDataCache {
  std::string dataFolder;
  Shape shapes[kShapeCount];
  bool loaded[kShapeCount] = {};
  std::string error;
  MeshData* made[kModelCount + kShapeCount] = {};
  ~ModelDataCache() {
    for (MeshData* data : made)
      if (data != nullptr) DestroyMeshData(data);
  }
  const Shape* ShapeOf(u32 index) {
    if (index >= kShapeCount) return nullptr;
    if (!loaded[index]) {
      if (!LoadShape(dataFolder, kShapeFiles[index], &shapes[index], &error)) return nullptr;
      loaded[index] = true;
    }
    return &shapes[index];
  }
};

MeshData* ModelData(RsRef<Mesh> mesh, void* context) {
  auto* cache = static_cast<ModelDataCache*>(context);
  const u32 index = mesh.Row() - 1;
  if (index >= kModelCount + kShapeCount) return nullptr;
  if (cache->made[index] != nullptr) return cache->made[index];
  MeshData* data = CreateMeshData();
  if (data == nullptr) return nullptr;
  cache->made[index] = data;
  auto newPart = [data]() -> MeshDataPart* {
    void* block = MemNew(sizeof(MeshDataPart), kMEMTAG_Mesh);
    if (block == nullptr) return nullptr;
    auto* part = new (block) MeshDataPart();
    data->parts.PushBack(part);
    return part;
  };
  if (index < kModelCount) {
    Geometry g;
    BuildGeometry(index, g);
    MeshDataPart* part = newPart();
    if (part == nullptr) return data;
    for (size_t i = 0; i + 2 < g.positions.size(); i += 3) {
      MungeVertex vertex{};
      std::memcpy(vertex.position, &g.positions[i], sizeof(vertex.position));
      part->vertices.PushBack(vertex);
    }
    for (u16 index16 : g.indices) part->indices.PushBack(index16);
    return data;
  }
  const Shape* shape = cache->ShapeOf(index - kModelCount);
  if (shape == nullptr) return data;
  for (const ShapePart& source : shape->parts) {
    MeshDataPart* part = newPart();
    if (part == nullptr) return data;
    for (const ShapeVertex& v : source.vertices) {
      MungeVertex vertex{};
      std::memcpy(vertex.position, v.position, sizeof(vertex.position));
      std::memcpy(vertex.uv0, v.uv, sizeof(v.uv));
      part->vertices.PushBack(vertex);
    }
    for (u16 index16 : source.indices) part->indices.PushBack(index16);
    if (shape->skinned)
      for (s32 j = 0; j <= shape->highestJoint; ++j) part->bones.PushBack(u8(j));
  }
  return data;
}

// Writes the bytes beside the path and renames them over it.
bool WriteWhole(const std::string& path, const void* bytes, size_t size, std::string* error) {
  const std::string partial = path + ".tmp";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  const bool written = out != nullptr && std::fwrite(bytes, 1, size, out) == size;
  if ((out != nullptr && std::fclose(out) != 0) || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path;
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

void AppendF(std::string& text, const char* format, double a, double b, double c, double d) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b, c, d);
  text += line;
}

}  // namespace

const char* MeshSetName(u32 index) { return index < kMeshSetCount ? kMeshSets[index].name : nullptr; }
const char* MeshSetFile(u32 index) { return index < kMeshSetCount ? kMeshSets[index].file : nullptr; }
const char* ShapeFile(u32 index) { return index < kShapeCount ? kShapeFiles[index] : nullptr; }

bool BuildCompiledShape(const std::string& dataFolder, u32 index, std::vector<u8>* file, std::string* error) {
  Shape shape;
  std::vector<u8> record;
  if (index >= kShapeCount || !LoadShape(dataFolder, kShapeFiles[index], &shape, error)) return false;
  if (!BuildShapeRecord(shape, &record)) return (*error = std::string("cannot build ") + kShapeFiles[index]), false;
  return WrapCompiledMesh(record, file);
}

bool BuildMeshSetText(const std::string& dataFolder, u32 index, std::string* text, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (index >= kMeshSetCount) return (*error = "no such mesh set"), false;
  const SampleMeshSet& sample = kMeshSets[index];
  Array<RsRef<Mesh>> meshes(kMEMTAG_Mesh);
  u32 models[kSampleLevels];
  for (u32 i = 0; i < kSampleLevels; ++i) {
    models[i] = LevelModel(sample.levels[i]);
    if (models[i] == ~0u) return (*error = std::string("no model ") + sample.levels[i]), false;
    meshes.PushBack(RsRef<Mesh>::FromRow(models[i] + 1));
  }
  ModelDataCache cache;
  cache.dataFolder = dataFolder;
  // The model names, and every described model loads.
  std::string meshNames[kSampleLevels];
  for (u32 i = 0; i < kSampleLevels; ++i) {
    if (models[i] < kModelCount) {
      meshNames[i] = std::string("Renderer/Model/") + kNames[models[i]] + (IsSkyDome(models[i]) ? "" : ".dae");
      continue;
    }
    const Shape* shape = cache.ShapeOf(models[i] - kModelCount);
    if (shape == nullptr) return (*error = cache.error), false;
    meshNames[i] = shape->name;
  }
  SetMeshDataSource(&ModelData, &cache);
  MeshSet set;
  set.SetLODs(meshes);
  SetMeshDataSource(nullptr, nullptr);
  // No material can be loaded while the tool runs, so the levels' mesh
  // flags (which route their snapshots to the colour and depth passes) are
  // those of the models' materials: opaque "RenderMesh" materials with the
  // defaults, as a new Material is.
  const Material modelMaterial;
  for (u32 i = 0; i < kSampleLevels; ++i)
    if (!IsSkyDome(models[i])) set.lods[i].Flags = u16(Material::GetMeshFlags(&modelMaterial));
  std::string& out = *text;
  out = "MeshSet{\n";
  out += std::string("  VisualType=") + sample.visualType + ";\n";
  out += "  MaxVisibleLOD=4;\n";
  out += "  _NonMagicalLODCacheSize=2;\n";
  out += "  _NonMagicalLODCache=[\n";
  for (u32 i = 0; i < u32(kMaxLODs); ++i) {
    if (i >= kSampleLevels) {
      out += "    LODData{},\n";
      continue;
    }
    const u32 model = models[i];
    out += "    LODData{Mesh=@" + meshNames[i] + ";Materials=[";
    if (model < kModelCount) {
      out += std::string("@") + ModelMaterial(model);
    } else {
      const Shape& shape = cache.shapes[model - kModelCount];
      for (size_t k = 0; k < shape.parts.size(); ++k) out += (k != 0 ? ",@" : "@") + shape.parts[k].material;
    }
    out += "];";
    AppendF(out, "Flags=%.0f;MaxJoint=%.0f;},\n", set.lods[i].Flags, set.lods[i].MaxJoint, 0, 0);
  }
  out += "  ];\n";
  AppendF(out, "  BoundingBox=<%.9g,%.9g,%.9g,", set.boundingBox.min.x, set.boundingBox.min.y, set.boundingBox.min.z, 0);
  AppendF(out, "%.9g,%.9g,%.9g>;\n", set.boundingBox.max.x, set.boundingBox.max.y, set.boundingBox.max.z, 0);
  AppendF(out, "  BoundingSphere=<%.9g,%.9g,%.9g,%.9g>;\n", set.boundingSphere.centre.x, set.boundingSphere.centre.y,
          set.boundingSphere.centre.z, set.boundingSphere.radius);
  AppendF(out, "  MipConstantUV0=%.9g;\n  HasFoliageSubsets=%.0f;\n  BlendshapeLOD=%.0f;\n}\n", set.mipConstantUV0,
          set.hasFoliageSubsets ? 1 : 0, set.blendShapeLOD, 0);
  return true;
}

bool WriteMeshSets(const std::string& dataFolder, const std::string& folder, std::string* error) {
  for (u32 i = 0; i < kMeshSetCount; ++i) {
    std::string text;
    const std::string path = folder + "/" + kMeshSets[i].file + ".MshSt";
    if (!BuildMeshSetText(dataFolder, i, &text, error)) {
      *error = "cannot build " + path + ": " + *error;
      return false;
    }
    if (!WriteWhole(path, text.data(), text.size(), error)) return false;
  }
  return true;
}

bool WriteShapes(const std::string& dataFolder, const std::string& folder, std::string* error) {
  for (u32 i = 0; i < kShapeCount; ++i) {
    std::vector<u8> file;
    if (!BuildCompiledShape(dataFolder, i, &file, error)) return false;
    const std::string path = folder + "/" + kShapeFiles[i] + ".Mesh~c";
    if (!WriteWhole(path, file.data(), file.size(), error)) return false;
  }
  return true;
}

bool WriteModels(const std::string& folder, std::string* error) {
  for (u32 i = 0; i < kModelCount; ++i) {
    std::vector<u8> file;
    const std::string path = folder + "/" + kNames[i] + ".Mesh~c";
    if (!BuildCompiledModel(i, &file)) {
      *error = "cannot build " + path;
      return false;
    }
    if (!WriteWhole(path, file.data(), file.size(), error)) return false;
  }
  return true;
}

}  // namespace kwmesh
