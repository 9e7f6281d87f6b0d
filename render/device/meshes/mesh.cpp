/*
 * Builds, loads, saves and frees mesh geometry. Mesh::Read takes the bounds and material list
 * first, then lets each subset read its streams, blend shapes, indices and bones, and Write sends
 * the same fields in the same order, so the two must change together. Counts are checked against
 * the bytes left before memory is reserved for them. Whatever has been read is attached to its
 * owner at once, so destroying a mesh after a failed read frees it all. Streams and index buffers
 * come from the graphics manager, which must exist before a subset is made.
 */
#include "render/device/meshes/mesh.h"

#include <cstring>
#include <new>

#include "core/memory/memory.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "render/device/graphics_manager.h"
#include "render/device/materials/material.h"
#include "render/device/vertex_format.h"
#include "render/device/vertex_stream.h"
#include "resource/names/rs_cache_helper.h"

namespace {

// The fewest bytes each counted thing takes in a record: a count that the
// remaining bytes cannot cover is refused before anything is allocated.
constexpr u64 kMinMaterialBytes = 4;      // an empty name's count
constexpr u64 kMinStreamBytes = 13;       // "DXVB" header
constexpr u64 kMinBlendShapeBytes = 4 + 2;  // entry count and its value
// The terms follow the order of MeshSubset::Read: tag, material, stream count, shape count, index
// record, bone count, extra vector with its word, box, decal units, two bytes, scalar and flags,
// 91 bytes in all. A field added to the record belongs here too.
constexpr u64 kMinSubsetBytes = 4 + 4 + 4 + 4 + 18 + 1 + 16 + 24 + 4 + 2 + 4 + 6;

// True when `count` things of at least `size` bytes each may still follow.
bool Fits(EndianStream& in, u64 count, u64 size) {
  // A negative remainder lets every count through, leaving the later reads to fail. The product is
  // taken in 64 bits, so a large 32-bit count cannot wrap round to a small one: 100 streams need
  // at least 1300 bytes.
  const s64 remaining = in.GetFile().Remaining();
  return remaining < 0 || count * size <= u64(remaining);
}

// Transfer moves raw bytes, so the swap is done here, and only after both bytes have arrived.
bool ReadU16(EndianStream& in, u16& value) {
  if (in.Transfer(&value, 2) != 2) return false;
  if (in.IsBigEndian()) value = __builtin_bswap16(value);
  return true;
}

// The swap changes the by-value copy, never the caller's field.
bool WriteU16(EndianStream& out, u16 value) {
  if (out.IsBigEndian()) value = __builtin_bswap16(value);
  return out.Transfer(&value, 2) == 2;
}

// v must point at three floats in a row. A failure part way leaves the earlier components already
// overwritten.
bool ReadVec3(EndianStream& in, f32* v) {
  return in.ReadF32(v[0]) == 1 && in.ReadF32(v[1]) == 1 && in.ReadF32(v[2]) == 1;
}

bool WriteVec3(EndianStream& out, const f32* v) {
  return out.WriteF32(v[0]) == 1 && out.WriteF32(v[1]) == 1 && out.WriteF32(v[2]) == 1;
}

// The record holds three floats per corner, 24 bytes for the box, though each corner is a vec4 in
// memory; the fourth component is left as it was.
bool ReadBox(EndianStream& in, MeshBox& box) {
  return ReadVec3(in, &box.minimum.x) && ReadVec3(in, &box.maximum.x);
}

bool WriteBox(EndianStream& out, const MeshBox& box) {
  return WriteVec3(out, &box.minimum.x) && WriteVec3(out, &box.maximum.x);
}

// Dereferences without a check, unlike the destructor and RetireStreams, which also handle a
// manager that is already gone.
GraphicsManager& Graphics() { return *GraphicsManager::Get(); }

// The largest index of the buffer, or -1 when it cannot be read.
s64 LargestIndex(IndexBuffer& indices) {
  gfx::Buffer* buffer = indices.DeviceBuffer();
  if (buffer == nullptr || indices.Count() == 0) return -1;
  void* data = nullptr;
  if (buffer->Lock(0, indices.ByteSize(), &data, gfx::kLOCK_READONLY) != gfx::kOK || data == nullptr) return -1;
  // 64 bits wide so that the full range of 32-bit indices and the -1 answer both fit.
  s64 largest = 0;
  for (u32 i = 0; i < indices.Count(); ++i) {
    u32 index;
    // Both index widths are widened to 32 bits before comparing; memcpy avoids relying on the
    // alignment of the locked data.
    if (indices.Is32Bit() != 0) std::memcpy(&index, static_cast<const u8*>(data) + size_t(i) * 4, 4);
    else {
      u16 half;
      std::memcpy(&half, static_cast<const u8*>(data) + size_t(i) * 2, 2);
      index = half;
    }
    if (index > largest) largest = index;
  }
  buffer->Unlock();
  return largest;
}

}  // namespace

