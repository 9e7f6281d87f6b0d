// CameraPath: a recorded camera move (resource type "CameraPath", extension
// "CmPth"): an animation clip with one transform track (the camera's
// position and rotation) and seven float channels, played at 30 frames a
// second. Channel 0 holds twice the field of view, 1 the camera's auxiliary
// value, 2 the near plane, 3 the far plane; 4 to 6 are carried along.
//
// File: u32 frame count, u32 clip kind (0 uncompressed, 1 compressed), then
// the clip body of that kind, all in the byte order of the writer; paths
// are written little-endian and read as stored, so a file of another order
// shows an unknown kind and is refused.
//
// Ownership: the resource system owns loaded paths (CameraPathRsMgr); a
// path owns its clip. Threads: loaded on the resource threads; a loaded
// path is immutable and may be sampled from any thread. Failures: a file
// shorter than its two words, an unknown kind or a clip that does not read
// gives no path (null); sampling has none.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_munge_params.h"

class SkeletalAnimation;

struct CameraPath {
  static constexpr const char* kTypeName = "CameraPath";
  static constexpr u32 kChannelCount = 7;
  static constexpr f32 kFramesPerSecond = 30.0f;

  CameraPath() = default;
  ~CameraPath();
  CameraPath(const CameraPath&) = delete;
  CameraPath& operator=(const CameraPath&) = delete;

  f32 GetLength() const { return f32(frameCount) / kFramesPerSecond; }
  // The transform track at `time` (position 0, identity and the channel
  // defaults of the controller where the clip writes nothing) and the seven
  // channels.
  void Sample(f32 time, vec3& position, quat& rotation, f32* channels) const;

  SkeletalAnimation* clip = nullptr;
  // Bytes of the file the path came from.
  u32 dataSize = 0;
  u32 frameCount = 0;
};

template <class T>
struct RsTypeOf;
template <>
struct RsTypeOf<CameraPath> {
  static RsTypeDescriptor* Descriptor();
};

class CameraPathRsMgr : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment) override;
  // The frame count and the clip, by the clip's own writer.
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // One block of the file's size + 64 bytes (tag Cutscene): a compressed
  // clip's decoders read whole words past its last mask.
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  // The file's size.
  u32 GetMemorySize(const void* object) override;
};

// How a path is converted from its source: compressed by default, within
// these tolerances.
class CameraPathCompressionParams : public RsMungeParams {
public:
  static constexpr const char* kTypeName = "CameraPathCompressionParams";

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  f32 PositionTolerance = 0.0005f;
  f32 RotationTolerance = 0.001f;
  f32 ScaleTolerance = 0.001f;
};

// A path from a whole file's bytes (the resource manager's load); null for
// a short file, an unknown kind or a clip that does not read. The bytes
// must be followed by 64 readable spare bytes.
CameraPath* LoadCameraPath(const u8* bytes, u32 size);
void DestroyCameraPath(CameraPath* path);

// The handle of a path by resource name (invalid for an empty name).
RsRef<CameraPath> CameraPathFromName(const char* name);

// The type, its manager and its compression parameters (once).
void RegisterCameraPathType();
