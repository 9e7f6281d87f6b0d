/*
 * Runs one combatant's animations, timed marks and movement in a battle. PlayBattleAnim picks a
 * cutscene or a clip and goes through PlayAnimResource and StartNode to put a blend node on the
 * entity's stack. Update then counts busyTime down, lets RunMarks fire the frames its clock has
 * passed, and moves an idle actor back to its recorded home. The battle flow state and the slot
 * table are shared by the actors and say who acts and who is the target. Requests made to a
 * megaphone prop go to its carrier's actor, and the prop itself follows one of the carrier's
 * joints.
 */
#include "game/battle/co_battle_actor.h"

#include <cmath>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/skeleton.h"
#include "core/text/enum_registry.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_manager.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_ref.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/battle/battle_camera.h"
#include "game/battle/battle_projectile.h"
#include "game/battle/battle_prompt.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

constexpr f32 kFramesPerSecond = 30.0f;
// A return home takes 0.15 s of scaled time.
constexpr f32 kReturnRate = 6.6666665f;
// A reversed Threatened pose plays back at most this long.
constexpr f32 kMaxReversal = 2.0f;
// A megaphone prop carried by a megaphone prop ... is given up after this
// many hand-overs instead of looping for ever.
constexpr s32 kMaxMegaphoneHops = 6;

// Returns the new attribute so that a table can wrap the call in Defaulted; a member listed
// without that wrapper gets no default from the table.
template <class T>
Attribute* Member(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

// The defaults repeat the member initialisers of BattleActionData, so a change to one needs the
// same change in the other.
void BattleActionTable(Array<Attribute*>& list) {
  using A = BattleActionData;
  Defaulted(Member<bool>(list, KW_ATTRIBUTE_OFFSET(A, RotateToTarget), "RotateToTarget"), false);
  Defaulted(Member<BattlePrompt>(list, KW_ATTRIBUTE_OFFSET(A, MiniGameType), "MiniGameType"), kBATTLEPROMPT_None);
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(A, MiniGameStartFrame), "MiniGameStartFrame"), s32(40));
  Defaulted(Member<f32>(list, KW_ATTRIBUTE_OFFSET(A, MiniGameDuration), "MiniGameDuration"), 0.8f);
  Defaulted(Member<bool>(list, KW_ATTRIBUTE_OFFSET(A, MiniGameTimeRamping), "MiniGameTimeRamping"), true);
  Defaulted(Member<f32>(list, KW_ATTRIBUTE_OFFSET(A, MiniGameTuning), "MiniGameTuning"), 1.0f);
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(A, GameplayEventFrame), "GameplayEventFrame"), s32(-1));
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(A, ThreatenEventFrame), "ThreatenEventFrame"), s32(-1));
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(A, CameraZoomFrame), "CameraZoomFrame"), s32(-1));
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(A, CameraCutFrame), "CameraCutFrame"), s32(-1));
  Member<RsRef<::Cutscene>>(list, KW_ATTRIBUTE_OFFSET(A, Cutscene), "Cutscene");
  Member<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(A, Effect), "Effect");
  Member<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(A, ProjectileProto), "ProjectileProto");
}

