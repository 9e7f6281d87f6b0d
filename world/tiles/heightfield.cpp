/*
 * Turns stored bytes into 16-bit height samples, held either by one heightfield alone or through a
 * counted buffer shared by many. A load passes the unread part of its segment to
 * CreateHeightfieldFromBytes, which falls back to CreateHeightfield when the bytes are empty or do
 * not match their side. The shared flag set at creation decides how DestroyHeightfield gives the
 * samples back, so flag and pointer must always change together. Registration also hands over the
 * function that supplies a loaded terrain shape with its tile's samples.
 */
#include "world/tiles/heightfield.h"

#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "nav/path_tile_data.h"
#include "physics/sampled_height_field_shape.h"
#include "resource/handles/rs_handle.h"
#include "resource/files/mem_file.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// The object's size in the stored layout: a pointer, the side and the flag.
constexpr u32 kHeightfieldObjectSize = 8;

// Get() builds the manager on first use, so its address can be taken here whatever the order of
// static initialisation.
RsTypeDescriptor g_heightfieldDescriptor{"Heightfield", "Htfld", "Heightfield Data", kHeightfieldObjectSize,
                                         kRSC_World, 0, 0, kRSK_Native, &HeightfieldRsMgr::Get()};

u16* AllocateHeightSamples(u32 side) {
  const size_t bytes = size_t(side) * side * sizeof(u16);
  auto* samples = static_cast<u16*>(MemNew(bytes, kMEMTAG_Terrain));
  if (samples != nullptr) std::memset(samples, 0, bytes);
  return samples;
}

// The shared buffer counts its users in a header before the samples: the
// manager holds one reference and every heightfield made on it another, so
// a level that frees or resizes the buffer leaves heightfields that are
// still resident with samples that stay valid until the last one goes.
struct SharedHeightSamplesHeader {
  u32 users;
  u32 padding;
};

// Returns a pointer past the header, not the start of the block, so the result must go back
// through ReleaseSharedHeightSamples and never straight to MemDelete. The count starts at 1 for
// the manager's own reference.
u16* AllocateSharedHeightSamples(u32 side) {
  const size_t bytes = size_t(side) * side * sizeof(u16);
  void* block = MemNew(sizeof(SharedHeightSamplesHeader) + bytes, kMEMTAG_Terrain);
  if (block == nullptr) return nullptr;
  static_cast<SharedHeightSamplesHeader*>(block)->users = 1;
  auto* samples = reinterpret_cast<u16*>(static_cast<u8*>(block) + sizeof(SharedHeightSamplesHeader));
  std::memset(samples, 0, bytes);
  return samples;
}

// Valid only for samples from AllocateSharedHeightSamples; for samples a heightfield owns it would
// point before their block.
SharedHeightSamplesHeader* SharedHeightSamplesHeaderOf(u16* samples) {
  return reinterpret_cast<SharedHeightSamplesHeader*>(reinterpret_cast<u8*>(samples) -
                                                      sizeof(SharedHeightSamplesHeader));
}

// Null is accepted, which lets FreeDefaultBuffer and SetDefaultSize run when no buffer was ever
// made.
void ReleaseSharedHeightSamples(u16* samples) {
  if (samples == nullptr) return;
  SharedHeightSamplesHeader* header = SharedHeightSamplesHeaderOf(samples);
  if (--header->users == 0) MemDelete(header);
}

}  // namespace

RsTypeDescriptor* RsTypeOf<Heightfield>::Descriptor() { return &g_heightfieldDescriptor; }

HeightfieldRsMgr& HeightfieldRsMgr::Get() {
  static HeightfieldRsMgr manager;
  return manager;
}

Heightfield* CreateHeightfield() {
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  void* block = MemNew(sizeof(Heightfield), kMEMTAG_Terrain);
  if (block == nullptr) return nullptr;
  auto* heightfield = ::new (block) Heightfield();
  // Sharing costs one reference and no sample memory. With three heightfields on the buffer the
  // count is 4; FreeDefaultBuffer lowers it to 3, and the last DestroyHeightfield frees the block.
  if (manager.DefaultBuffer() != nullptr) {
    heightfield->samples = manager.DefaultBuffer();
    heightfield->side = u16(manager.DefaultSide());
    heightfield->shared = 1;
    ++SharedHeightSamplesHeaderOf(heightfield->samples)->users;
    return heightfield;
  }
  heightfield->samples = AllocateHeightSamples(HeightfieldRsMgr::kUnsharedSide);
  if (heightfield->samples == nullptr) {
    // The object holds no samples at this point, so returning its block is the whole cleanup.
    MemFree(block);
    return nullptr;
  }
  heightfield->side = u16(HeightfieldRsMgr::kUnsharedSide);
  return heightfield;
}

void DestroyHeightfield(Heightfield* heightfield) {
  if (heightfield == nullptr) return;
  if (heightfield->shared == 0) {
    MemDelete(heightfield->samples);
  } else {
    ReleaseSharedHeightSamples(heightfield->samples);
  }
  heightfield->~Heightfield();
  MemFree(heightfield);
}

