/*
 * Reads, writes and manages the resource that holds a level's placements. Loading runs from the
 * manager's Construct through LoadObjectDataFromMemory, which takes the version word, to
 * ObjdReadAll, which moves one ObjdCursor over the bytes in a fixed order: prototypes, sections,
 * the remaining lists, then the collision reference. WriteObjectData produces the same order, so a
 * change to a reader needs its twin in the writer. Each list is led by a tag and a count, and a
 * mismatch fails the whole load, after which the half-filled object is destroyed. The last
 * functions fetch the resource through the instance table.
 */
#include "world/objects/object_data.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/rtti_prototype.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "physics/collision_shape.h"
#include "render/device/texture_ref.h"
#include "render/scene/mesh_set.h"
#include "effects/effect_ref.h"
#include "nav/nav_mesh_data_ref.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"

namespace {

ObjectDataRsManager g_objectDataManager;

// Ties the type to g_objectDataManager; RsTypeOf<ObjectData> returns this object's address and
// RegisterObjectDataType enters the same one in the registry.
RsTypeDescriptor g_objectDataDescriptor{
    "ObjectData", "ObjDt", "Object Data", 0x2C4, kRSC_World, kRSF_LoosePath, 0, kRSK_Native,
    &g_objectDataManager};

// Smallest stored size of one record of each kind: a count is believed
// only when that many records could fit in the bytes left.
constexpr u32 kObjdHeaderBytes = 40;
// The length word alone. It serves as the minimum for a resource reference too, since a null
// reference is stored as length 0.
constexpr u32 kObjdStringMin = 4;
constexpr u32 kObjdMinPrototype = kObjdHeaderBytes + 2 * kObjdStringMin;
// 40 + 4 + 4 = 48 bytes. This is also the exact size of a version-1 record without a mesh set, and
// the fast paths below advance by it, so it has to stay exact.
constexpr u32 kObjdMinMesh = kObjdHeaderBytes + kObjdStringMin + 4;
// 17 floats of 4 bytes, as ObjdReadWind takes them.
constexpr u32 kObjdWindBytes = 68;
constexpr u32 kObjdOccluderBytes = kObjdHeaderBytes + 64 + 12;
constexpr u32 kObjdMinEffect = kObjdHeaderBytes + kObjdStringMin + 4;
// 102 bytes: 25 floats and 2 single bytes. ObjdReadLight checks the bounds once for this size and
// then decodes without further checks, so the sum must match its field list.
constexpr u32 kObjdLightBody = 12 + 12 + 4 * 3 + 2 + 12 + 4 * 3 + 12 + 12 + 4 * 4;
constexpr u32 kObjdMinLight = kObjdHeaderBytes + kObjdStringMin + kObjdLightBody;
constexpr u32 kObjdMinSound = kObjdHeaderBytes + kObjdStringMin;
constexpr u32 kObjdMinNavMesh = kObjdHeaderBytes + kObjdStringMin;

// Built byte by byte, so it works at an unaligned address and on a host of either byte order:
// bytes 01 02 00 00 give 513.
u32 ObjdLoadU32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }
f32 ObjdLoadF32(const u8* p) {
  const u32 bits = ObjdLoadU32(p);
  f32 value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The stored layout is position at 0, rotation at 12, scale at 28, id at 32 and flags at 36, 40
// bytes in all. Nothing is checked here: the caller must already know that 40 bytes are there.
PlacementHeader ObjdDecodeHeader(const u8* at) {
  PlacementHeader header;
  for (u32 i = 0; i < 3; ++i) header.position[i] = ObjdLoadF32(at + 4 * i);
  for (u32 i = 0; i < 4; ++i) header.rotation[i] = ObjdLoadF32(at + 12 + 4 * i);
  header.scale = ObjdLoadF32(at + 28);
  header.placementId = ObjdLoadU32(at + 32);
  header.flags = ObjdLoadU32(at + 36);
  return header;
}

// The loader walks the stored bytes with a cursor: every field is decoded
// little-endian where it lies, and every take is checked against the end,
// so a short file fails instead of reading on.
struct ObjdCursor {
  // The next unread byte. It never passes `end` as long as direct additions to it, outside Take,
  // follow a check of Left().
  const u8* p;
  const u8* end;

  u64 Left() const { return u64(end - p); }
  const u8* Take(u32 n) {
    // Compares sizes instead of forming p + n, which could lie far outside the buffer for a
    // corrupt length. On failure the cursor stays where it was.
    if (Left() < n) return nullptr;
    const u8* at = p;
    p += n;
    return at;
  }
  bool U32(u32& value) {
    const u8* at = Take(4);
    if (at == nullptr) return false;
    value = ObjdLoadU32(at);
    return true;
  }
  // The word is consumed even when it is the wrong tag, so a caller cannot try another tag at the
  // same place.
  bool Expect(u32 tag) {
    u32 value = 0;
    return U32(value) && value == tag;
  }
  bool Floats(f32* out, u32 count) {
    // The product is a 32-bit one; the callers here pass 17 floats at most.
    const u8* at = Take(count * 4);
    if (at == nullptr) return false;
    for (u32 i = 0; i < count; ++i) out[i] = ObjdLoadF32(at + 4 * i);
    return true;
  }
  bool Header(PlacementHeader& header) {
    const u8* at = Take(kObjdHeaderBytes);
    if (at == nullptr) return false;
    header = ObjdDecodeHeader(at);
    return true;
  }
  // A counted string into `buffer` of `size` bytes: a longer one is cut
  // with a terminator in the last byte and the rest skipped; a zero
  // length (no terminator) gives "". The stored count, -1 when the string
  // is not all there.
  s64 String(char* buffer, u32 size) {
    // Done first, so that the caller finds a terminated string even when the read fails. `size`
    // must be at least 1.
    buffer[0] = '\0';
    u32 stored = 0;
    if (!U32(stored)) return -1;
    const u8* at = Take(stored);
    if (at == nullptr) return -1;
    // With a buffer of 8 and a stored count of 10, 7 bytes are kept, buffer[7] becomes the
    // terminator, and the cursor has still moved 10 bytes to the next field.
    const u32 keep = stored < size - 1 ? stored : size - 1;
    std::memcpy(buffer, at, keep);
    buffer[keep] = '\0';
    return stored;
  }
  // A count, believed only when `minimum`-byte records of that count fit
  // in the bytes left.
  bool Count(u32 minimum, u32& count) {
    if (!U32(count)) return false;
    // Multiplied in 64 bits: 268435456 records of 48 bytes would wrap to 0 in 32 bits and pass.
    // The check also bounds the allocation a caller makes for the count by the size of the file.
    if (u64(count) * minimum > Left()) {
      Log::Print(kLOGCHAN_Rsrc, kLOG_Error, "ObjectData: a count of %u records does not fit the %llu bytes left",
                 count, static_cast<unsigned long long>(Left()));
      return false;
    }
    return true;
  }
};

// A resource reference through the resource system's reader; the null
// reference (length 0) needs no look-up.
template <class T>
bool ObjdReadRef(RsCacheHelper& references, ObjdCursor& cursor, RsRef<T>& out) {
  if (cursor.Left() >= 4 && ObjdLoadU32(cursor.p) == 0) {
    cursor.p += 4;
    out = RsRef<T>();
    return true;
  }
  // The helper wants a stream, so a temporary reader is laid over the remaining bytes, capped at
  // the largest s32. Only what it consumed is then added to the cursor.
  MemReader reader(cursor.p, s32(cursor.Left() < 0x7FFFFFFF ? cursor.Left() : 0x7FFFFFFF));
  EndianStream stream(reader, false);
  out = RsRef<T>(references.ReadReference(stream, RsTypeOf<T>::Descriptor()));
  // The cursor has not moved at this point, but `out` has already been assigned.
  if (reader.HasError()) return false;
  cursor.p += reader.GetPosition();
  return true;
}

bool ObjdReadPrototype(ObjdCursor& cursor, PrototypePlacement& record) {
  if (!cursor.Header(record.header)) return false;
  char buffer[kObjectDataPrototypeTextMax];
  if (cursor.String(buffer, sizeof(buffer)) < 0) return false;
  // Interned as a copy, and before the next read, because the same buffer then receives the
  // prototype text.
  record.name = Name::Intern(buffer, u32(std::strlen(buffer)), kNAME_Copy);
  const s64 stored = cursor.String(buffer, sizeof(buffer));
  if (stored < 0) return false;
  // The text is parsed only as far as the buffer holds it; a longer text
  // was cut and is reported.
  const u32 length = u32(std::strlen(buffer));
  // A count equal to the buffer size is not reported, although its last byte gave way to the
  // terminator.
  if (stored > s64(sizeof(buffer))) {
    Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "ObjectData: a prototype text of %lld bytes was cut to %u characters",
               static_cast<long long>(stored), length);
  }
  if (length > 0) {
    TextInputDataStream text(buffer, length);
    // The reference stored in the record is the one that ~ObjectData releases.
    ReadPrototypeReference(text, record.prototype);
    // A name that finds no prototype leaves the placement without one: say
    // which. (An inline definition reports its own faults.)
    if (record.prototype == nullptr) {
      const char* word = buffer;
      while (*word == ' ' || *word == '\t' || *word == '\n' || *word == '\r') ++word;
      u32 wordLength = 0;
      while (word[wordLength] != 0 && std::strchr(" \t\n\r;,{}", word[wordLength]) == nullptr) ++wordLength;
      // An inline definition starts with the word "Prototype" and is left out of this message. The
      // length is compared too, so a name such as "PrototypeDoor" is still reported.
      if (wordLength > 0 && !(wordLength == 9 && std::memcmp(word, "Prototype", 9) == 0))
        Log::Print(kLOGCHAN_Rsrc, kLOG_Warning,
                   "ObjectData: placement %s (id %u) names the unknown prototype %.*s; it is left without one",
                   record.name.Text(), record.header.placementId, int(wordLength), word);
    }
  }
  // An unknown prototype is not a failure: the record keeps its header and name, and the rest of
  // the file is read.
  return true;
}

