// The player character's rig, loaded at start-up so that a broken file
// shows at once; its joint, level and morph counts go to the log. The rig
// comes from the packs when a pack lists it, else from its compiled file
// in the data folder ("Characters/Vessa/Vessa.Rig~c", written by kwanim),
// read through the rig manager as a load would.
//
// Then her stance "Characters/Vessa/Vessa" and every clip it names, each
// with its length, channel counts, loop windows and events; the events of
// each clip are collected over its play range and placed on her rig.
//
// Once the worlds run, her brother takes the level's "Lantern_01" in his
// right hand (he reserves his "Hand_R" point for it and hangs it there),
// and the villager by the fountain, once his locomotion has parked him
// (a master's clips take the follower's own locomotion layers, and its
// component with them), follows him as master through the map
// "Characters/Vessa/Echo": under his gait he carries a plain Walk (on the
// turn layer, which his movement covers), which the map makes the
// villager's Run. Every frame the villager's skinning matrices are asked
// for from a region standing for the frame's memory. At exit one line
// gives where the lantern is, the sounds and effects started while the
// worlds ran, the villager's pose checksum and the skinning bounds of the
// last frame; two runs print the same line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_enums.h"
#include "anim/attach/attachment_point_table.h"
#include "anim/attach/attachment_slots.h"
#include "anim/clip/skeletal_animation.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_event_kinds.h"
#include "anim/resource/anim_map.h"
#include "anim/resource/anim_resource.h"
#include "anim/resource/stance.h"
#include "anim/rig.h"
#include "anim/rig_rs_manager.h"
#include "anim/skeleton.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "effects/effect_manager.h"
#include "game/tour/skeleton_sample.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "object/entity/co_transform.h"
#include "physics/character/co_physics_character.h"
#include "render/scene/frame/frame_memory.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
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

// Sounds the clips' events started while the round counts them.
u32 g_animSoundsStarted = 0;
void CountAnimSound(const PoolHandle&, Entity*) { ++g_animSoundsStarted; }