// Lists what a prototype can set. Fields such as homePosition, busyTime, currentHitPoints and
// overrideHitReact are not listed, so they start from their initialisers and are changed by code.
// The defaults given here match the initialisers in the class.
void BattleActorTable(Array<Attribute*>& list) {
  using C = CoBattleActor;
  AddAttribute(list, new (kMEMTAG_Attribute) ArrayAttribute<RsRef<AnimResource>>(
                         kBATTLEANIM_Count, "Anims", EnumKeyOf<BattleAnim>(), KW_ATTRIBUTE_OFFSET(C, Anims)));
  Member<BattleActionData>(list, KW_ATTRIBUTE_OFFSET(C, Attack), "Attack");
  Member<BattleActionData>(list, KW_ATTRIBUTE_OFFSET(C, Special), "Special");
  Member<BattleActionData>(list, KW_ATTRIBUTE_OFFSET(C, Magic), "Magic");
  Member<s32>(list, KW_ATTRIBUTE_OFFSET(C, XPValue), "XPValue");
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(C, HitPoints), "HitPoints"), s32(10));
  Defaulted(Member<s32>(list, KW_ATTRIBUTE_OFFSET(C, MonsterLevel), "MonsterLevel"), s32(1));
  Member<String>(list, KW_ATTRIBUTE_OFFSET(C, MonsterName), "MonsterName");
  Member<String>(list, KW_ATTRIBUTE_OFFSET(C, MonsterAI), "MonsterAI");
  Member<Array<Tuple<String, String>>>(list, KW_ATTRIBUTE_OFFSET(C, ActionUITextPairs), "ActionUITextPairs");
  Member<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(C, IdleEffect), "IdleEffect");
  Member<RsRef<::Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, TransformationCutscene), "TransformationCutscene");
  Defaulted(Member<bool>(list, KW_ATTRIBUTE_OFFSET(C, QuillanMegaphoneHack), "QuillanMegaphoneHack"), false);
  Member<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(C, TargetSelectionEffect), "TargetSelectionEffect");
  Defaulted(Member<bool>(list, KW_ATTRIBUTE_OFFSET(C, Targettable), "Targettable"), true);
  Defaulted(Member<bool>(list, KW_ATTRIBUTE_OFFSET(C, StickyHitReact), "StickyHitReact"), false);
  Defaulted(Member<f32>(list, KW_ATTRIBUTE_OFFSET(C, MaxTrackingHeight), "MaxTrackingHeight"), 1000.0f);
}

CoTransform* ActorTransformOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr; }

BlendStack* StackOf(Entity* entity) {
  CoSkeleton* skeleton = entity != nullptr ? entity->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
}

// An entity without a world, or no entity, counts as WORLD_Anvilworks, so effect calls get an
// index in either case.
s32 WorldIndexOf(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : s32(WORLD_Anvilworks);
}

// Gives -1 for an actor that sits in no slot; callers must test for that before comparing with the
// flow's slot numbers.
s32 SlotOf(const CoBattleActor* actor) {
  const BattleActorSlots& slots = GetBattleActorSlots();
  for (s32 i = 0; i < kBattleSlotCount; ++i)
    if (slots[i] == actor) return i;
  return -1;
}

// Whether the clock interval [t0, t0 + s) passes frame f.
bool Crossed(s32 frame, f32 t0, f32 s) {
  // Frame 40 lies at 1.333 s: an update from 1.32 s lasting 0.033 s passes it, and the next one,
  // starting at 1.353 s, does not. The half-open interval gives a mark that falls exactly between
  // two updates to the later one, so it fires once. Frame 0 fires in the first update with a
  // positive step, and a step of 0 passes nothing.
  const f32 at = f32(frame) / kFramesPerSecond;
  return at >= 0.0f && at >= t0 && at < t0 + s;
}

}  // namespace

Array<Attribute*>* BattleActionData::GetAttributes() {
  return ClassAttributeList<BattleActionData>(&BattleActionTable);
}