// A record with a mesh-set reference (resolved by the reference reader)
// or a version-0 record with its two extra bytes. The cursor comes by
// value so that the list loops can keep theirs in registers; the result is
// the position after the record, null when it is not all there.
[[gnu::noinline]] const u8* ObjdReadMeshFieldsWithReference(ObjdCursor cursor, u32 version,
                                                            RsCacheHelper& references, PlacementHeader& header,
                                                            RsRef<MeshSet>& meshSet, u32& value) {
  if (!cursor.Header(header) || !ObjdReadRef(references, cursor, meshSet)) return nullptr;
  // The two extra bytes sit between the reference and the value and are dropped.
  if (version == 0 && cursor.Take(2) == nullptr) return nullptr;
  return cursor.U32(value) ? cursor.p : nullptr;
}

// Inlined into the list loops: most records are version 1 without a mesh
// set, read with one bounds check for the whole record.
[[gnu::always_inline]] inline bool ObjdReadMeshFields(ObjdCursor& cursor, u32 version, RsCacheHelper& references,
                                                      PlacementHeader& header, RsRef<MeshSet>& meshSet,
                                                      u32& value) {
  // Looks ahead at the reference's length word at offset 40 without moving the cursor. Zero means
  // a null reference, so the record is exactly 48 bytes and the reads below need no checks of
  // their own.
  if (version != 0 && cursor.Left() >= kObjdMinMesh && ObjdLoadU32(cursor.p + kObjdHeaderBytes) == 0) {
    cursor.Header(header);
    cursor.p += 4;
    meshSet = RsRef<MeshSet>();
    value = ObjdLoadU32(cursor.p);
    cursor.p += 4;
    return true;
  }
  // Works on a copy of the cursor, so a failed record leaves this one at the record's start.
  const u8* next = ObjdReadMeshFieldsWithReference(cursor, version, references, header, meshSet, value);
  if (next == nullptr) return false;
  cursor.p = next;
  return true;
}