// The companion with the lantern in his hand and the villager echoing him.
class CompanionEcho {
public:
  void Start(std::FILE* out) {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    Entity* companion = tour::FindCompanion(world);
    Entity* lantern = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kLantern)) : nullptr;
    Entity* villager = simulation != nullptr ? simulation->FindEntityByName(Name::Intern(kVillager)) : nullptr;
    CoSkeleton* companionSkeleton = companion != nullptr ? companion->GetComponent<CoSkeleton>() : nullptr;
    CoSkeleton* villagerSkeleton = villager != nullptr ? villager->GetComponent<CoSkeleton>() : nullptr;
    if (companionSkeleton == nullptr || lantern == nullptr || villagerSkeleton == nullptr) {
      std::fprintf(out, "Animation: no companion, %s or %s\n", kLantern, kVillager);
      return;
    }
    m_lantern.Assign(lantern);
    m_villager.Assign(villager);
    m_hand = AttachmentSlots::Reserve(companionSkeleton, Name::Intern(kHand), lantern, vec3(0, 0, 0));
    const s32 point = m_hand.index;
    const bool held = AttachmentSlot::AttachEntity(lantern, m_hand);
    const bool walks = tour::PlayClip(companion, kWalkClip, kAP_Turn, 0);
    m_companion.Assign(companion);
    m_map = AnimMapFromName(kMap);
    std::fprintf(out, "Animation: %s %s CorrumCompanion's %s (point %d); he %s; %s follows him through %s%s\n", kLantern,
                 held ? "hangs on" : "does not hang on", kHand, point, walks ? "walks under his gait" : "does not walk",
                 kVillager, kMap, m_map.IsValid() ? "" : " (no such map)");

    m_previousHook = GetAnimSoundStartedHook();
    SetAnimSoundStartedHook(&CountAnimSound);
    g_animSoundsStarted = 0;
    const EffectManager* effects = EffectManager::Get();
    m_effectsAtStart = effects != nullptr ? u32(effects->GetStats().played) : 0;
    m_frameMemory = std::make_unique<FrameMemory>();
    m_started = true;
  }

  // What the exit line tells, taken after every frame's update: the
  // campaign round ends and continues the game before the round finishes,
  // which leaves the entities of this run behind. The villager's skinning
  // request starts at the beginning of the frame memory, as a renderer's
  // frame would.
  void Frame() {
    if (!m_started) return;
    ++m_frame;
    const EffectManager* effects = EffectManager::Get();
    m_soundsStarted = g_animSoundsStarted;
    m_effectsStarted = effects != nullptr ? u32(effects->GetStats().played) - m_effectsAtStart : 0;
    Entity* lantern = m_lantern.Get();
    CoTransform* at = lantern != nullptr ? lantern->GetComponent<CoTransform>() : nullptr;
    if (at != nullptr) m_lanternAt = at->GetWorldPosition();
    Entity* villager = m_villager.Get();
    CoSkeleton* skeleton = villager != nullptr ? villager->GetComponent<CoSkeleton>() : nullptr;
    if (skeleton != nullptr && !m_following && (Parked(villager) || m_frame >= kLatestFollowFrame)) {
      skeleton->SetMaster(m_companion.Get(), m_map.Handle());
      m_following = true;
    }
    Skeleton* bones = skeleton != nullptr ? skeleton->GetSkeleton() : nullptr;
    if (bones == nullptr || bones->GetRig() == nullptr) return;
    m_followerPose = tour::PoseChecksum(bones->GetPose());
    m_frameMemory->Reset();
    const SkinningResult* result =
        bones->GetSkinningMatrices(m_frame, 0, bones->GetRig()->jointCount, *m_frameMemory, nullptr, nullptr);
    if (result == nullptr) return;
    m_skinned = *result;
    m_skinned.matrices = nullptr;
    m_skinnedFrame = m_frame;
  }

  void Finish(std::FILE* out) {
    if (!m_started) return;
    std::fprintf(out,
                 "Animation: lantern at (%.3f, %.3f, %.3f), %u sounds and %u effects started, follower pose %08x, "
                 "skinning of frame %u: %u joints (%u extra), bounds (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f)\n",
                 f64(m_lanternAt.x) + 0.0, f64(m_lanternAt.y) + 0.0, f64(m_lanternAt.z) + 0.0, m_soundsStarted,
                 m_effectsStarted, m_followerPose, m_skinnedFrame, u32(m_skinned.jointCount),
                 u32(m_skinned.extraCount), f64(m_skinned.boundsMin.x) + 0.0, f64(m_skinned.boundsMin.y) + 0.0,
                 f64(m_skinned.boundsMin.z) + 0.0, f64(m_skinned.boundsMax.x) + 0.0,
                 f64(m_skinned.boundsMax.y) + 0.0, f64(m_skinned.boundsMax.z) + 0.0);
  }

  void End() {
    if (m_started) SetAnimSoundStartedHook(m_previousHook);
    m_started = false;
    AttachmentSlot::Release(m_hand);
    m_lantern.Release();
    m_villager.Release();
    m_companion.Release();
    m_map = RsRef<AnimMap>();
    m_following = false;
    m_frameMemory.reset();
  }

private:
  static constexpr const char* kLantern = "Lantern_01";
  static constexpr const char* kVillager = "Villager_01";
  static constexpr const char* kHand = "Hand_R";
  static constexpr const char* kWalkClip = "Characters/Vessa/Walk";
  static constexpr const char* kMap = "Characters/Vessa/Echo";
  // A villager who has not parked by then follows all the same.
  static constexpr u32 kLatestFollowFrame = 60;

  static bool Parked(Entity* villager) {
    static const Name parked = Name::Intern("PhysStatic");
    CoPhysicsCharacter* body = villager->GetComponent<CoPhysicsCharacter>();
    return body != nullptr && body->GetStateName() == parked;
  }

  bool m_started = false;
  EntityRef m_lantern;
  EntityRef m_villager;
  EntityRef m_companion;
  RsRef<AnimMap> m_map;
  bool m_following = false;
  AttachmentSlotRef m_hand;
  AnimSoundStartedHook m_previousHook = nullptr;
  u32 m_effectsAtStart = 0;
  u32 m_soundsStarted = 0;
  u32 m_effectsStarted = 0;
  vec3 m_lanternAt{0, 0, 0};
  u32 m_followerPose = 0;
  std::unique_ptr<FrameMemory> m_frameMemory;
  u32 m_frame = 0;
  u32 m_skinnedFrame = 0;
  SkinningResult m_skinned;
};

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
  void OnStarted(TourContext& context) override { m_echo.Start(context.out); }
  void OnFrame(TourContext&) override { m_echo.Frame(); }
  void OnFinishing(TourContext& context) override { m_echo.Finish(context.out); }
  void OnEnded(TourContext&) override { m_echo.End(); }

private:
  CompanionEcho m_echo;
};

}  // namespace

TourStep* MakeAnimTourStep() { return new AnimTourStep; }