RTTIType* CoBattleActor::GetStaticType() {
  return StaticTypeRecord<CoBattleActor>(&Component::GetStaticType, &ClassFactory<CoBattleActor>,
                                         &CoBattleActor::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoBattleActor::GetAttributes() {
  // The nested record's list is asked for first, since Attack, Special and Magic in the actor's
  // own table are of that type.
  BattleActionData::GetAttributes();
  return ClassAttributeList<CoBattleActor, Component>(&BattleActorTable);
}

CoBattleActor::CoBattleActor() { Type = GetStaticType(); }

CoBattleActor::~CoBattleActor() {
  // The nodes stay with their stack; they must not call back into a
  // destroyed actor.
  if (currentNode != nullptr) currentNode->deleteListener = nullptr;
  // PlayThreatened leaves both pointers on the same node until another clip starts, hence the
  // comparison.
  if (threatenNode != nullptr && threatenNode != currentNode) threatenNode->deleteListener = nullptr;
  // The slot table holds plain pointers, so a destroyed actor has to take itself out or later
  // lookups would reach freed memory.
  BattleActorSlots& slots = GetBattleActorSlots();
  for (s32 i = 0; i < kBattleSlotCount; ++i)
    if (slots[i] == this) slots[i] = nullptr;
}

void CoBattleActor::OnPostConstruction() {
  Entity* owner = GetOwner();
  if (CoRenderMesh* mesh = owner != nullptr ? owner->GetComponent<CoRenderMesh>() : nullptr)
    mesh->instance.flags &= ~MeshInstance::kFlagFadeEnabled;
}

// Both pointers are tested because one node can be held by both. A node that a later clip has
// replaced matches neither and changes nothing here.
bool CoBattleActor::OnDelete(BlendNode* node) {
  if (node == currentNode) currentNode = nullptr;
  if (node == threatenNode) threatenNode = nullptr;
  return true;
}

// The other animations have no record and so no marks: Update gets null for them and leaves the
// action clock alone.
BattleActionData* CoBattleActor::GetActionData(s32 index) {
  switch (index) {
    case kBATTLEANIM_Attack:
      return &Attack;
    case kBATTLEANIM_Special:
      return &Special;
    case kBATTLEANIM_Magic:
      return &Magic;
    default:
      return nullptr;
  }
}

BattleActionData* CoBattleActor::GetCurrentActionData() {
  // currentAction keeps its value after the clip has ended, so the node, which OnDelete clears, is
  // what tells that something is still playing.
  return currentNode != nullptr ? GetActionData(currentAction) : nullptr;
}

// An ordinary actor returns itself without a lookup, and a prop normally needs one. The search
// does not depend on the actor reached so far, so a carrier that is itself flagged would be found
// again and again; after six lookups the result is null and the request is dropped.
CoBattleActor* CoBattleActor::Redirected() {
  CoBattleActor* actor = this;
  for (s32 hops = 0; actor->QuillanMegaphoneHack; ++hops) {
    if (hops == kMaxMegaphoneHops) return nullptr;
    Entity* carrier = FindMegaphoneCarrier();
    actor = carrier != nullptr ? carrier->GetComponent<CoBattleActor>() : nullptr;
    if (actor == nullptr) return nullptr;
  }
  return actor;
}

// Puts a new node on the given layer and makes it currentNode, whatever was current before. A
// negative rate plays the clip backwards. On a refused layer the caller gets null and must not
// touch the node.
BlendNode_Control* CoBattleActor::StartNode(RsRef<AnimResource> anim, s32 layer, bool hold, f32 rate) {
  BlendStack* stack = StackOf(GetOwner());
  if (stack == nullptr) return nullptr;
  auto* node = new BlendNode_Control(anim, false, Name::Intern("Root"), 3, false);
  if (node == nullptr) return nullptr;
  node->holdAtEnd = hold ? 1 : 0;
  node->rate = rate;
  node->deleteListener = this;
  // Kept before it is added: a refused layer deletes the node at once,
  // and OnDelete must find it.
  currentNode = node;
  if (stack->AddNode(layer, node, 0.0f, 0.0f, 1.0f) < 0) return nullptr;
  return currentNode;
}

// Plays a clip from the home spot on the cinematic layer. An actor that is down ignores the
// request.
void CoBattleActor::PlayAnimResource(RsRef<AnimResource> anim, bool hold) {
  CoBattleActor* actor = Redirected();
  if (actor == nullptr) return;
  if (actor != this) {
    actor->PlayAnimResource(anim, hold);
    return;
  }
  if (!isUp) return;
  // Zero makes the next ReturnHome take a fresh starting point, namely wherever this clip leaves
  // the actor.
  returnProgress = 0.0f;
  Entity* owner = GetOwner();
  CoTransform* transform = ActorTransformOf(owner);
  // Home is recorded once, and not while busy, because a running action may have moved the actor
  // away from its spot.
  if (!hasHome && !(busyTime > 0.0f) && transform != nullptr) {
    homePosition = transform->GetWorldPosition();
    homeRotation = transform->GetWorldRotation();
    hasHome = true;
  }
  StopThreatened();
  if (StackOf(owner) == nullptr) return;
  // Snaps the actor home so that the clip starts from the right place. An actor already holding a
  // pose is left where it stands, and holdingPose then keeps its value.
  if (hasHome && !holdingPose && transform != nullptr) {
    transform->SetWorldTransform(homePosition, homeRotation);
    holdingPose = hold;
  }
  BlendNode_Control* node = StartNode(anim, kAP_Cinematic, hold, playbackSpeed);
  if (node == nullptr) return;
  animLength = node->GetLength();
  // The busy time is only ever raised here: with 2.0 s left, a clip of 1.2 s leaves it at 2.0 s.
  if (animLength > busyTime) busyTime = animLength;
}

void CoBattleActor::StopThreatened() {
  CoBattleActor* actor = Redirected();
  if (actor == nullptr) return;
  if (actor != this) {
    actor->StopThreatened();
    return;
  }
  if (threatenNode == nullptr) return;
  // The field is cleared before the removal, so the local copy is what reaches the stack. If
  // currentNode is the same node, OnDelete clears it when the node is deleted.
  BlendNode_Control* node = threatenNode;
  threatenNode = nullptr;
  if (BlendStack* stack = StackOf(GetOwner())) stack->RemoveNode(node);
}

// Starts the held flinch that RunMarks asks of a target. It does not raise busyTime, so a
// flinching actor still counts as idle; its node on the kAP_AIAnim layer is what keeps ReturnHome
// waiting. An actor with an override reaction does not flinch.
void CoBattleActor::PlayThreatened() {
  CoBattleActor* actor = Redirected();
  if (actor == nullptr) return;
  if (actor != this) {
    actor->PlayThreatened();
    return;
  }
  if (overrideHitReact.IsValid()) return;
  CoTransform* transform = ActorTransformOf(GetOwner());
  if (!hasHome && !(busyTime > 0.0f) && transform != nullptr) {
    homePosition = transform->GetWorldPosition();
    homeRotation = transform->GetWorldRotation();
    hasHome = true;
  }
  // A second request while the pose is held does nothing, so the pose does not restart. Home has
  // been recorded by now even if there is no clip to play.
  if (!Anims[kBATTLEANIM_Threatened].IsValid() || threatenNode != nullptr) return;
  if (BlendNode_Control* node = StartNode(Anims[kBATTLEANIM_Threatened], kAP_AIAnim, true, playbackSpeed))
    threatenNode = node;
}

// Sets the busy time outright to the cutscene's duration instead of raising it. If no cutscene
// could be created the duration is 0, but the action is still recorded and its clock starts, so
// Update still runs its marks.
void CoBattleActor::PlayActionCutscene(s32 index, BattleActionData& action) {
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = manager != nullptr ? manager->CreateCutscene(action.Cutscene) : nullptr;
  Entity* owner = GetOwner();
  if (ref != nullptr) {
    ref->GetPlayCopy()->canNeverBeSkipped = true;
    ref->GetPlayCopy()->CutsceneMode = true;
    // The cutscene is placed at the actor's current position and rotation, so the same one can be
    // played from any slot.
    if (CoTransform* transform = ActorTransformOf(owner))
      ref->SetOriginTransform(mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition()));
    // The acting entity goes in under this one name whichever actor it is, so the cutscene's data
    // has to use the same name.
    ref->AddNamedEntity(owner, Name::Intern("$Zuzirez"));
  }
  currentAction = index;
  holdingPose = false;
  busyTime = animLength = ref != nullptr ? ref->GetDuration() : 0.0f;
  actionTime = 0.0f;
  if (ref != nullptr) manager->StartCutscene(ref);
}

bool CoBattleActor::PlayBattleAnim(s32 index, bool minigame) {
  CoBattleActor* actor = Redirected();
  if (actor == nullptr) return false;
  if (actor != this) return actor->PlayBattleAnim(index, minigame);
  if (!isUp) return false;
  // Indexes past the table would read outside Anims.
  if (index < kBATTLEANIM_NONE || index >= kBATTLEANIM_Count) return false;
  if (index == kBATTLEANIM_NONE) {
    // There is something to reverse only while the flinch is the latest node; once another clip
    // has started, the request is ignored.
    if (threatenNode == nullptr || threatenNode != currentNode) return false;
    // The length has to be read before StopThreatened clears the pointer. A clip of 3 s is
    // reversed from 2.0 s and keeps the actor busy for 2.0 s; one of 1.2 s runs back from its end.
    f32 t = threatenNode->GetLength();
    if (t > kMaxReversal) t = kMaxReversal;
    StopThreatened();
    if (BlendNode_Control* node = StartNode(Anims[kBATTLEANIM_Threatened], kAP_Cinematic, false, -playbackSpeed)) {
      // Played backwards from t, without the clip's events.
      node->time = t;
      node->hasEvents = 0;
    }
    if (t > busyTime) busyTime = t;
    return false;
  }
  // RunMarks reads this later, when the clock reaches the prompt's frame.
  minigameEnabled = minigame;
  returnProgress = 0.0f;
  BattleActionData* action = GetActionData(index);
  // A cutscene takes precedence over the clip of the same index, and the camera, effect and
  // turning steps below are then skipped.
  if (action != nullptr && action->Cutscene.IsValid()) {
    PlayActionCutscene(index, *action);
    return true;
  }
  if (!Anims[index].IsValid()) {
    // Special without a cutscene or clip falls back to Magic. Index and record change together, so
    // the marks, the effect and currentAction are Magic's from here on. Any other index without a
    // clip fails.
    if (index != kBATTLEANIM_Special) return false;
    index = kBATTLEANIM_Magic;
    action = &Magic;
    if (action->Cutscene.IsValid()) {
      PlayActionCutscene(index, *action);
      return true;
    }
    if (!Anims[index].IsValid()) return false;
  }
  const s32 slot = SlotOf(this);
  const BattleFlowState& flow = GetBattleFlowState();
  // Without the test for a valid slot, an actor in no slot (-1) would match a flow index of -1.
  if (slot >= 0 &&
      (index == kBATTLEANIM_Attack || index == kBATTLEANIM_HitReact || index == kBATTLEANIM_Block ||
       index == kBATTLEANIM_Fall) &&
      (slot == flow.currentActor || slot == flow.currentTarget))
    NotifyBattleCameraActor(slot);
  // These clips end in a pose that has to stay, so their node holds its last frame.
  bool hold = index == kBATTLEANIM_Activate || index == kBATTLEANIM_Fall || index == kBATTLEANIM_Flee ||
              index == kBATTLEANIM_Victory;
  // Update hides the entity once busyTime has run out, so the flight is seen to its end.
  if (index == kBATTLEANIM_Flee) hideWhenDone = true;
  RsRef<AnimResource> anim = Anims[index];
  const bool reaction = index == kBATTLEANIM_HitReact || index == kBATTLEANIM_Block;
  if (reaction && overrideHitReact.IsValid()) anim = overrideHitReact;
  Entity* owner = GetOwner();
  CoTransform* transform = ActorTransformOf(owner);
  // A sticky reaction keeps its last pose until ReleaseStickyHitReact. The home is put aside in
  // the sticky fields, which SetHome also writes to in the meantime, and Update does not call
  // ReturnHome while stickyHold is set.
  if (reaction && StickyHitReact) {
    stickyHold = true;
    if (hasHome) {
      stickyPosition = homePosition;
      stickyRotation = homeRotation;
    } else if (transform != nullptr) {
      stickyPosition = transform->GetWorldPosition();
      stickyRotation = transform->GetWorldRotation();
    }
    hold = true;
  }
  PlayAnimResource(anim, hold);
  if (action != nullptr) {
    const f32 eventTime = f32(action->GameplayEventFrame) / kFramesPerSecond;
    // Keeps the actor busy up to its gameplay event even if the clip is shorter: frame 90 gives
    // 3.0 s, which replaces the 2.0 s of a shorter clip. Frame -1 gives a negative time and
    // changes nothing.
    if (eventTime > busyTime) busyTime = eventTime;
    if (action->Effect.IsValid() && transform != nullptr) {
      PoolHandle handle;
      PlayEffect(EffectManager::Get(), handle, action->Effect, transform->GetWorldPosition(), 1.0f,
                 transform->GetWorldRotation(), WorldIndexOf(owner), owner, -1, 1.0f, true);
    }
    // This has to follow PlayAnimResource, which may record the home used here and sets the
    // transform, and would otherwise undo the turn.
    if (action->RotateToTarget && transform != nullptr) {
      const BattleActorSlots& slots = GetBattleActorSlots();
      s32 opponentSlot = flow.currentTarget;
      // The opponent is normally the target; when the target itself is playing the action, it is
      // the current actor instead.
      if (opponentSlot >= 0 && opponentSlot < kBattleSlotCount && slots[opponentSlot] == this)
        opponentSlot = flow.currentActor;
      CoBattleActor* opponent =
          opponentSlot >= 0 && opponentSlot < kBattleSlotCount ? slots[opponentSlot] : nullptr;
      if (opponent != nullptr) {
        // Home spots are compared, not current positions, so an opponent in the middle of a move
        // does not skew the direction. Dropping the height keeps the actor upright, and two homes
        // at the same spot give no direction to turn to.
        vec3 d = opponent->homePosition - homePosition;
        d.y = 0.0f;
        if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > 1e-5f)
          transform->SetWorldRotation(quat::LookRotation(d, vec3(0.0f, 1.0f, 0.0f)));
      }
    }
  }
  // Restarts the clock for the new index. Marks of an earlier action that had not fired yet are
  // lost, as when a reaction interrupts an attack.
  currentAction = index;
  actionTime = 0.0f;
  return true;
}