// The order of these 17 values is the file format; ObjdWriteWind lists the same order and has to
// change with it.
bool ObjdReadWind(ObjdCursor& cursor, TreeWind& wind) {
  f32 v[17];
  if (!cursor.Floats(v, 17)) return false;
  wind.vector[0] = v[0];
  wind.vector[1] = v[1];
  wind.vector[2] = v[2];
  wind.WindResponseMag = v[3];
  wind.BranchWindResponseMag = v[4];
  wind.WindResponseFreq[0] = v[5];
  wind.WindResponseFreq[1] = v[6];
  wind.BranchFlutter = v[7];
  wind.LeafFlutter = v[8];
  wind.BranchFreq = v[9];
  wind.LeafFreq = v[10];
  wind.BranchBendRange[0] = v[11];
  wind.BranchBendRange[1] = v[12];
  wind.LeafBendRange[0] = v[13];
  wind.LeafBendRange[1] = v[14];
  wind.BranchWavelength = v[15];
  wind.LeafWavelength = v[16];
  return true;
}

template <class T>
bool ObjdSize(Array<T>& list, u32 count) {
  // Success is judged by the count reached, so a list that could not be given its full size fails
  // the load.
  list.SetCount(count, true);
  return list.Count() == count;
}

// Replaces the list by `count` records, each built by `placeOne` in its
// raw slot: it constructs the record there (whole or in part from the
// file) and answers whether the record was read whole. Records are thus
// written once, while in cache, instead of after a separate pass that
// fills the whole array with defaults. A failed record ends the list; the
// slots after it get their defaults, so the array only ever holds
// constructed records.
template <class T, class PlaceOne>
bool ObjdReadList(Array<T>& list, u32 count, PlaceOne&& placeOne) {
  list.SetCount(0);
  list.SetCapacity(count);
  // Checked before the count is raised, since the loop below writes to the slots directly.
  if (list.Capacity() < count) return false;
  // From here on the list counts slots that hold no object yet. `placeOne` must therefore
  // construct its record even when it then fails, or the list would later destroy raw memory.
  list.AddCount(count, true);
  T* records = list.Data();
  for (u32 i = 0; i < count; ++i) {
    if (!placeOne(static_cast<void*>(records + i))) {
      // Starts after the failed slot, which `placeOne` has already constructed. With 5 records and
      // a failure at index 2, slots 0 and 1 are whole, 2 is partly read, and 3 and 4 get defaults.
      for (u32 k = i + 1; k < count; ++k) ::new (static_cast<void*>(records + k)) T();
      return false;
    }
  }
  return true;
}

// The common way to place a record: its defaults, then the file's fields
// read over them by `readFields`.
template <class T, class ReadFields>
auto ObjdDefaultsThen(ReadFields readFields) {
  // The callable is copied into the result, but the callers' lambdas capture by reference, so each
  // record still advances the one shared cursor.
  return [readFields](void* slot) mutable { return readFields(*::new (slot) T()); };
}

// A mesh record in its slot. A version-1 record without a mesh set is
// built from its fields directly; any other through the defaults.
[[gnu::always_inline]] inline bool ObjdPlaceMesh(ObjdCursor& cursor, u32 version, RsCacheHelper& references,
                                                 void* slot) {
  // The same test as in ObjdReadMeshFields. The header lies at 0, the length word at 40 and the
  // value at 44, and the braces below rely on the field order of MeshPlacement.
  if (version != 0 && cursor.Left() >= kObjdMinMesh && ObjdLoadU32(cursor.p + kObjdHeaderBytes) == 0) {
    ::new (slot)
        MeshPlacement{ObjdDecodeHeader(cursor.p), RsRef<MeshSet>(), ObjdLoadU32(cursor.p + kObjdHeaderBytes + 4)};
    cursor.p += kObjdMinMesh;
    return true;
  }
  // Constructed before the read, as ObjdReadList requires of a slot whose record turns out to be
  // short.
  MeshPlacement* mesh = ::new (slot) MeshPlacement();
  return ObjdReadMeshFields(cursor, version, references, mesh->header, mesh->meshSet, mesh->value);
}

