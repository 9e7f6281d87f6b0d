// The player character's rig, loaded at start-up so that a broken file
// shows at once; its joint, level and morph counts go to the log. The rig
// comes from the packs when a pack lists it, else from its compiled file
// in the data folder ("Characters/Vessa/Vessa.Rig~c", written by kwanim),
// read through the rig manager as a load would.
//
// Then her stance "Characters/Vessa/Vessa" and every clip it names, each
// with its length, channel counts, loop windows and events; the events of
// each clip are collected over its play range and placed on her rig.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "anim/attach/attachment_point_table.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/resource/anim_map.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "platform/file_system.h"
#include "resource/files/file_roots.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/loose/compiled_header.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

constexpr const char* kSampleRig = "Characters/Vessa/Vessa";

// The rig of the compiled file, built by the manager from the file's two
// parts; null when the file is missing or does not hold a stored rig.
Rig* ReadCompiledRigFile(const RsTypeDescriptor* type) {
  const char* root = GetFileRoot(kFileRoot_Read);
  if (root == nullptr) return nullptr;
  std::vector<u8> file;
  plat::ReadWholeFile((std::string(root) + "/" + kSampleRig + ".Rig~c").c_str(), &file);
  if (file.size() < kCompiledHeaderSize) return nullptr;
  const CompiledHeader header = DecodeCompiledHeader(file.data());
  if (!IsCompiledHeaderValidFor(header, type) || header.compression != 1 ||
      file.size() - kCompiledHeaderSize != u64(header.extraSize) + header.mainSize)
    return nullptr;
  Array<RsLoadSegment> segments(kMEMTAG_RsrcSystem);
  type->Manager->LayoutSegments(nullptr, header.mainSize, segments);
  if (segments.Count() != 1) {
    type->Manager->FreeSegments(segments);
    return nullptr;
  }
  u8* extraBytes = file.data() + kCompiledHeaderSize;
  if (header.mainSize != 0) std::memcpy(segments[0].base, extraBytes + header.extraSize, header.mainSize);
  MemFile extra("extra", extraBytes, header.extraSize, header.extraSize, false, false);
  MemFile piece("piece", segments[0].base, header.mainSize, segments[0].capacity, false, false);
  Array<MemFile*> pieces(kMEMTAG_RsrcSystem);
  pieces.PushBack(&piece);
  RsCacheHelper helper(kRsNullHandle);
  void* rig = type->Manager->Construct(helper, type, nullptr, &extra, pieces, nullptr);
  type->Manager->ReleaseSegments(segments);
  return static_cast<Rig*>(rig);
}

// The clips a stance names, each once, in the order of its attributes.
void AddClip(Array<s32>& clips, RsRef<AnimResource> clip) {
  if (!clip.IsValid()) return;
  for (s32 handle : clips)
    if (handle == clip.Handle()) return;
  clips.PushBack(clip.Handle());
}

Array<s32> ClipsOfStance(const Stance& stance) {
  Array<s32> clips(kMEMTAG_AnimRuntime);
  AddClip(clips, stance.BreatheAnim);
  for (const Array<RsRef<AnimResource>>* list : {&stance.ForwardAnims, &stance.BackwardAnims,
                                                 &stance.StrafeLeftAnims, &stance.StrafeRightAnims})
    for (RsRef<AnimResource> clip : *list) AddClip(clips, clip);
  for (const Stance::IdleAnim& idle : stance.IdleAnims) AddClip(clips, idle.b);
  for (const Stance::TimedAnim& stop : stance.StopAnims) AddClip(clips, stop.b);
  for (RsRef<AnimResource> clip : stance.DeathAnims) AddClip(clips, clip);
  return clips;
}

void LogStance(const Rig* rig) {
  constexpr const char* kStance = "Characters/Vessa/Vessa";
  const Stance* stance = GetStance(StanceFromName(kStance));
  if (stance == nullptr) {
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "%s: no stance", kStance);
    return;
  }
  const Array<s32> clips = ClipsOfStance(*stance);
  Log::Print(kLOGCHAN_2, kLOG_Info,
             "%s: stance of %u clips (%u forward, %u idle), overlay priority %d, ground speed override %s", kStance,
             clips.Count(), stance->ForwardAnims.Count(), stance->IdleAnims.Count(), s32(stance->OverlayAnimPriority),
             stance->HasGroundSpeedOverride() ? "yes" : "no");
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (s32 handle : clips) {
    const RsRef<AnimResource> ref(handle);
    const char* name = table != nullptr ? table->GetResourceName(ref.Row()) : nullptr;
    if (name == nullptr) name = "(unnamed)";
    const AnimResource* anim = GetAnimResource(ref);
    if (anim == nullptr || anim->clip == nullptr) {
      Log::Print(kLOGCHAN_Anim, kLOG_Warning, "%s: not loaded", name);
      continue;
    }
    const SkeletalAnimation& clip = *anim->clip;
    Log::Print(kLOGCHAN_2, kLOG_Info,
               "%s: %s clip of %.2f s, %d joint and %d morph channels, root motion %s, %u loop windows, %u events",
               name, clip.GetKind() == SkeletalAnimation::kKind_Compressed ? "compressed" : "uncompressed",
               anim->playLength, clip.GetJointChannelCount(), clip.GetMorphChannelCount(),
               clip.HasRootMotion() ? "yes" : "no", anim->loopWindows.Count(), anim->events.Count());
    for (const AnimLoopWindow& window : anim->loopWindows)
      Log::Print(kLOGCHAN_2, kLOG_Info, "%s: loops from %.2f s to %.2f s", name, window.start, window.end);
    Array<AnimEvent*> events(kMEMTAG_AnimRuntime);
    anim->CollectEvents(events, 0.0f, anim->playLength);
    for (const AnimEventKey& key : anim->events) {
      const AnimEvent* event = key.Event;
      if (event == nullptr || events.Find(key.Event) < 0) continue;
      u8 joint = AnimEvent::kNoJoint;
      const bool onJoint = rig != nullptr && AnimEvent::FindJoint(*event, *rig, joint);
      Log::Print(kLOGCHAN_2, kLOG_Info, "%s: event %s at %.2f s on %s", name, event->GetType()->Name.Text(),
                 key.Time, onJoint ? rig->GetJointName(joint) : "the owner");
    }
  }
}

