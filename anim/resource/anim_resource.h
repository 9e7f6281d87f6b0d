// AnimResource: an animation as the game names it (type "AnimResource",
// extension "Anim"): one clip (uncompressed or compressed) and what blend
// nodes and gameplay need around it: the table mapping the clip's channels
// to rig joints and morphs, the play length, root-motion values, loop
// windows and the timeline of events.
//
// Binary form: a control part (the compiled file's extra part) and a data
// part (its main part):
//   1 clip kind (0: the uncompressed clip body follows; 1: the whole data
//     part is the compressed clip image)
//   2 the 64-bit value (8 bytes)     3 J and M (one byte each)
//   4 J bytes of joint table, M bytes of morph table
//   5 play length, inverse length, a 12-byte vector (raw), a fourth float,
//     the root turn rate
//   6 loop window count, 8 bytes (start, end) per window (raw)
//   7 tag 0x616E6576              8 the events' text (u32 length counting
//     the terminator, then "[" AnimEventKey blocks "]"; 0 for none)
//   9 tag 0x616E696D
// Everything is read in host order without swapping (a file written for a
// big-endian target does not read back here); the writer swaps every word
// (the 64-bit value as one unit) when the big-endian output setting is on
// and writes the compressed image unchanged.
//
// Ownership: the manager creates and destroys resources; a resource owns its
// clip, table buffer and event objects. A loaded resource is immutable and
// read by any thread. Failures: a wrong clip kind or tag, a count or length
// beyond the bytes left, a clip that does not read: no resource, and one
// ERROR line on the Anim channel naming the resource.
#pragma once

#include "anim/resource/anim_event.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/types.h"
#include "resource/types/rs_manager.h"

class EndianStream;
class MemFile;
class SkeletalAnimation;
struct RsTypeDescriptor;

constexpr u32 kAnimEventsTag = 0x616E6576u;  // "vena" in a little-endian file
constexpr u32 kAnimEndTag = 0x616E696Du;     // "mina"

struct AnimLoopWindow {
  f32 start = 0;
  f32 end = 0;
};

class AnimResource {
public:
  static constexpr const char* kTypeName = "AnimResource";

  AnimResource() = default;
  ~AnimResource();
  AnimResource(const AnimResource&) = delete;
  AnimResource& operator=(const AnimResource&) = delete;

  // The rig joint each joint channel drives (J entries, ascending), and the
  // morph target of each morph channel (M entries).
  const u8* GetJointTable() const { return tables; }
  const u8* GetMorphTable() const { return tables != nullptr ? tables + MorphTableOffset(jointCount) : nullptr; }
  static u32 MorphTableOffset(u32 joints) { return (joints + 15) & ~15u; }

  // Appends the event of every key with from <= time < to, in time order.
  void CollectEvents(Array<AnimEvent*>& out, f32 from, f32 to) const { ::CollectEvents(out, events, from, to); }

  u64 value = 0;  // carried, not interpreted
  u32 dataSize = 0;
  u8 jointCount = 0;
  u8 morphCount = 0;
  u8* tables = nullptr;  // 16-byte aligned, tag 24
  SkeletalAnimation* clip = nullptr;
  f32 playLength = 0;
  f32 inverseLength = 0;
  f32 rootMotion[3] = {};  // carried
  f32 fourthValue = 0;     // carried
  f32 turnRate = 0;        // radians per second
  Array<AnimEventKey> events{kMEMTAG_AnimData};
  Array<AnimLoopWindow> loopWindows{kMEMTAG_AnimData};
};

template <class T>
struct RsTypeOf;
template <>
struct RsTypeOf<AnimResource> {
  static RsTypeDescriptor* Descriptor();
};

class AnimResourceRsMgr : public RsManager {
public:
  void* CreateObject(const RsTypeDescriptor* descriptor) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // The control part from the extra part, the data part from the first
  // main part (its block taken over by a compressed clip, else freed).
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params, MemFile* extraFile,
                  Array<MemFile*>& mainFiles, File* sourceFile) override;
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
  // One block of the data part's length + 64 bytes (16-byte aligned, tag
  // 24): the decoders read whole 64-bit words past the last key mask.
  void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments) override;
  void ReleaseSegments(Array<RsLoadSegment>& segments) override;
  void FreeSegments(Array<RsLoadSegment>& segments) override;
  // 116 + data size + J + M + 8 × loop windows.
  u32 GetMemorySize(const void* object) override;
};

// The spare bytes after every data part.
constexpr u32 kAnimDataSpareBytes = 64;

// Reads the clip kind and the clip: the uncompressed body from the control
// stream for 0, the data file (from its position) as the image for 1, null
// otherwise or when the clip does not read.
SkeletalAnimation* ReadClip(EndianStream& control, MemFile& dataFile);
// The whole binary form (`name` for the error line); null on failure.
AnimResource* LoadAnimResource(EndianStream& control, MemFile& dataFile, const char* name);
// Frees the resource, its clip, tables and events.
void DestroyAnimResource(AnimResource* resource);
// The binary form; both writers swap when `control` is big-endian.
bool WriteAnimResource(const AnimResource& resource, EndianStream& control, EndianStream& data);

// Handle operations. FromName: −16 for an empty name, else the name's
// handle for this type (under the name lock).
RsRef<AnimResource> AnimResourceFromName(const char* name);
// Queues a load without waiting: levels 0–3 are priorities 10, 100, 500,
// 1000. A loaded, referenced resource is not asked for again at level 0, nor
// at level 1 unless a low-priority load is pending for it.
void RequestAnimResource(RsRef<AnimResource> handle, u32 level);
// The loaded resource; otherwise loads it at priority 1000 and waits. Null
// for an invalid handle or a failed load.
AnimResource* GetAnimResource(RsRef<AnimResource> handle);

// The type, its manager and the event and compression-parameter classes
// (once; later calls do nothing).
void RegisterAnimResourceType();