bool ObjdReadSectionLists(ObjectData& data, u32 index, u32 version, RsCacheHelper& references,
                          ObjdCursor& cursor) {
  // Raises the believed minimum for version 0: 50 bytes instead of 48 for a mesh, and 118 instead
  // of 116 for a tree with its wind block.
  const u32 extra = version == 0 ? 2 : 0;
  u32 count = 0;
  if (!cursor.Expect(kOBJD_Meshes) || !cursor.Count(kObjdMinMesh + extra, count) ||
      !ObjdReadList(data.meshes[index], count,
                    [&](void* slot) { return ObjdPlaceMesh(cursor, version, references, slot); }))
    return false;
  if (!cursor.Expect(kOBJD_Trees) || !cursor.Count(kObjdMinMesh + extra + kObjdWindBytes, count) ||
      !ObjdReadList(data.trees[index], count, ObjdDefaultsThen<TreePlacement>([&](TreePlacement& tree) {
        return ObjdReadMeshFields(cursor, version, references, tree.header, tree.meshSet, tree.value) &&
               ObjdReadWind(cursor, tree.wind);
      })))
    return false;
  // The bounds follow the two lists even when both are empty, so a section always ends with these
  // 24 bytes.
  return cursor.Floats(data.bounds[index].minimum, 3) && cursor.Floats(data.bounds[index].maximum, 3);
}

bool ObjdReadSection(ObjectData& data, u32 index, u32 version, RsCacheHelper& references, ObjdCursor& cursor) {
  // A copy whose address never leaves the inlined loops, so the compiler
  // keeps the position in a register instead of storing it per field.
  ObjdCursor local = cursor;
  const bool ok = ObjdReadSectionLists(data, index, version, references, local);
  // Copied back on failure too, so the caller's cursor shows how far the section was read.
  cursor = local;
  return ok;
}

bool ObjdReadLight(ObjdCursor& cursor, RsCacheHelper& references, LightPlacement& light) {
  if (!cursor.Header(light.header) || !ObjdReadRef(references, cursor, light.Texture)) return false;
  // One check covers the whole body; the reads below use `p` alone, and the cursor already stands
  // behind the record.
  const u8* p = cursor.Take(kObjdLightBody);
  if (p == nullptr) return false;
  auto floats = [&p](f32* out, u32 n) {
    for (u32 i = 0; i < n; ++i, p += 4) out[i] = ObjdLoadF32(p);
  };
  floats(light.Position, 3);
  floats(light.Color, 3);
  floats(&light.Brightness, 1);
  floats(&light.FlickerRate, 1);
  floats(&light.FlickerScale, 1);
  // These two bytes put the floats after them at offset 38 of the body, off a 4-byte boundary,
  // which is why they are decoded bytewise.
  light.AllowSubtractiveBlend = *p++;
  light.AffectStaticOnly = *p++;
  floats(light.InnerColor, 3);
  floats(&light.InnerBrightness, 1);
  floats(&light.InnerRadius, 1);
  floats(&light.OuterRadius, 1);
  floats(light.ProjectionVector, 3);
  floats(light.UpVector, 3);
  floats(&light.Diameter, 1);
  floats(&light.FarDistance, 1);
  floats(&light.NearDistance, 1);
  floats(&light.FieldOfView, 1);
  return true;
}

// Reads the five lists that are stored once per file, not per section, stopping at the first that
// fails. The tags allow no list to be missing or moved: an empty one still has its tag and a count
// of 0.
bool ObjdReadLists(ObjectData& data, RsCacheHelper& references, ObjdCursor& cursor) {
  u32 count = 0;
  if (!cursor.Expect(kOBJD_Occluders) || !cursor.Count(kObjdOccluderBytes, count) ||
      !ObjdReadList(data.occluders, count, ObjdDefaultsThen<OccluderPlacement>([&](OccluderPlacement& occluder) {
        return cursor.Header(occluder.header) && cursor.Floats(occluder.matrix, 16) &&
               cursor.Floats(occluder.halfExtents, 3);
      })))
    return false;

  if (!cursor.Expect(kOBJD_Effects) || !cursor.Count(kObjdMinEffect, count) ||
      !ObjdReadList(data.effects, count, ObjdDefaultsThen<EffectPlacement>([&](EffectPlacement& effect) {
        u32 visualType = 0;
        if (!cursor.Header(effect.header) || !ObjdReadRef(references, cursor, effect.effect) ||
            !cursor.U32(visualType))
          return false;
        // Stored as an unsigned word and turned back to signed, so 0xFFFFFFFF reads as -1.
        effect.visualType = s32(visualType);
        return true;
      })))
    return false;

  if (!cursor.Expect(kOBJD_Lights) || !cursor.Count(kObjdMinLight, count) ||
      !ObjdReadList(data.lights, count, ObjdDefaultsThen<LightPlacement>([&](LightPlacement& light) {
        return ObjdReadLight(cursor, references, light);
      })))
    return false;

  if (!cursor.Expect(kOBJD_Sounds) || !cursor.Count(kObjdMinSound, count) ||
      !ObjdReadList(data.sounds, count, ObjdDefaultsThen<SoundPlacement>([&](SoundPlacement& sound) {
        char name[kObjectDataSoundNameMax];
        if (!cursor.Header(sound.header) || cursor.String(name, sizeof(name)) < 0) return false;
        // Copied into the name table, since the buffer ends with this call.
        sound.cue = Name::Intern(name, u32(std::strlen(name)), kNAME_Copy);
        return true;
      })))
    return false;

  if (!cursor.Expect(kOBJD_NavMeshes) || !cursor.Count(kObjdMinNavMesh, count) ||
      !ObjdReadList(data.navMeshes, count, ObjdDefaultsThen<NavMeshPlacement>([&](NavMeshPlacement& navMesh) {
        char name[kObjectDataNavMeshNameMax];
        if (!cursor.Header(navMesh.header) || cursor.String(name, sizeof(name)) < 0) return false;
        // Navigation meshes are stored by name and resolved here instead of going through the
        // reference reader. An empty name becomes the null handle without a look-up.
        navMesh.navMesh = RsRef<NavMeshData>(
            name[0] == '\0' ? kRsNullHandle : ResolveResourceIdLocked(name, RsTypeOf<NavMeshData>::Descriptor()));
        return true;
      })))
    return false;
  return true;
}