// Where things hang on her and the map a follower walking behind her runs
// through, both from the Base pack.
void LogAttachmentsAndMap() {
  constexpr const char* kTable = "Characters/Vessa/Vessa";
  constexpr const char* kMap = "Characters/Vessa/Echo";
  const RsTypeDescriptor* tableType = Rs_DescriptorRegistry::FindByName("AttachmentPointTable");
  const RsRef<AttachmentPointTable> tableRef(tableType != nullptr ? ResolveResourceIdLocked(kTable, tableType)
                                                                 : kRsNullHandle);
  const AttachmentPointTable* points = GetAttachmentPointTable(tableRef);
  if (points == nullptr) {
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "%s: no attachment point table", kTable);
  } else {
    for (u32 slot = 0; slot < points->IndexHashTable.Capacity(); ++slot) {
      if (!points->IndexHashTable.IsUsed(slot)) continue;
      for (const int index : points->IndexHashTable.ValueAt(slot)) {
        if (!points->ValidIndex(index)) continue;
        Log::Print(kLOGCHAN_2, kLOG_Info, "%s: attachment point %s on %s", kTable,
                   points->IndexHashTable.KeyAt(slot).Text(), points->AttachmentPoints[u32(index)].a.Text());
      }
    }
  }
  const AnimMap* map = GetAnimMap(AnimMapFromName(kMap));
  if (map == nullptr) {
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "%s: no animation map", kMap);
    return;
  }
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  for (u32 slot = 0; slot < map->Map.Capacity(); ++slot) {
    if (!map->Map.IsUsed(slot)) continue;
    const char* from = table != nullptr ? table->GetResourceName(map->Map.KeyAt(slot).Row()) : nullptr;
    const char* to = table != nullptr ? table->GetResourceName(map->Map.ValueAt(slot).Row()) : nullptr;
    Log::Print(kLOGCHAN_2, kLOG_Info, "%s: a follower plays %s for %s", kMap, to != nullptr ? to : "(unnamed)",
               from != nullptr ? from : "(unnamed)");
  }
}

class AnimTourStep : public TourStep {
public:
  const char* GetName() const override { return "anim"; }
  void OnRegisterTypes(TourContext&) override {
    RegisterRigType();
    RegisterStanceType();
    RegisterAttachmentPointTableType();
    RegisterAnimMapType();
  }
  void OnResourcesReady(TourContext&) override {
    const RsTypeDescriptor* type = RsTypeOf<Rig>::Descriptor();
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const s32 handle = ResolveResourceIdLocked(kSampleRig, type);
    const u32 row = u32(handle) >> 4;
    const Rig* rig = nullptr;
    Rig* own = nullptr;
    if ((u32(handle) & 1u) != 0 && table != nullptr && row < table->GetRowCount())
      rig = static_cast<const Rig*>(GetResourceInstance(table, row, type, kRsPriority_Blocking, false, true, false));
    const char* from = "pack";
    if (rig == nullptr) {
      rig = own = ReadCompiledRigFile(type);
      from = "compiled file";
    }
    if (rig == nullptr) {
      Log::Print(kLOGCHAN_Anim, kLOG_Warning, "%s: no rig", kSampleRig);
      return;
    }
    Log::Print(kLOGCHAN_2, kLOG_Info, "%s: rig of %u joints, %u levels of detail (%u to %u joints), %u morphs (%s)",
               kSampleRig, rig->jointCount, rig->levelCount, u32(rig->levelJointCounts[0]),
               u32(rig->levelJointCounts[rig->levelCount != 0 ? rig->levelCount - 1 : 0]), rig->morphCount, from);
    LogStance(rig);
    LogAttachmentsAndMap();
    if (own != nullptr) DestroyRig(own);
  }
};

}  // namespace

TourStep* MakeAnimTourStep() { return new AnimTourStep; }