void CoBattleActor::SetHome(const vec3& position, const quat& rotation) {
  // While a sticky pose is held the actor must not move, so the new home waits in the sticky
  // fields until the release.
  if (stickyHold) {
    stickyPosition = position;
    stickyRotation = rotation;
    return;
  }
  if (CoTransform* transform = ActorTransformOf(GetOwner())) transform->SetWorldTransform(position, rotation);
  homePosition = position;
  homeRotation = rotation;
  hasHome = true;
}

void CoBattleActor::ReleaseStickyHitReact() {
  // At 1 the next ReturnHome neither takes a new starting point nor glides, but puts the actor
  // straight on its home spot.
  returnProgress = 1.0f;
  if (!stickyHold || currentNode == nullptr) return;
  if (BlendStack* stack = StackOf(GetOwner())) stack->StopNode(currentNode, 0.0f);
  // This has to be cleared before SetHome, which would otherwise store the position again instead
  // of applying it.
  stickyHold = false;
  SetHome(stickyPosition, stickyRotation);
}

// Fires the marks that lie in [t0, t0 + s). Each is tested on its own, so a long step can fire
// several at once, in the order written here.
void CoBattleActor::RunMarks(BattleActionData& action, f32 t0, f32 s) {
  BattleFlowState& flow = GetBattleFlowState();
  const BattleActorSlots& slots = GetBattleActorSlots();
  if (minigameEnabled && action.MiniGameType != kBATTLEPROMPT_None && Crossed(action.MiniGameStartFrame, t0, s)) {
    SetBattlePromptKind(action.MiniGameType);
    StartBattlePrompt(action.MiniGameDuration);
    flow.promptTuning = action.MiniGameTuning;
  }
  const s32 target = flow.currentTarget;
  CoBattleActor* targetActor = target >= 0 && target < kBattleSlotCount ? slots[target] : nullptr;
  if (Crossed(action.GameplayEventFrame, t0, s)) {
    // An action with a projectile launches it in place of the script's trigger; without a
    // projectile or a target the trigger fires at once.
    if (action.ProjectileProto.Get() != nullptr && targetActor != nullptr) {
      SimulationManager* manager = SimulationManager::Get();
      SimWorld* world = manager != nullptr ? manager->GetWorld(WORLD_Debug) : nullptr;
      Entity* projectile =
          CreateBattleEntityFromPrototype(GetKnownDomain(kKD_Terrain), action.ProjectileProto.Get(), world);
      if (projectile != nullptr) {
        // When the target itself plays the action, the projectile flies at the current actor: with
        // actor 0 and target 3, slot 3 shoots at slot 0. The camera is told only if the launch
        // succeeds.
        if (targetActor != this) {
          if (LaunchBattleProjectile(projectile, targetActor->GetOwner(), GetOwner()))
            NotifyBattleCameraActorIfActive(target);
        } else {
          const s32 actorSlot = flow.currentActor;
          CoBattleActor* acting = actorSlot >= 0 && actorSlot < kBattleSlotCount ? slots[actorSlot] : nullptr;
          if (LaunchBattleProjectile(projectile, acting != nullptr ? acting->GetOwner() : nullptr, GetOwner()))
            NotifyBattleCameraActorIfActive(actorSlot);
        }
      }
    } else {
      TriggerBattleAction();
    }
  }
  if (Crossed(action.ThreatenEventFrame, t0, s) && targetActor != nullptr && targetActor != this)
    targetActor->PlayThreatened();
  if (Crossed(action.CameraZoomFrame, t0, s) && GetBattleScriptState() != nullptr)
    CallBattleScriptCoroutine("onAnimCameraZoomEvent");
  // An unset cut frame is derived from the gameplay event: event frame 30 cuts at 20, while event
  // frame 5 gives -5 and an unset one -11, neither of which fires.
  if (Crossed(action.GetCameraCutFrame(), t0, s) && GetBattleScriptState() != nullptr)
    CallBattleScriptCoroutine("onAnimCameraCutEvent");
}