bool ObjdReadAll(ObjectData& data, u32 version, RsCacheHelper& references, ObjdCursor& cursor) {
  if (!cursor.Expect(kOBJD_Open) || !cursor.Floats(data.headerVector, 3)) return false;

  u32 count = 0;
  if (!cursor.Expect(kOBJD_Prototypes) || !cursor.Count(kObjdMinPrototype, count) || !ObjdSize(data.prototypes, count))
    return false;
  // Nulled before the first record is made, because a failed load leaves the rest untouched: if
  // the third of 5 records fails, slots 3 and 4 are still null and ~ObjectData passes over them.
  for (PrototypePlacement*& slot : data.prototypes) slot = nullptr;
  for (PrototypePlacement*& slot : data.prototypes) {
    void* block = MemAlloc(sizeof(PrototypePlacement), 16, kMEMTAG_Level);
    // No record to fill: the load fails rather than leave a hole.
    if (block == nullptr) return false;
    // Placed in the list before it is read, so a record that fails halfway is already owned by
    // `data` and freed with it.
    slot = new (block) PrototypePlacement();
    if (!ObjdReadPrototype(cursor, *slot)) return false;
  }

  bool ok = true;
  // The read stands left of `&& ok`, so later sections are still attempted after one has failed;
  // the load is refused once the loop ends.
  for (u32 i = 0; i < kObjectDataSectionCount; ++i)
    ok = ObjdReadSection(data, i, version, references, cursor) && ok;
  if (!ok || !ObjdReadLists(data, references, cursor)) return false;
  if (!ObjdReadRef(references, cursor, data.collision)) return false;
  // Catches a file whose earlier fields were misread by some bytes without running short.
  return cursor.Expect(kOBJD_Close);
}

// --- writing ---

bool ObjdWriteFloats(EndianStream& stream, const f32* values, u32 count) {
  bool ok = true;
  // The write stands left of `&& ok`, here and in the other writers, so it happens even after an
  // earlier failure and only the result is remembered. Swapping the two would skip the remaining
  // writes.
  for (u32 i = 0; i < count; ++i) ok = stream.WriteF32(values[i]) == 1 && ok;
  return ok;
}

// Must give the same 40 bytes in the same order as ObjdDecodeHeader takes them.
bool ObjdWriteHeader(EndianStream& stream, const PlacementHeader& header) {
  bool ok = ObjdWriteFloats(stream, header.position, 3);
  ok = ObjdWriteFloats(stream, header.rotation, 4) && ok;
  ok = stream.WriteF32(header.scale) == 1 && ok;
  ok = stream.WriteU32(header.placementId) == 1 && ok;
  return stream.WriteU32(header.flags) == 1 && ok;
}

bool ObjdWriteByte(EndianStream& stream, u8 value) { return stream.Transfer(&value, 1) == 1; }

bool ObjdWritePrototypeText(EndianStream& stream, const RTTIPrototype* prototype) {
  TextOutputDataStream text;
  // A missing prototype is still written as text, through WriteNull, because the reader expects a
  // string in each record.
  if (prototype == nullptr)
    text.WriteNull();
  else
    WritePrototypeReference(prototype, text);
  const String& written = text.CopyText();
  // An empty text still travels as the one-byte string.
  if (written.Length() == 0) {
    const u8 zero = 0;
    return stream.WriteU32(1) == 1 && ObjdWriteByte(stream, zero);
  }
  return stream.WriteString(written.CStr());
}

bool ObjdWriteName(EndianStream& stream, const Name& name) {
  // An empty name travels as length 1 and a zero byte. The reader takes that one byte, finds a
  // string of length 0 and interns the empty name again.
  if (name.IsEmpty()) return stream.WriteU32(1) == 1 && ObjdWriteByte(stream, 0);
  return stream.WriteString(name.Text());
}

// Writes the current layout only, without the two extra bytes of version 0, so data read from an
// old file is saved in the newer form.
bool ObjdWriteMeshFields(EndianStream& stream, RsCacheHelper& references, const PlacementHeader& header,
                         RsRef<MeshSet> meshSet, u32 value) {
  bool ok = ObjdWriteHeader(stream, header);
  ok = references.WriteReference(stream, meshSet.Handle()) && ok;
  return stream.WriteU32(value) == 1 && ok;
}