// --- MeshSubset -------------------------------------------------------------------

void* MeshSubset::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Mesh); }
void MeshSubset::operator delete(void* block) noexcept { MemDelete(block); }

// The index buffer is created up front because Read fills an existing one and fails when there is
// none.
MeshSubset::MeshSubset()
    : streams(kMEMTAG_Mesh), blendShapes(kMEMTAG_Blendshapes), blendShapeSizes(kMEMTAG_Blendshapes),
      blendShapeValues(kMEMTAG_Blendshapes) {
  indices = Graphics().CreateIndexBuffer();
}

MeshSubset::MeshSubset(const MeshBox& bounds, const vec3& extraVector, u32 word, u8 material,
                       const VertexStreamDesc& vertices, const IndexBufferDesc& indexDesc)
    : streams(kMEMTAG_Mesh), materialIndex(material), extra(extraVector), extraWord(word), box(bounds),
      blendShapes(kMEMTAG_Blendshapes), blendShapeSizes(kMEMTAG_Blendshapes), blendShapeValues(kMEMTAG_Blendshapes) {
  GraphicsManager& graphics = Graphics();
  indices = graphics.CreateIndexBuffer(indexDesc);
  VertexStream* stream = graphics.CreateVertexStream(kVB_Static, vertices, kMEMTAG_Mesh);
  // A constructor has no result to return, so a failed stream shows as an empty stream list, a
  // vertex count of 0 and no declaration.
  if (stream == nullptr) return;
  streams.PushBack(stream);
  vertexCount = u16(stream->VertexCount());
  const VertexFormat* format = GetVertexFormat(stream->Format());
  if (format != nullptr) declaration = graphics.GetVertexDeclaration(&format, 1, nullptr);
}

// The manager may be gone before the last subset is, in which case the index buffer is deleted
// directly.
MeshSubset::~MeshSubset() {
  RetireStreams();
  FreeBlendShapes();
  if (GraphicsManager* graphics = GraphicsManager::Get()) graphics->ReleaseIndexBuffer(&indices);
  else delete indices;
  if (bones != nullptr) MemFree(bones);
}

void MeshSubset::RetireStreams() {
  GraphicsManager* graphics = GraphicsManager::Get();
  for (u32 i = streams.Count(); i-- > 0;) {
    if (graphics != nullptr) graphics->RetireVertexStream(streams[i]);
    else delete streams[i];
  }
  // Emptying the list lets the destructor run this again after an explicit call without retiring a
  // stream twice.
  streams.SetCount(0);
}

// A shape without entries is stored as a null pointer. The three arrays are parallel, one element
// per shape, so they are emptied together.
void MeshSubset::FreeBlendShapes() {
  for (BlendShapeEntry* entries : blendShapes)
    if (entries != nullptr) MemFree(entries);
  blendShapes.Free();
  blendShapeSizes.Free();
  blendShapeValues.Free();
}