// Only the position comes from the joint; the rotation is the carrier's home rotation, so the prop
// does not turn with the hand. If the carrier, its bones or the joint cannot be found, the prop
// stays where it was.
void CoBattleActor::UpdateMegaphone() {
  Entity* carrier = FindMegaphoneCarrier();
  CoSkeleton* skeleton = carrier != nullptr ? carrier->GetComponent<CoSkeleton>() : nullptr;
  Skeleton* bones = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  if (bones == nullptr) return;
  Transform joint;
  if (!bones->GetJointWorldTransformByName(Name::Intern("Megaphone1"), joint)) return;
  CoBattleActor* carrierActor = carrier->GetComponent<CoBattleActor>();
  if (CoTransform* transform = ActorTransformOf(GetOwner())) {
    transform->SetWorldPosition(joint.position);
    if (carrierActor != nullptr) transform->SetWorldRotation(carrierActor->homeRotation);
  }
}

void CoBattleActor::ReturnHome(f32 s) {
  Entity* owner = GetOwner();
  BlendStack* stack = StackOf(owner);
  CoTransform* transform = ActorTransformOf(owner);
  if (stack == nullptr || transform == nullptr) return;
  // Waits until both layers are empty, so a held pose or a flinch keeps the actor in place even
  // when it is not busy.
  if (stack->LayerHasNodes(kAP_Cinematic) || stack->LayerHasNodes(kAP_AIAnim)) return;
  // Zero marks the start of a return. With steps of 0.05 s the progress goes 0.33, 0.67, 1. It
  // then stays at 1, and further idle updates keep setting the actor to its home.
  if (returnProgress == 0.0f) {
    returnStartPosition = transform->GetWorldPosition();
    returnStartRotation = transform->GetWorldRotation();
  }
  returnProgress += s * kReturnRate;
  if (returnProgress > 1.0f) returnProgress = 1.0f;
  const f32 p = returnProgress;
  const vec3 position = returnStartPosition * (1.0f - p) + homePosition * p;
  transform->SetWorldTransform(position, quat::Slerp(returnStartRotation, homeRotation, p));
}