bool ObjdWriteWind(EndianStream& stream, const TreeWind& wind) {
  const f32 v[17] = {wind.vector[0],           wind.vector[1],           wind.vector[2],
                     wind.WindResponseMag,     wind.BranchWindResponseMag, wind.WindResponseFreq[0],
                     wind.WindResponseFreq[1], wind.BranchFlutter,       wind.LeafFlutter,
                     wind.BranchFreq,          wind.LeafFreq,            wind.BranchBendRange[0],
                     wind.BranchBendRange[1],  wind.LeafBendRange[0],    wind.LeafBendRange[1],
                     wind.BranchWavelength,    wind.LeafWavelength};
  return ObjdWriteFloats(stream, v, 17);
}

// Field by field the counterpart of ObjdReadLight, including the two single bytes in the middle; a
// field added to one must be added to the other and to kObjdLightBody.
bool ObjdWriteLight(EndianStream& stream, RsCacheHelper& references, const LightPlacement& light) {
  bool ok = ObjdWriteHeader(stream, light.header);
  ok = references.WriteReference(stream, light.Texture.Handle()) && ok;
  ok = ObjdWriteFloats(stream, light.Position, 3) && ok;
  ok = ObjdWriteFloats(stream, light.Color, 3) && ok;
  ok = ObjdWriteFloats(stream, &light.Brightness, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.FlickerRate, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.FlickerScale, 1) && ok;
  ok = ObjdWriteByte(stream, light.AllowSubtractiveBlend) && ok;
  ok = ObjdWriteByte(stream, light.AffectStaticOnly) && ok;
  ok = ObjdWriteFloats(stream, light.InnerColor, 3) && ok;
  ok = ObjdWriteFloats(stream, &light.InnerBrightness, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.InnerRadius, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.OuterRadius, 1) && ok;
  ok = ObjdWriteFloats(stream, light.ProjectionVector, 3) && ok;
  ok = ObjdWriteFloats(stream, light.UpVector, 3) && ok;
  ok = ObjdWriteFloats(stream, &light.Diameter, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.FarDistance, 1) && ok;
  ok = ObjdWriteFloats(stream, &light.NearDistance, 1) && ok;
  return ObjdWriteFloats(stream, &light.FieldOfView, 1) && ok;
}

}  // namespace

ObjectData::ObjectData()
    : prototypes(kMEMTAG_Level),
      effects(kMEMTAG_Level),
      lights(kMEMTAG_Level),
      sounds(kMEMTAG_Level),
      occluders(kMEMTAG_Level),
      navMeshes(kMEMTAG_Level) {
  // The per-section lists are plain arrays of lists, which the initialiser above does not tag, so
  // each gets its memory tag here before it is filled.
  for (u32 i = 0; i < kObjectDataSectionCount; ++i) {
    meshes[i].SetTag(kMEMTAG_Level);
    trees[i].SetTag(kMEMTAG_Level);
  }
}

// The prototype list holds pointers to blocks from MemAlloc, so each record is destroyed and freed
// by hand, after giving up its prototype reference. Null slots come from a load that failed
// partway.
ObjectData::~ObjectData() {
  for (PrototypePlacement* record : prototypes) {
    if (record == nullptr) continue;
    if (record->prototype != nullptr) record->prototype->Release();
    record->~PrototypePlacement();
    MemFree(record);
  }
}

// Adds up the list lengths. A prototype placement left without a prototype still counts, so this
// can exceed the number of entities spawned.
u32 ObjectData::PlacementCount() const {
  u32 n = prototypes.Count() + effects.Count() + lights.Count() + sounds.Count() + occluders.Count() +
          navMeshes.Count();
  for (u32 i = 0; i < kObjectDataSectionCount; ++i) n += meshes[i].Count() + trees[i].Count();
  return n;
}

RsTypeDescriptor* RsTypeOf<ObjectData>::Descriptor() { return &g_objectDataDescriptor; }

// Pairs with DestroyObjectData: the block comes from MemAlloc, so plain delete must not be used on
// the result.
ObjectData* CreateObjectData() {
  void* block = MemAlloc(sizeof(ObjectData), 16, kMEMTAG_Level);
  return block != nullptr ? new (block) ObjectData() : nullptr;
}

void DestroyObjectData(ObjectData* data) {
  if (data == nullptr) return;
  data->~ObjectData();
  MemFree(data);
}

// Computed from record counts, so spare list capacity and the resources that records refer to are
// not included.
u32 GetObjectDataSize(const ObjectData& data) {
  u32 size = u32(sizeof(ObjectData)) + data.prototypes.Count() * u32(sizeof(PrototypePlacement)) +
             data.effects.Count() * u32(sizeof(EffectPlacement)) + data.lights.Count() * u32(sizeof(LightPlacement)) +
             data.sounds.Count() * u32(sizeof(SoundPlacement)) +
             data.occluders.Count() * u32(sizeof(OccluderPlacement)) +
             data.navMeshes.Count() * u32(sizeof(NavMeshPlacement));
  for (u32 i = 0; i < kObjectDataSectionCount; ++i)
    size += data.meshes[i].Count() * u32(sizeof(MeshPlacement)) + data.trees[i].Count() * u32(sizeof(TreePlacement));
  return size;
}