// Meant for a newly made subset, since streams and shapes are appended to what is there. On false
// the part already read stays in place for the destructor.
bool MeshSubset::Read(EndianStream& in, RsCacheHelper&) {
  GraphicsManager& graphics = Graphics();
  u32 material = 0, streamCount = 0;
  // The tag is passed over unchecked.
  in.ExpectU32(kSubsetTag);
  if (in.ReadU32(material) != 1 || in.ReadU32(streamCount) != 1) return false;
  materialIndex = u8(material);
  if (!Fits(in, streamCount, kMinStreamBytes)) return false;
  streams.Reserve(streamCount);
  for (u32 i = 0; i < streamCount; ++i) {
    VertexStream* stream = graphics.CreateVertexStream();
    if (stream == nullptr) return false;
    // Added before it is read, so that a stream failing half way is already owned and gets retired
    // with the subset.
    streams.PushBack(stream);
    if (!stream->Read(in)) return false;
  }
  // The first stream's count stands for the whole subset and is the limit for the index check
  // below.
  vertexCount = streams.IsEmpty() ? 0 : u16(streams[0]->VertexCount());

  u32 shapeCount = 0;
  if (in.ReadU32(shapeCount) != 1) return false;
  if (shapeCount > 0) {
    if (!Fits(in, shapeCount, kMinBlendShapeBytes)) return false;
    blendShapes.Reserve(shapeCount);
    blendShapeSizes.Reserve(shapeCount);
    for (u32 s = 0; s < shapeCount; ++s) {
      u32 entryCount = 0;
      if (in.ReadU32(entryCount) != 1 || !Fits(in, entryCount, sizeof(BlendShapeEntry))) return false;
      auto* entries = static_cast<BlendShapeEntry*>(
          entryCount != 0 ? MemAlloc(size_t(entryCount) * sizeof(BlendShapeEntry), 16, kMEMTAG_Blendshapes) : nullptr);
      if (entryCount != 0 && entries == nullptr) {
        CallOutOfMemoryHandler();
        return false;
      }
      // The block joins the list before it is filled, so a short transfer still leaves it to
      // FreeBlendShapes.
      blendShapes.PushBack(entries);
      blendShapeSizes.PushBack(entryCount);
      // An entry is exactly 24 bytes, with no padding, so the whole array can be taken in one
      // transfer: 10 entries are 240 bytes.
      const u32 bytes = entryCount * u32(sizeof(BlendShapeEntry));
      if (bytes != 0 && in.Transfer(entries, bytes) != bytes) return false;
      // Entries are stored field by field in the stream's byte order.
      if (in.IsBigEndian())
        for (u32 e = 0; e < entryCount; ++e) {
          entries[e].vertex = __builtin_bswap32(entries[e].vertex);
          for (u16& value : entries[e].values) value = __builtin_bswap16(value);
        }
    }
    blendShapeValues.Reserve(shapeCount);
    // The values need a loop of their own because the record puts them after the entries of all
    // shapes, not beside each shape.
    for (u32 s = 0; s < shapeCount; ++s) {
      u16 value = 0;
      if (!ReadU16(in, value)) return false;
      blendShapeValues.PushBack(value);
    }
    // This value and the set name are present only when there are shapes; Write leaves them out
    // under the same condition.
    if (!ReadU16(in, value16)) return false;
    // A longer name keeps its first bytes; the rest is skipped so that the
    // fields after it still line up.
    char name[kMaxBlendShapeName];
    // Negative means the read failed, while zero is a valid empty name.
    const s32 length = in.ReadString(kMaxBlendShapeName, name);
    if (length < 0) return false;
    blendShapeSetName = length > 0 ? Name::Intern(name) : Name();
  }

  const VertexFormat* formats[VertexDeclaration::kMaxStreams];
  // Streams past the declaration's limit stay in the list but have no part in the declaration.
  const u32 formatCount = streams.Count() < VertexDeclaration::kMaxStreams ? streams.Count() : VertexDeclaration::kMaxStreams;
  bool known = true;
  for (u32 i = 0; i < formatCount; ++i) {
    formats[i] = GetVertexFormat(streams[i]->Format());
    known = known && formats[i] != nullptr;
  }
  // One unknown format is enough to leave the declaration null, and the read still carries on.
  if (formatCount != 0 && known) declaration = graphics.GetVertexDeclaration(formats, formatCount, nullptr);

  // The indices have to follow the streams, as the check after this needs vertexCount.
  if (indices == nullptr || !indices->Read(in)) return false;
  // An index past the vertices would draw from outside the stream.
  if (LargestIndex(*indices) >= s64(vertexCount)) return false;

  if (in.Transfer(&boneCount, 1) != 1) return false;
  if (boneCount > 0) {
    if (!Fits(in, boneCount, 1)) return false;
    bones = static_cast<u8*>(MemAlloc(boneCount, 16, kMEMTAG_Mesh));
    if (bones == nullptr) {
      CallOutOfMemoryHandler();
      return false;
    }
    if (in.Transfer(bones, boneCount) != boneCount) return false;
    // The member starts at 0xFFFF, which no byte could exceed, so the search must begin from 0.
    // Bones 3, 7, 5 give 7; a subset without bones keeps 0xFFFF.
    highestBone = 0;
    for (u32 i = 0; i < boneCount; ++i)
      if (bones[i] > highestBone) highestBone = bones[i];
  }

  u32 units = 0;
  // The conditions run left to right and stop at the first failure, so their order is the record's
  // field order.
  if (!ReadVec3(in, &extra.x) || in.ReadU32(extraWord) != 1 || !ReadBox(in, box) || in.ReadU32(units) != 1 ||
      in.Transfer(bytes, 2) != 2 || in.ReadF32(scalar) != 1 || in.Transfer(flags, 6) != 6)
    return false;
  // Takes 32 bits in the record but is held as a byte.
  decalUnits = u8(units);
  return true;
}

