/*
 * Loads, samples and writes camera paths, each an animation clip that carries one moving joint and
 * a set of extra float channels. The stored form is a frame count word, a clip kind word and the
 * clip body; LoadCameraPath splits these up and ReadPathClip picks the decoder. The resource
 * manager supplies padded memory, passes the bytes left in a segment to LoadCameraPath and frees
 * the segments separately. A path owns its clip, and paths must be freed through DestroyCameraPath
 * because their memory comes from MemNew.
 */
#include "camera/camera_path.h"

#include <cstring>
#include <new>

#include "anim/clip/compressed_clip.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/clip/uncompressed_clip.h"
#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/memory/memory.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/stream/byte_stream.h"
#include "object/stream/endian_stream.h"
#include "resource/files/file.h"
#include "resource/files/mem_file.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_output_order.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

CameraPathRsMgr g_cameraPathManager;

// What the controller holds while no path has written a channel.
constexpr f32 kChannelDefaults[CameraPath::kChannelCount] = {0.0f, 1.0f, 0.5f, 4096.0f, 2.5f, 800.0f, 0.6f};
// Shared by the clip copy and the load segments; both zero this many bytes after their data.
constexpr u32 kSpareBytes = 64;
// The record's size as the type table states it: a constant, never sizeof.
constexpr u32 kCameraPathObjectSize = 12;

RsTypeDescriptor g_cameraPathDescriptor{"CameraPath",
                                        "CmPth",
                                        "Camera Path",
                                        kCameraPathObjectSize,
                                        kRSC_World,
                                        kRSF_Unloadable | kRSF_ManagerLayout,
                                        0,
                                        kRSK_Native,
                                        &g_cameraPathManager};

void CompressionParamsTable(Array<Attribute*>& list) {
  using P = CameraPathCompressionParams;
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, PositionTolerance), "PositionTolerance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, RotationTolerance), "RotationTolerance");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, ScaleTolerance), "ScaleTolerance");
}

// The clip body after the two words: the uncompressed form read from the
// stream, the compressed image copied into a block of its own with the
// spare bytes its decoders read past the end.
SkeletalAnimation* ReadPathClip(u32 kind, const u8* body, u32 size) {
  // The kind word selects the decoder. A kind that is neither of the two gives null, which makes
  // the whole load fail.
  if (kind == SkeletalAnimation::kKind_Uncompressed) {
    MemReader reader(body, s32(size));
    EndianStream stream(reader, false);
    return ReadUncompressedClip(stream);
  }
  if (kind != SkeletalAnimation::kKind_Compressed) return nullptr;
  // Copying lets the compressed clip outlive the caller's bytes. A body of 100 bytes takes a block
  // of 164, with bytes 100 to 163 zeroed.
  u8* block = static_cast<u8*>(MemAlloc(size + kSpareBytes, 16, kMEMTAG_Cutscene));
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return nullptr;
  }
  if (size != 0) std::memcpy(block, body, size);
  std::memset(block + size, 0, kSpareBytes);
  return CreateCompressedClip(block, size, block);
}

// Copied byte by byte because the address need not be aligned for a u32. The value is taken in the
// machine's own byte order.
u32 ReadWord(const u8* bytes) {
  u32 value;
  std::memcpy(&value, bytes, 4);
  return value;
}

}  // namespace

CameraPath::~CameraPath() { delete clip; }

void CameraPath::Sample(f32 time, vec3& position, quat& rotation, f32* channels) const {
  JointTransform transform;
  transform.translation = vec4(0.0f, 0.0f, 0.0f, 0.0f);
  transform.rotation = quat::Identity();
  // The defaults go in first, so a path without a clip still gives usable channels, along with a
  // zero position and the identity rotation. The caller's array must have room for kChannelCount
  // floats.
  for (u32 i = 0; i < kChannelCount; ++i) channels[i] = kChannelDefaults[i];
  if (clip != nullptr) {
    // The count of 1 matches the single transform on the stack; asking for more joints would write
    // past it.
    clip->SamplePose(&transform, time, 1);
    clip->SampleMorphWeights(channels, time, kChannelCount);
  }
  position = transform.translation.Xyz();
  rotation = transform.rotation;
}

RsTypeDescriptor* RsTypeOf<CameraPath>::Descriptor() { return &g_cameraPathDescriptor; }