// The stream must stand just after the version word, which the caller has read and passes in. On
// failure `data` is partly filled but destructible.
bool ReadObjectData(ObjectData& data, u32 version, RsCacheHelper& references, EndianStream& stream) {
  // Memory streams are read where they lie; any other stream is read to
  // its end first.
  if (auto* memory = dynamic_cast<MemReader*>(&stream.GetFile())) {
    const s32 position = memory->GetPosition();
    if (position < 0 || position > memory->GetSize()) return false;
    ObjdCursor cursor{memory->GetData() + position, memory->GetData() + memory->GetSize()};
    const bool ok = ObjdReadAll(data, version, references, cursor);
    // The cursor bypasses the reader, so the reader is moved to where parsing stopped, on failure
    // as well.
    memory->SetPosition(s32(cursor.p - memory->GetData()));
    return ok;
  }
  Array<u8> bytes(kMEMTAG_Level);
  u8 chunk[4096];
  for (;;) {
    // A short chunk marks the end: 10000 bytes arrive as 4096, 4096 and 1808, while exactly 8192
    // bytes need a third transfer that returns 0.
    const u32 got = stream.Transfer(chunk, sizeof(chunk));
    const u32 at = bytes.Count();
    bytes.SetCount(at + got);
    // A buffer that did not grow shows up as a wrong count and has to be caught before the copy.
    if (bytes.Count() != at + got) return false;
    if (got > 0) std::memcpy(bytes.Data() + at, chunk, got);
    if (got < sizeof(chunk)) break;
  }
  ObjdCursor cursor{bytes.Data(), bytes.Data() + bytes.Count()};
  return ObjdReadAll(data, version, references, cursor);
}

// Starts at the opening tag; the version word before it is the caller's to write, as it is the
// caller's to read in ReadObjectData.
bool WriteObjectData(const ObjectData& data, RsCacheHelper& references, EndianStream& stream) {
  bool ok = stream.WriteU32(kOBJD_Open) == 1;
  ok = ObjdWriteFloats(stream, data.headerVector, 3) && ok;

  ok = stream.WriteU32(kOBJD_Prototypes) == 1 && ok;
  ok = stream.WriteU32(data.prototypes.Count()) == 1 && ok;
  for (const PrototypePlacement* record : data.prototypes) {
    const PrototypePlacement empty;
    // A null slot is written as a default record, because the count written above includes it and
    // the reader would otherwise lose its place.
    const PrototypePlacement& r = record != nullptr ? *record : empty;
    ok = ObjdWriteHeader(stream, r.header) && ok;
    ok = ObjdWriteName(stream, r.name) && ok;
    ok = ObjdWritePrototypeText(stream, r.prototype) && ok;
  }

  for (u32 i = 0; i < kObjectDataSectionCount; ++i) {
    ok = stream.WriteU32(kOBJD_Meshes) == 1 && ok;
    ok = stream.WriteU32(data.meshes[i].Count()) == 1 && ok;
    for (const MeshPlacement& mesh : data.meshes[i])
      ok = ObjdWriteMeshFields(stream, references, mesh.header, mesh.meshSet, mesh.value) && ok;
    ok = stream.WriteU32(kOBJD_Trees) == 1 && ok;
    ok = stream.WriteU32(data.trees[i].Count()) == 1 && ok;
    for (const TreePlacement& tree : data.trees[i]) {
      ok = ObjdWriteMeshFields(stream, references, tree.header, tree.meshSet, tree.value) && ok;
      ok = ObjdWriteWind(stream, tree.wind) && ok;
    }
    ok = ObjdWriteFloats(stream, data.bounds[i].minimum, 3) && ok;
    ok = ObjdWriteFloats(stream, data.bounds[i].maximum, 3) && ok;
  }

  ok = stream.WriteU32(kOBJD_Occluders) == 1 && ok;
  ok = stream.WriteU32(data.occluders.Count()) == 1 && ok;
  for (const OccluderPlacement& occluder : data.occluders) {
    ok = ObjdWriteHeader(stream, occluder.header) && ok;
    ok = ObjdWriteFloats(stream, occluder.matrix, 16) && ok;
    ok = ObjdWriteFloats(stream, occluder.halfExtents, 3) && ok;
  }

  ok = stream.WriteU32(kOBJD_Effects) == 1 && ok;
  ok = stream.WriteU32(data.effects.Count()) == 1 && ok;
  for (const EffectPlacement& effect : data.effects) {
    ok = ObjdWriteHeader(stream, effect.header) && ok;
    ok = references.WriteReference(stream, effect.effect.Handle()) && ok;
    ok = stream.WriteU32(u32(effect.visualType)) == 1 && ok;
  }

  ok = stream.WriteU32(kOBJD_Lights) == 1 && ok;
  ok = stream.WriteU32(data.lights.Count()) == 1 && ok;
  for (const LightPlacement& light : data.lights) ok = ObjdWriteLight(stream, references, light) && ok;

  ok = stream.WriteU32(kOBJD_Sounds) == 1 && ok;
  ok = stream.WriteU32(data.sounds.Count()) == 1 && ok;
  for (const SoundPlacement& sound : data.sounds) {
    ok = ObjdWriteHeader(stream, sound.header) && ok;
    ok = ObjdWriteName(stream, sound.cue) && ok;
  }

  ok = stream.WriteU32(kOBJD_NavMeshes) == 1 && ok;
  ok = stream.WriteU32(data.navMeshes.Count()) == 1 && ok;
  for (const NavMeshPlacement& navMesh : data.navMeshes) {
    ok = ObjdWriteHeader(stream, navMesh.header) && ok;
    // Stays null for an invalid handle, a row outside the table or a missing table. Length 0 is
    // then written, which loads as the null handle.
    const char* name = nullptr;
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (navMesh.navMesh.IsValid() && table != nullptr && navMesh.navMesh.Row() < table->GetRowCount())
      name = table->GetResourceName(navMesh.navMesh.Row());
    ok = (name != nullptr && name[0] != '\0' ? stream.WriteString(name) : stream.WriteU32(0) == 1) && ok;
  }

  ok = references.WriteReference(stream, data.collision.Handle()) && ok;
  // The closing tag is the opening tag's bytes in reverse, in the stream's
  // order as the word reader takes it.
  return stream.WriteU32(kOBJD_Close) == 1 && ok;
}