Heightfield* CreateHeightfieldFromBytes(const u8* bytes, u64 size) {
  if (size == 0) return CreateHeightfield();
  // Read apart from the check so that a side near 65535 cannot wrap the
  // expected size.
  const u32 side = size >= kHeightfieldSideBytes ? u32(bytes[0]) | (u32(bytes[1]) << 8) : 0;
  // A side of 3 wants 2 + 3 * 3 * 2 = 20 bytes, no more and no fewer. Input too short to hold a
  // side gets side 0 and is turned away by the same test.
  const u64 expected = kHeightfieldSideBytes + u64(side) * side * sizeof(u16);
  if (side == 0 || size != expected) {
    Log::Print(kLOGCHAN_Tile, kLOG_Warning,
               "Heightfield: %llu bytes are not a side and side x side samples (side %u wants %llu); the "
               "heightfield stays flat",
               static_cast<unsigned long long>(size), side, static_cast<unsigned long long>(expected));
    return CreateHeightfield();
  }
  void* block = MemNew(sizeof(Heightfield), kMEMTAG_Terrain);
  if (block == nullptr) return nullptr;
  auto* heightfield = ::new (block) Heightfield();
  heightfield->samples = AllocateHeightSamples(side);
  if (heightfield->samples == nullptr) {
    MemFree(block);
    return nullptr;
  }
  heightfield->side = u16(side);
  const u8* sample = bytes + kHeightfieldSideBytes;
  // Samples are put together byte by byte, so neither the host's byte order nor the alignment of
  // the input matters: bytes 34 12 (hex) become 0x1234.
  for (u64 i = 0; i < u64(side) * side; ++i, sample += 2) heightfield->samples[i] = u16(sample[0] | (sample[1] << 8));
  return heightfield;
}

void* HeightfieldRsMgr::Load(const RsTypeDescriptor*, const u8*, MemFile& segment) {
  const s64 position = segment.Tell();
  const s64 size = segment.GetSize();
  // Comparing before subtracting keeps a position beyond the end from turning into a huge unsigned
  // length; it counts as empty and gives the flat default.
  const u64 left = size > position ? u64(size - position) : 0;
  return CreateHeightfieldFromBytes(left != 0 ? segment.GetBuffer() + position : nullptr, left);
}

void HeightfieldRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyHeightfield(static_cast<Heightfield*>(object));
}

// Writes nothing and reports success.
bool HeightfieldRsMgr::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void*, u8*, File*,
                             File*) {
  return true;
}

// Counts the samples only, not the object. A side of 512 reports 524288 bytes, and a heightfield
// on the shared buffer reports the whole buffer as its own.
u32 HeightfieldRsMgr::GetMemorySize(const void* object) {
  const auto* heightfield = static_cast<const Heightfield*>(object);
  return heightfield != nullptr ? u32(heightfield->side) * heightfield->side * 2 : 0;
}

bool HeightfieldRsMgr::SetDefaultSize(u32 side) {
  // The old reference goes before anything can fail, so each false return leaves the manager with
  // no buffer and side 0, and later flat heightfields own their samples.
  FreeDefaultBuffer();
  if (side == 0) return false;
  m_defaultBuffer = AllocateSharedHeightSamples(side);
  if (m_defaultBuffer == nullptr) return false;
  m_defaultSide = side;
  return true;
}

void HeightfieldRsMgr::FreeDefaultBuffer() {
  ReleaseSharedHeightSamples(m_defaultBuffer);
  m_defaultBuffer = nullptr;
  m_defaultSide = 0;
}

bool HeightfieldRsMgr::SetDefaultSizeFromTile(f32 tileSizeX) {
  // Compared as a float first: a huge or NaN size has no integer value.
  u32 side = kUnsharedSide;
  // The bound is exclusive at 4097 so that 4096.5 still truncates to 4096. NaN fails both
  // comparisons and, like 0.5, ends up with 512.
  if (tileSizeX >= 1.0f && tileSizeX < f32(kMaxDefaultSide + 1)) {
    side = u32(tileSizeX);
  } else {
    Log::Print(kLOGCHAN_Tile, kLOG_Warning, "Heightfield: a tile size of %g cannot size the default buffer; using %u",
               double(tileSizeX), kUnsharedSide);
  }
  return SetDefaultSize(side);
}

namespace {

// A terrain shape read from a bundle stores no heights: it takes those of
// its tile's heightfield.
void TakeHeightfieldSamples(KWSampledHeightFieldShape* shape, s32 handle) {
  const Heightfield* heights = RsRef<Heightfield>(handle).Get();
  // Without samples the shape is left as it was; TerrainTile::Spawn notices this through
  // HasSamples and builds a shape of its own.
  if (heights != nullptr && heights->samples != nullptr)
    shape->TakeHeightSamples(heights->samples, u64(heights->side) * heights->side);
}

}  // namespace

void RegisterHeightfieldType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  SetTerrainShapeBinder(&TakeHeightfieldSamples);
  Rs_DescriptorRegistry::Register(&g_heightfieldDescriptor, nullptr, nullptr, nullptr);
}