// Stops at the first failed write, which leaves a partial record in the stream.
bool MeshSubset::Write(EndianStream& out) const {
  if (out.WriteU32(kSubsetTag) != 1 || out.WriteU32(materialIndex) != 1 || out.WriteU32(streams.Count()) != 1)
    return false;
  for (VertexStream* stream : streams)
    if (!stream->Write(out)) return false;
  if (out.WriteU32(blendShapes.Count()) != 1) return false;
  if (!blendShapes.IsEmpty()) {
    for (u32 s = 0; s < blendShapes.Count(); ++s) {
      if (out.WriteU32(blendShapeSizes[s]) != 1) return false;
      for (u32 e = 0; e < blendShapeSizes[s]; ++e) {
        const BlendShapeEntry& entry = blendShapes[s][e];
        // Entries go out field by field so that each gets the stream's byte order, giving the
        // layout that Read takes in as one block.
        if (out.WriteU32(entry.vertex) != 1) return false;
        for (u16 value : entry.values)
          if (!WriteU16(out, value)) return false;
      }
    }
    for (u16 value : blendShapeValues)
      if (!WriteU16(out, value)) return false;
    if (!WriteU16(out, value16)) return false;
    if (!out.WriteString(blendShapeSetName.IsEmpty() ? nullptr : blendShapeSetName.Text())) return false;
  }
  if (indices == nullptr || !indices->Write(out)) return false;
  // Transfer takes a writable pointer, hence the cast in this const method.
  if (out.Transfer(const_cast<u8*>(&boneCount), 1) != 1) return false;
  if (boneCount > 0 && out.Transfer(bones, boneCount) != boneCount) return false;
  // Copies the two bytes and six flags into writable memory for Transfer. They go out as two
  // pieces because the scalar lies between them in the record.
  u8 raw[8];
  std::memcpy(raw, bytes, 2);
  std::memcpy(raw + 2, flags, 6);
  return WriteVec3(out, &extra.x) && out.WriteU32(extraWord) == 1 && WriteBox(out, box) &&
         out.WriteU32(decalUnits) == 1 && out.Transfer(raw, 2) == 2 && out.WriteF32(scalar) == 1 &&
         out.Transfer(raw + 2, 6) == 6;
}

u32 MeshSubset::GetMemorySize() const {
  u32 size = sizeof(MeshSubset);
  for (const VertexStream* stream : streams) {
    size += sizeof(VertexStream);
    if (const VertexFormat* format = GetVertexFormat(stream->Format()))
      size += format->Elements().Count() * u32(sizeof(VertexElement));
    // Only buffers that exist on the device are counted, so an unfilled stream adds just its
    // object and its format's elements.
    if (stream->Buffer() != nullptr && stream->Buffer()->buffer != nullptr) size += stream->Buffer()->buffer->Size();
  }
  if (indices != nullptr) {
    if (indices->DeviceBuffer() != nullptr) size += indices->DeviceBuffer()->Size();
    if (indices->SecondDeviceBuffer() != nullptr) size += indices->SecondDeviceBuffer()->Size();
  }
  size += boneCount;
  size += blendShapes.Count() * u32(sizeof(void*) + sizeof(u16));
  for (u32 entries : blendShapeSizes) size += entries * u32(sizeof(BlendShapeEntry));
  return size;
}

// --- Mesh ---------------------------------------------------------------------------

void* Mesh::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Mesh); }
void Mesh::operator delete(void* block) noexcept { MemDelete(block); }

Mesh::Mesh() : subsets(kMEMTAG_Mesh), materials(kMEMTAG_Mesh) {}

Mesh::~Mesh() { ReleaseContents(); }

// Free leaves both arrays empty, so the destructor can follow an explicit call without deleting
// anything twice.
void Mesh::ReleaseContents() {
  for (MeshSubset* subset : subsets) delete subset;
  subsets.Free();
  materials.Free();
}