// Stops the idle effect while the actor is busy and starts it again afterwards. It is also
// restarted when it has run out by itself, since its handle then no longer resolves.
void CoBattleActor::UpdateIdleEffect(bool busy) {
  if (!IdleEffect.IsValid()) return;
  const bool running = EffectInstance::Resolve(idleEffectHandle) != nullptr;
  if (busy) {
    if (running) EffectHandle::Stop(idleEffectHandle, false);
    idleEffectHandle = PoolHandle();
    return;
  }
  if (running) return;
  Entity* owner = GetOwner();
  CoTransform* transform = ActorTransformOf(owner);
  if (transform == nullptr) return;
  PlayEffectOnEntity(owner, WorldIndexOf(owner), idleEffectHandle, IdleEffect, transform->GetWorldPosition(),
                     transform->GetWorldRotation());
}

void CoBattleActor::Update(f32 dt) {
  Component::Update(dt);
  // A prop has no clock, home or idle effect of its own at work; its carrier's actor plays what
  // was asked of it.
  if (QuillanMegaphoneHack) {
    UpdateMegaphone();
    return;
  }
  const f32 s = playbackSpeed * dt;
  // The time is taken off before the marks run, so busy time added by a mark in this update is not
  // shortened by the same step.
  busyTime -= s;
  if (busyTime < 0.0f) busyTime = 0.0f;
  if (BattleActionData* action = GetActionData(currentAction)) {
    const f32 t0 = actionTime;
    RunMarks(*action, t0, s);
    // The next interval starts exactly where this one ended, so no mark is skipped or fired twice.
    // The clock runs on after busyTime reaches 0, which lets late marks still fire.
    actionTime += s;
  }
  const bool busy = busyTime > 0.0f;
  if (hideWhenDone && !busy) {
    HideMessage* hide = new HideMessage;
    Message* message = hide;
    SendMessage(&message, GetOwner());
    // Cleared so that the message goes out once per flight.
    hideWhenDone = false;
  }
  if (hasHome && !busy && !stickyHold) ReturnHome(s);
  UpdateIdleEffect(busy);
}