ObjectData* LoadObjectDataFromMemory(const void* bytes, u32 size, RsCacheHelper& references) {
  // `size` is narrowed to s32 here, so it must not exceed 0x7FFFFFFF; Construct checks this before
  // calling.
  MemReader reader(bytes, s32(size));
  EndianStream stream(reader, false);
  u32 version = 0;
  // Any version up to the current one is accepted and handed on to the readers; a newer one is
  // refused before memory is allocated.
  if (stream.ReadU32(version) != 1 || version > kObjectDataVersion) return nullptr;
  ObjectData* data = CreateObjectData();
  if (data == nullptr) return nullptr;
  if (!ReadObjectData(*data, version, references, stream)) {
    DestroyObjectData(data);
    return nullptr;
  }
  return data;
}

bool WriteObjectDataToBytes(const ObjectData& data, RsCacheHelper& references, Array<u8>& out) {
  ArrayWriter writer(out);
  // The byte order follows the output setting, whereas LoadObjectDataFromMemory decodes
  // little-endian only, so big-endian output cannot be read back through it.
  EndianStream stream(writer, Rs_IsBigEndianOutput());
  const bool ok = stream.WriteU32(kObjectDataVersion) == 1;
  return WriteObjectData(data, references, stream) && ok && !writer.HasError();
}

void* ObjectDataRsManager::CreateObject(const RsTypeDescriptor*) { return CreateObjectData(); }

void ObjectDataRsManager::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyObjectData(static_cast<ObjectData*>(object));
}

// Uses the first main file alone, from its current position to its end, and parses the buffer in
// place without moving that position.
void* ObjectDataRsManager::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                                     Array<MemFile*>& mainFiles, File*) {
  if (mainFiles.Count() == 0 || mainFiles[0] == nullptr) return nullptr;
  MemFile& file = *mainFiles[0];
  const s64 position = file.Tell();
  const s64 size = file.GetSize();
  // Keeps both the u32 cast below and the s32 size of the memory reader in range.
  if (position < 0 || size < position || size - position > 0x7FFFFFFF) return nullptr;
  return LoadObjectDataFromMemory(file.GetBuffer() + position, u32(size - position), helper);
}

bool ObjectDataRsManager::Write(RsCacheHelper& helper, const RsTypeDescriptor*, const RsMungeParams*, void* object,
                                u8*, File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes(kMEMTAG_Level);
  // Everything is built in memory first, so a failure while serialising leaves the main file
  // untouched.
  if (!WriteObjectDataToBytes(*static_cast<const ObjectData*>(object), helper, bytes)) return false;
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

u32 ObjectDataRsManager::GetMemorySize(const void* object) {
  return object != nullptr ? GetObjectDataSize(*static_cast<const ObjectData*>(object)) : 0;
}

u32 ObjectDataPreloadPriority(u32 level) {
  static const u32 kPriorities[4] = {kRsPriority_Background, kRsPriority_Default, kRsPriority_Level,
                                     kRsPriority_Blocking};
  // Levels above 3 count as 3, so a level of 7 asks for the blocking priority.
  return kPriorities[level < 4 ? level : 3];
}

void PreloadObjectData(RsRef<ObjectData> handle, u32 level) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return;
  if (RsHandle::IsLoaded(handle.Handle())) {
    const bool lowPending = (table->GetState(handle.Row()) & kRSROW_LowPriority) != 0;
    // A loaded resource is requested again only for more than it has: above level 1 normally, or
    // above level 0 while its row is marked low priority. Level 1 thus returns early for an
    // ordinary loaded row but goes on for a low-priority one.
    if (level <= (lowPending ? 0u : 1u)) return;
  }
  GetResourceInstance(table, handle.Row(), RsTypeOf<ObjectData>::Descriptor(), ObjectDataPreloadPriority(level),
                      false, false, false);
}

// Requests the instance at blocking priority, unlike PreloadObjectData, which discards the result.
// Null comes back for an invalid handle, a row outside the table or a missing table, so callers
// must check.
ObjectData* GetObjectData(RsRef<ObjectData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  return static_cast<ObjectData*>(GetResourceInstance(table, handle.Row(), RsTypeOf<ObjectData>::Descriptor(),
                                                      kRsPriority_Blocking, false, true, false));
}

void RegisterObjectDataType() {
  static bool registered = false;
  // Repeated calls do nothing, so the descriptor is entered in the registry once.
  if (registered) return;
  registered = true;
  Rs_DescriptorRegistry::Register(&g_objectDataDescriptor, nullptr, nullptr, nullptr);
}