MeshSubset* Mesh::AddSubset(const MeshBox& bounds, const vec3& extraVector, u32 extraWord, RsRef<Material> material,
                            const VertexStreamDesc& vertices, const IndexBufferDesc& indexDesc) {
  // Each material is listed once and shared by index: with A and B listed, a subset using B gets
  // index 1, and one using C appends it and gets 2.
  s32 index = materials.Find(material);
  if (index < 0) index = s32(materials.PushBack(material));
  auto* subset = new MeshSubset(bounds, extraVector, extraWord, u8(index), vertices, indexDesc);
  // The class's operator new is noexcept, so a failed allocation gives null here, without the
  // constructor having run.
  if (subset == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  subsets.PushBack(subset);
  return subset;
}

// Expects an empty mesh, because materials and subsets are appended. After false the contents are
// incomplete, and ReleaseContents or the destructor frees them.
bool Mesh::Read(EndianStream& in, RsCacheHelper& references) {
  word1 = 0;
  u32 version = 0;
  if (!in.ExpectU32(kMeshTag) || in.ReadU32(version) != 1 || version != 0) return false;
  if (!ReadVec3(in, &sphereCentre.x) || in.ReadF32(sphereRadius) != 1 || !ReadBox(in, box) || !ReadBox(in, drawBox) ||
      in.ReadF32(mipConstants[0]) != 1 || in.ReadF32(mipConstants[1]) != 1)
    return false;
  if (!in.ExpectU32(kMaterialTag)) return false;
  u32 materialCount = 0;
  if (in.ReadU32(materialCount) != 1 || !Fits(in, materialCount, kMinMaterialBytes)) return false;
  materials.Reserve(materialCount);
  for (u32 i = 0; i < materialCount; ++i)
    materials.PushBack(RsRef<Material>(references.ReadReference(in, MaterialTypeDescriptor())));
  // The references are read without a check on each one, so a stream error among them is caught
  // here, before any subset is built.
  if (in.GetFile().HasError()) return false;

  u32 subsetCount = 0;
  if (in.ReadU32(subsetCount) != 1 || !Fits(in, subsetCount, kMinSubsetBytes)) return false;
  subsets.Reserve(subsetCount);
  for (u32 i = 0; i < subsetCount; ++i) {
    auto* subset = new MeshSubset;
    if (subset == nullptr) {
      CallOutOfMemoryHandler();
      return false;
    }
    // Attached before it is read, so a subset that fails is deleted along with the mesh.
    subsets.PushBack(subset);
    if (!subset->Read(in, references)) return false;
    // A subset naming a material the mesh does not list would read past
    // the list when drawn.
    if (subset->materialIndex >= materials.Count()) return false;
  }
  u16 highest = 0, second = 0;
  if (!ReadU16(in, highest) || !ReadU16(in, second)) return false;
  // Read as unsigned and turned back to signed: 0xFFFF becomes -1, which IsSkinned takes as not
  // skinned.
  highestBone = s16(highest);
  secondBone = s16(second);
  return true;
}

// The version is always written as 0, the one value Read accepts.
bool Mesh::Write(EndianStream& out, RsCacheHelper& references) const {
  if (out.WriteU32(kMeshTag) != 1 || out.WriteU32(0) != 1 || !WriteVec3(out, &sphereCentre.x) ||
      out.WriteF32(sphereRadius) != 1 || !WriteBox(out, box) || !WriteBox(out, drawBox) ||
      out.WriteF32(mipConstants[0]) != 1 || out.WriteF32(mipConstants[1]) != 1 || out.WriteU32(kMaterialTag) != 1 ||
      out.WriteU32(materials.Count()) != 1)
    return false;
  // The list order must be kept, since the subsets refer to materials by position.
  for (const RsRef<Material>& material : materials)
    if (!references.WriteReference(out, material.Handle())) return false;
  if (out.WriteU32(subsets.Count()) != 1) return false;
  for (const MeshSubset* subset : subsets)
    if (!subset->Write(out)) return false;
  return WriteU16(out, u16(highestBone)) && WriteU16(out, u16(secondBone));
}

u32 Mesh::GetMemorySize() const {
  u32 size = sizeof(Mesh) + materials.Count() * u32(sizeof(Material));
  for (const MeshSubset* subset : subsets) size += subset->GetMemorySize();
  return size;
}