CameraPath* LoadCameraPath(const u8* bytes, u32 size) {
  // Both words must be there before anything is read.
  if (bytes == nullptr || size < 8) return nullptr;
  void* memory = MemNew(sizeof(CameraPath), kMEMTAG_Cutscene);
  if (memory == nullptr) return nullptr;
  CameraPath* path = ::new (memory) CameraPath;
  path->frameCount = ReadWord(bytes);
  path->dataSize = size;
  // The body starts after the two words: an image of 108 bytes has a body of 100. A size of
  // exactly 8 passes the check above and gives an empty body.
  path->clip = ReadPathClip(ReadWord(bytes + 4), bytes + 8, size - 8);
  if (path->clip == nullptr) {
    // The half-built path is freed here, so a caller that gets null has nothing to clean up.
    // Deleting its null clip is harmless.
    DestroyCameraPath(path);
    return nullptr;
  }
  return path;
}

void DestroyCameraPath(CameraPath* path) {
  if (path == nullptr) return;
  // The object was placed by hand into MemNew memory, so its destructor is called explicitly,
  // which deletes the clip, before the block goes back through MemDelete.
  path->~CameraPath();
  MemDelete(path);
}

void* CameraPathRsMgr::CreateObject(const RsTypeDescriptor*) {
  void* memory = MemNew(sizeof(CameraPath), kMEMTAG_Cutscene);
  return memory != nullptr ? ::new (memory) CameraPath : nullptr;
}

void CameraPathRsMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  DestroyCameraPath(static_cast<CameraPath*>(object));
}

void* CameraPathRsMgr::Load(const RsTypeDescriptor*, const u8*, MemFile& segment) {
  // Reading starts at the segment's current position, not at its beginning: a buffer of 120 bytes
  // at position 12 leaves 108 for the path. With nothing left the load fails.
  const s64 start = segment.Tell();
  const s64 size = segment.GetSize() - start;
  if (segment.GetBuffer() == nullptr || size <= 0) return nullptr;
  return LoadCameraPath(segment.GetBuffer() + start, u32(size));
}

bool CameraPathRsMgr::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*, File*,
                            File* mainFile) {
  const CameraPath* path = static_cast<const CameraPath*>(object);
  if (path == nullptr || path->clip == nullptr || mainFile == nullptr) return false;
  Array<u8> bytes(kMEMTAG_Cutscene);
  ArrayWriter writer(bytes);
  EndianStream stream(writer, Rs_IsBigEndianOutput());
  // This must mirror LoadCameraPath, which expects the frame count at byte 0 and the clip kind at
  // byte 4, so the clip's own output has to begin with its kind. Everything is gathered in memory
  // first and written in one call, and a short write counts as failure.
  stream.WriteU32(path->frameCount);
  path->clip->Write(stream, stream);
  return mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

void CameraPathRsMgr::LayoutSegments(const u8*, u32 mainSize, Array<RsLoadSegment>& segments) {
  // The size is widened before the addition so that, where size_t has 64 bits, a large mainSize
  // does not wrap around. The first mainSize bytes are left unset here. If the allocation fails,
  // no segment is added.
  void* block = MemAlloc(size_t(mainSize) + kSpareBytes, 16, kMEMTAG_Cutscene);
  if (block == nullptr) {
    CallOutOfMemoryHandler();
    return;
  }
  std::memset(static_cast<u8*>(block) + mainSize, 0, kSpareBytes);
  segments.PushBack(RsLoadSegment{static_cast<u8*>(block), 0, mainSize});
}

void CameraPathRsMgr::FreeSegments(Array<RsLoadSegment>& segments) {
  for (RsLoadSegment& segment : segments) {
    if (segment.base != nullptr) MemFree(segment.base);
    // Cleared so that a second call on the same array does not free the block twice.
    segment.base = nullptr;
  }
}

u32 CameraPathRsMgr::GetMemorySize(const void* object) {
  // Reports the size of the stored image, both words included, not the heap memory the decoded
  // clip takes.
  return object != nullptr ? static_cast<const CameraPath*>(object)->dataSize : 0;
}

RTTIType* CameraPathCompressionParams::GetStaticType() {
  return StaticTypeRecord<CameraPathCompressionParams>(&RsMungeParams::GetStaticType,
                                                       &ClassFactory<CameraPathCompressionParams>,
                                                       &CameraPathCompressionParams::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CameraPathCompressionParams::GetAttributes() {
  return ClassAttributeList<CameraPathCompressionParams, RsMungeParams>(&CompressionParamsTable);
}

RsRef<CameraPath> CameraPathFromName(const char* name) {
  if (name == nullptr || name[0] == '\0') return RsRef<CameraPath>();
  return RsRef<CameraPath>(ResolveResourceIdLocked(name, &g_cameraPathDescriptor));
}

void RegisterCameraPathType() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CameraPathCompressionParams::GetStaticType();
  // The three nulls stand where a text resource passes its attribute list, writer and reader; this
  // type is read and written by its manager's Load and Write instead.
  Rs_DescriptorRegistry::Register(&g_cameraPathDescriptor, nullptr, nullptr, nullptr);
}