// Picks a point to aim at: the Head joint if there is one, else 4 units above the entity for a
// skeleton without it, else a point in the mesh's bounding sphere, else the entity's own position.
// The rotation is the entity's in each case.
void CoBattleActor::GetAnchorTransform(vec3& position, quat& rotation) {
  Entity* owner = GetOwner();
  CoTransform* transform = ActorTransformOf(owner);
  position = transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
  rotation = transform != nullptr ? transform->GetWorldRotation() : quat::Identity();
  CoSkeleton* skeleton = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  CoRenderMesh* mesh = owner != nullptr ? owner->GetComponent<CoRenderMesh>() : nullptr;
  Skeleton* bones = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  if (skeleton != nullptr) {
    Transform head;
    if (bones != nullptr && bones->GetJointWorldTransformByName(Name::Intern("Head"), head)) {
      position = head.position;
      // Lowers the point by 15% of the box height: a head at 10 on a box 8 high gives 8.8.
      if (mesh != nullptr) position.y -= 0.15f * (mesh->instance.worldBox.max.y - mesh->instance.worldBox.min.y);
    } else {
      position.y += 4.0f;
    }
  } else if (mesh != nullptr) {
    const Sphere& sphere = mesh->instance.worldSphere;
    position = sphere.centre;
    position.y += 0.2f * sphere.radius;
  }
  // Caps the height for tall or flying actors; the default of 1000 leaves ordinary ones alone.
  if (position.y > MaxTrackingHeight) position.y = MaxTrackingHeight;
}

Entity* FindMegaphoneCarrier() {
  static const Name kQuillan = Name::Intern("Quillan");
  static const Name kQuillanNoMegaphone = Name::Intern("QuillanNoMegaphone");
  const BattleActorSlots& slots = GetBattleActorSlots();
  // The search begins after the party's slots, so party members are not considered, and the lowest
  // matching slot wins.
  for (s32 i = kBattlePartySlots; i < kBattleSlotCount; ++i) {
    Entity* entity = slots[i] != nullptr ? slots[i]->GetOwner() : nullptr;
    if (entity != nullptr && (entity->GetPrototypeName() == kQuillan || entity->GetPrototypeName() == kQuillanNoMegaphone))
      return entity;
  }
  return nullptr;
}

Entity* CreateBattleEntityFromPrototype(Domain* domain, RTTIPrototype* prototype, SimWorld* world) {
  // RunMarks relies on this null to launch nothing when the domain or prototype is missing.
  if (prototype == nullptr || domain == nullptr) return nullptr;
  return CreateEntityFromPrototype(world, prototype, domain, true, vec3(0.0f, 0.0f, 0.0f), quat::Identity());
}
