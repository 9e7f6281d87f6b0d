/*
 * Runs one stop of a transport line: it brings in a vehicle, lets the heroes board, and sends them
 * to the next stop. A call spawns and places the vehicle and plays its arrival; Update then marks
 * it as waiting and listens for its interaction message. Boarding leads through a mount cutscene
 * to the departure, where UpdateDeparting hands the vehicle to the next station's ReceiveVehicle,
 * and that station's UpdateArriving lets the heroes off. m_vehicle, m_vehicleAnim, m_cutscene and
 * the flags are the whole state of a ride, and several steps depend on the order in which they
 * change.
 */
#include "game/interaction/co_transport_station_volume.h"

extern "C" {
#include <lua.h>
}

#include <algorithm>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/resource/anim_resource.h"
#include "anim/skeleton.h"
#include "app/script/script_marshalling.h"
#include "core/math/mat4.h"
#include "cutscene/cutscene.h"
#include "game/battle/battle_script_functions.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/reference_value_kinds.h"
#include "physics/character/co_physics_character.h"
#include "render/scene/scene_graph.h"

namespace {

// Seconds before the departure cut-off at which the fade is timed.
constexpr f32 kDepartFadeLead = 1.0f;
constexpr f32 kArrivalFadeDelay = 1.0f / 15.0f;
// A shorter axis is not normalised, which avoids dividing by a length near zero.
constexpr f32 kShortestRideAxis = 1e-5f;
// The departure and arrival animations' node priority word.
constexpr u32 kVehicleNodeWord = 3;

// Null without a scene graph; callers then leave out the fade and the ride goes on.
SceneTargets* TransportFadeTargets() {
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? &scene->GetTargets() : nullptr;
}

bool IsLiveTransportEntity(Entity* entity) { return entity != nullptr && !entity->IsDeleteQueued(); }

// The heroes in the order they are attached and detached: companion 1,
// companion 0, then the player (each may be null).
void TransportHeroes(Entity* (&out)[3]) {
  // Cleared first, so a caller may walk all three slots even when there are no rules.
  out[0] = out[1] = out[2] = nullptr;
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return;
  const u32 companions = rules->Companions.Count();
  // With a single companion the first slot stays null and that companion takes the second.
  if (companions >= 2) out[0] = rules->GetCompanion(1);
  if (companions >= 1) out[1] = rules->GetCompanion(0);
  out[2] = rules->GetLocalPlayerEntity();
}

// Transforms that are not physics characters have no such states and are left alone.
void SetTransportPhysics(CoTransform* transform, const char* state) {
  if (transform == nullptr || !IsA(transform->GetType(), CoPhysicsCharacter::GetStaticType())) return;
  if (StateMachine* machine = transform->GetStateMachine()) machine->SetState(Name::Intern(state));
}

int ScriptMoveTransportToStation(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  if (entity == nullptr) return 0;
  if (auto* station = entity->GetComponent<CoTransportStationVolume>()) station->CallTransport();
  return 0;
}

}  // namespace

void RegisterTransportScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("MoveTransportToStation", &ScriptMoveTransportToStation);
}

RTTIType* CoTransportStationVolume::GetStaticType() {
  return StaticTypeRecord<CoTransportStationVolume>(&CoPlayerTrigger::GetStaticType,
                                                    &ClassFactory<CoTransportStationVolume>,
                                                    &CoTransportStationVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTransportStationVolume::GetAttributes() {
  return ClassAttributeList<CoTransportStationVolume, CoPlayerTrigger>([](Array<Attribute*>& list) {
    using C = CoTransportStationVolume;
    AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(C, TransportVehicleProto), "TransportVehicleProto");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, ArriveAnim), "ArriveAnim");
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(C, DepartAnim), "DepartAnim");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, MountCutscene), "MountCutscene");
    AddReferenceAttribute<RsRef<Cutscene>>(list, KW_ATTRIBUTE_OFFSET(C, DismountCutscene), "DismountCutscene");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ArriveAnimLocator), "ArriveAnimLocator");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, NextStationName), "NextStationName");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DepartDuration), "DepartDuration");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ArriveDuration), "ArriveDuration");
    // This one is an accessor and not a plain offset because writing it does work:
    // SetTransportWaiting spawns and places a vehicle.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("TransportWaiting", &C::GetTransportWaiting,
                                                                          &C::SetTransportWaiting));
  });
}

CoTransportStationVolume::CoTransportStationVolume() : CoPlayerTrigger(false) { Type = GetStaticType(); }

CoTransportStationVolume::~CoTransportStationVolume() {
  // The animation node may outlive the station, so its listener pointer is cleared first.
  ForgetVehicleAnim();
  // The vehicle must not keep delivering its messages to a freed station.
  if (m_listening)
    if (Entity* vehicle = m_vehicle.Get()) vehicle->RemoveListener(this);
  m_vehicle.Release();
  if (m_cutscene != nullptr)
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  m_cutscene = nullptr;
}

// A vehicle queued for deletion counts as gone here, although m_vehicle can still resolve it. Code
// that has to unhook a listener from such a vehicle must ask m_vehicle directly.
Entity* CoTransportStationVolume::GetVehicle() {
  Entity* vehicle = m_vehicle.Get();
  return IsLiveTransportEntity(vehicle) ? vehicle : nullptr;
}

void CoTransportStationVolume::ForgetVehicleAnim() {
  // The node's listener is cleared only if it is still this station, so one set by somebody else
  // survives.
  if (m_vehicleAnim != nullptr && m_vehicleAnim->deleteListener == this) m_vehicleAnim->deleteListener = nullptr;
  m_vehicleAnim = nullptr;
}

bool CoTransportStationVolume::OnDelete(BlendNode* node) {
  // Other nodes may report here too; only the tracked one clears the pointer.
  if (node == m_vehicleAnim) m_vehicleAnim = nullptr;
  return true;
}

void CoTransportStationVolume::SetVehicleInteraction(bool disabled) {
  Entity* vehicle = GetVehicle();
  CoInteraction* interaction = vehicle != nullptr ? vehicle->GetComponent<CoInteraction>() : nullptr;
  if (interaction != nullptr) interaction->DisableInteraction = disabled;
}

// Looked up afresh at each use, in the owner's world only, since the next station can disappear
// during a ride. Null also covers an empty name and an entity without this component.
CoTransportStationVolume* CoTransportStationVolume::FindNextStation() {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  if (world == nullptr || NextStationName.IsEmpty()) return nullptr;
  Entity* next = world->GetNameTable().Find(NextStationName);
  return IsLiveTransportEntity(next) ? next->GetComponent<CoTransportStationVolume>() : nullptr;
}

// --- Summoning -------------------------------------------------------------------

void CoTransportStationVolume::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>&) {
  // The animation node is held at its end, so a vehicle that already stands here also blocks a new
  // call from the trigger. The script function calls CallTransport directly and skips this test.
  if (entered.Count() == 0 || m_vehicleAnim != nullptr) return;
  CallTransport();
}

void CoTransportStationVolume::CallTransport() {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  if (world != nullptr) {
    Array<CoTransportStationVolume*> stations;
    // The other stations give up their vehicles first, so the line does not end up with two. This
    // station is left out of the loop: a vehicle it already has is put back at the locator and
    // arrives again.
    world->GetComponentsOfType(stations);
    for (CoTransportStationVolume* station : stations)
      if (station != this) station->ClearStation();
  }
  SpawnVehicle();
  if (GetVehicle() == nullptr) return;
  PlaceVehicle();
  PlayVehicleAnim(ArriveAnim, 0.0f);
}

void CoTransportStationVolume::ClearStation() {
  ForgetVehicleAnim();
  if (Entity* vehicle = GetVehicle()) {
    if (m_listening) vehicle->RemoveListener(this);
    vehicle->QueueDelete();
  } else if (m_listening) {
    // The vehicle is already queued for deletion, so GetVehicle hides it, but the listener entry
    // still has to go.
    if (Entity* gone = m_vehicle.Get()) gone->RemoveListener(this);
  }
  m_listening = false;
  // Callers that want the vehicle to live on must release m_vehicle before they call this, because
  // a vehicle still held has been queued for deletion above.
  m_vehicle.Release();
  m_departing = m_arriving = m_awaitingDismount = m_departurePending = m_waiting = false;
}

void CoTransportStationVolume::SpawnVehicle() {
  // An existing vehicle is kept, which makes repeated calls harmless.
  if (GetVehicle() != nullptr) return;
  Entity* owner = GetOwner();
  RTTIPrototype* prototype = TransportVehicleProto.Get();
  if (owner == nullptr || prototype == nullptr) return;
  Entity* vehicle = CreateEntityInDomain(prototype, owner->GetDomain());
  if (vehicle == nullptr) return;
  CoInteraction* interaction = vehicle->GetComponent<CoInteraction>();
  if (interaction == nullptr) {
    // Nobody could ever board it: the station does nothing instead.
    vehicle->QueueDelete();
    return;
  }
  m_vehicle.Assign(vehicle);
  // Boarding stays off until Update sees the arrival finished.
  interaction->DisableInteraction = true;
}

// Comes before PlayVehicleAnim, because the arrival's root motion starts from this place. Without
// a usable locator the vehicle stays where it is.
void CoTransportStationVolume::PlaceVehicle() {
  Entity* vehicle = GetVehicle();
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  if (vehicle == nullptr || world == nullptr || ArriveAnimLocator.IsEmpty()) return;
  Entity* locator = world->GetNameTable().Find(ArriveAnimLocator);
  CoTransform* at = IsLiveTransportEntity(locator) ? locator->GetComponent<CoTransform>() : nullptr;
  CoTransform* transform = vehicle->GetComponent<CoTransform>();
  if (at == nullptr || transform == nullptr) return;
  transform->SetWorldTransform(at->GetWorldPosition(), at->GetWorldRotation());
}

void CoTransportStationVolume::PlayVehicleAnim(RsRef<AnimResource> animation, f32 startTime) {
  ForgetVehicleAnim();
  Entity* vehicle = GetVehicle();
  CoSkeleton* skeleton = vehicle != nullptr ? vehicle->GetComponent<CoSkeleton>() : nullptr;
  if (skeleton == nullptr) return;
  skeleton->SetRootMotionDrive(true);
  skeleton->SyncTransform(true);
  BlendStack* stack = skeleton->GetRootSkeleton();
  if (stack == nullptr) return;
  // Whatever still plays on the cinematic layer is cut at once, without a blend.
  if (BlendLayer* layer = stack->GetLayer(s32(kAP_Cinematic))) layer->StopAll(0.0f);
  auto* node = new BlendNode_Control(animation, false, Name(), kVehicleNodeWord);
  // The node must stay at its end, since Update and UpdateArriving recognise a finished arrival by
  // this node's time.
  node->holdAtEnd = 1;
  node->deleteListener = this;
  // A negative start counts back from the end.
  const f32 length = node->GetLength();
  // For a 10 s animation, -3 starts at 7; for a 2 s one, -3 gives -1, which is raised to 0.
  const f32 start = std::max(startTime < 0.0f ? length + startTime : startTime, 0.0f);
  // Both times are set, so the first step begins at the start time and does not cover the part
  // that was skipped.
  node->time = node->prevTime = start;
  // Stored before AddNode: a stack that refuses the node deletes it, OnDelete then clears this
  // pointer, and the test below sees the refusal.
  m_vehicleAnim = node;
  stack->AddNode(s32(kAP_Cinematic), node, 0.0f, 0.0f, 1.0f);
  if (m_vehicleAnim == nullptr) return;  // refused and deleted by the stack
  // The pose is brought up to date now, so that anything attached to the joints moves to the start
  // pose without waiting for the next update.
  skeleton->ForcePoseUpdate(false);
  if (Skeleton* bones = skeleton->GetRootSkeletonObject())
    if (bones->HasJointFollowers()) bones->UpdateJointAttachments();
}

// Puts a vehicle at the station with its arrival already over. m_waiting is not set here: the jump
// to the end lets the next Update do that, along with the listener and the interaction. Writing
// false changes nothing.
void CoTransportStationVolume::SetTransportWaiting(bool value) {
  if (!value || m_waiting || m_arriving || m_departing) return;
  SpawnVehicle();
  PlaceVehicle();
  PlayVehicleAnim(ArriveAnim, 0.0f);
  if (m_vehicleAnim != nullptr) m_vehicleAnim->SetPhase(1.0f);
}

void CoTransportStationVolume::OnActiveChanged() {
  CoPlayerTrigger::OnActiveChanged();
  // Interaction is open only while the vehicle waits and the volume is active; this matches what
  // Update sets when waiting begins.
  if (GetVehicle() != nullptr) SetVehicleInteraction(!(m_waiting && GetActive()));
}

// --- Boarding and the ride ---------------------------------------------------------

void CoTransportStationVolume::HandleMessage(Message* message) {
  CoPlayerTrigger::HandleMessage(message);
  Entity* vehicle = GetVehicle();
  if (vehicle == nullptr || message == nullptr || !IsA(message->GetType(), InteractionMessage::GetStaticType()))
    return;
  if (message->GetSender() != vehicle) return;
  // Checked before anybody boards, since a ride without a next station would have nowhere to end.
  if (FindNextStation() == nullptr) return;
  CoInteraction* interaction = vehicle->GetComponent<CoInteraction>();
  if (interaction == nullptr) return;
  // The matching StopInteracting comes from UpdateArriving, as a rule at the station that receives
  // the vehicle.
  interaction->StartInteracting();
  Depart();
}

void CoTransportStationVolume::Depart() {
  // Ending the wait first means a second interaction message cannot start the same ride again.
  if (m_waiting) {
    if (Entity* vehicle = GetVehicle()) vehicle->RemoveListener(this);
    m_listening = false;
    SetVehicleInteraction(true);
    m_waiting = false;
  }
  // Both flags must be set before the cutscene call: when no cutscene can be made, OnCutsceneDone
  // runs inside it and attaches the heroes only if m_departing is set.
  m_departing = true;
  m_departurePending = true;
  PlayHeroCutscene(MountCutscene);
}

void CoTransportStationVolume::PlayHeroCutscene(RsRef<Cutscene> cutscene) {
  CutsceneManager* manager = CutsceneManager::Get();
  CutsceneRef* ref = manager != nullptr && cutscene.IsValid() ? manager->CreateCutscene(cutscene) : nullptr;
  // A missing cutscene counts as one that has finished, so the ride goes on without it.
  if (ref == nullptr) {
    OnCutsceneDone();
    return;
  }
  WispRules* rules = GetCurrentWispRules();
  const u32 companions = rules != nullptr ? rules->Companions.Count() : 0;
  if (companions >= 2) ref->AddNamedEntity(rules->GetCompanion(1), Name::Intern("$Heroes3"));
  if (companions >= 1) ref->AddNamedEntity(rules->GetCompanion(0), Name::Intern("$Heroes2"));
  ref->AddNamedEntity(rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr, Name::Intern("$Heroes"));
  Entity* vehicle = GetVehicle();
  // The cutscene's origin is the vehicle's place, so it plays relative to the vehicle at whichever
  // station that stands.
  if (CoTransform* transform = vehicle != nullptr ? vehicle->GetComponent<CoTransform>() : nullptr) {
    ref->SetOriginTransform(
        mat4::FromQuatPosition(quat::Normalize(transform->GetWorldRotation()), transform->GetWorldPosition()));
  }
  Cutscene* play = ref->GetPlayCopy();
  play->shutPlayerUp = false;
  SimWorld::ClearNonActorTypes(play->hiddenTypes);
  play->CutsceneMode = true;
  // Stored before the start, so a cutscene that ended during StartCutscene would not leave a stale
  // pointer behind. While it is set, UpdateDeparting and UpdateArriving hold their next step.
  m_cutscene = ref;
  manager->AddListener(this);
  manager->StartCutscene(ref);
}

// Serves both cutscenes. After mounting, m_departing is set and the heroes are attached; after
// dismounting, clearing m_awaitingDismount is enough to let UpdateArriving detach them.
void CoTransportStationVolume::OnCutsceneDone() {
  m_cutscene = nullptr;
  m_awaitingDismount = false;
  if (!m_departing) return;
  Entity* vehicle = GetVehicle();
  if (vehicle == nullptr) return;
  Entity* heroes[3];
  TransportHeroes(heroes);
  for (Entity* hero : heroes) AttachRider(hero, vehicle);
}

void CoTransportStationVolume::AttachRider(Entity* rider, Entity* vehicle) {
  CoTransform* transform = rider != nullptr ? rider->GetComponent<CoTransform>() : nullptr;
  CoSkeleton* skeleton = vehicle != nullptr ? vehicle->GetComponent<CoSkeleton>() : nullptr;
  if (transform == nullptr) return;
  // The character's physics is made static before the joint takes over the transform; DetachRider
  // puts it back on the ground.
  SetTransportPhysics(transform, "PhysStatic");
  Skeleton* bones = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  if (bones == nullptr) return;
  // The joint is chosen by where the rider stands after the mount cutscene, so that position
  // decides the seat.
  const u8 joint = bones->FindClosestJoint(transform->GetWorldPosition());
  if (!bones->AttachToJoint(transform, joint, nullptr)) return;
  CoTransform* parent = transform->GetParent();
  CoTransform* vehicleTransform = vehicle->GetComponent<CoTransform>();
  if (parent == nullptr || vehicleTransform == nullptr) return;
  // The rider sits level with its joint across the vehicle's -x axis.
  vec3 axis = quat::Rotate(vehicleTransform->GetWorldRotation(), vec3(-1.0f, 0.0f, 0.0f));
  const f32 length = axis.Length();
  if (length >= kShortestRideAxis) axis = axis * (1.0f / length);
  const vec3 position = transform->GetWorldPosition();
  const vec3 offset = position - parent->GetWorldPosition();
  // With axis (-1, 0, 0) and offset (0.4, 1, 0.2), along is -0.4. Taking axis * along away leaves
  // the offset at (0, 1, 0.2), so height and z are kept.
  const f32 along = offset.x * axis.x + offset.y * axis.y + offset.z * axis.z;
  transform->SetWorldPosition(position - axis * along);
}

void CoTransportStationVolume::DetachRider(Entity* rider) {
  CoTransform* transform = rider != nullptr ? rider->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  // Read before the parent is removed and written back after, so the rider keeps the heading it
  // had on the vehicle.
  const quat rotation = transform->GetWorldRotation();
  transform->SetParent(nullptr);
  transform->SetWorldRotation(rotation);
  SetTransportPhysics(transform, "PhysOnGround");
}

void CoTransportStationVolume::DetachHeroes() {
  Entity* heroes[3];
  TransportHeroes(heroes);
  for (Entity* hero : heroes) DetachRider(hero);
}

void CoTransportStationVolume::ReceiveVehicle(Entity* vehicle) {
  // Has to come before the new vehicle is assigned: it deletes a vehicle still held here and
  // resets the flags that are set next.
  ClearStation();
  m_vehicle.Assign(vehicle);
  m_arriving = true;
  m_awaitingDismount = true;
  PlaceVehicle();
  // The minus sign asks for the last ArriveDuration seconds: 3 s of a 10 s arrival starts at 7.
  PlayVehicleAnim(ArriveAnim, -ArriveDuration);
  if (SceneTargets* targets = TransportFadeTargets()) {
    targets->RaiseHold(kArrivalFadeDelay);
    targets->SetAlphaFadeout(false);
  }
}

// The shorter of the two wins: an 8 s animation with a DepartDuration of 5 is cut at 5, a 3 s one
// runs out at 3. Without a node the limit is 0.
f32 CoTransportStationVolume::DepartLimit() const {
  const f32 length = m_vehicleAnim != nullptr ? m_vehicleAnim->GetLength() : 0.0f;
  return std::min(length, DepartDuration);
}

// --- Update ----------------------------------------------------------------------

void CoTransportStationVolume::Update(f32 dt) {
  CoPlayerTrigger::Update(dt);
  if (GetVehicle() == nullptr) return;
  if (m_departing) {
    UpdateDeparting();
  } else if (m_arriving) {
    UpdateArriving();
  } else if (!m_waiting && m_vehicleAnim != nullptr &&
             m_vehicleAnim->time >= m_vehicleAnim->GetLength() - kTimeTolerance) {
    // Reached once per stop, when the arrival has run out. It also applies after a ride: once
    // UpdateArriving clears m_arriving, the node still held at its end makes the vehicle wait for
    // the next passengers.
    SetVehicleInteraction(!GetActive());
    GetVehicle()->AddListener(this);
    m_listening = true;
    m_waiting = true;
  }
}

void CoTransportStationVolume::UpdateDeparting() {
  // m_cutscene is null once mounting is over, and by then OnCutsceneDone has attached the heroes,
  // so they move with the vehicle from its first frame.
  if (m_departurePending && m_cutscene == nullptr) {
    PlayVehicleAnim(DepartAnim, 0.0f);
    // Read after PlayVehicleAnim, because the limit depends on the new node's length. A limit of 5
    // s gives a hold of 4; below 1 s it is 0.
    const f32 limit = DepartLimit();
    if (SceneTargets* targets = TransportFadeTargets()) {
      targets->RaiseHold(std::max(limit - kDepartFadeLead, 0.0f));
      targets->SetAlphaFadeout(true);
    }
    m_departurePending = false;
  }
  if (m_departurePending) return;
  // Once the time has reached the cut-off (less the tolerance), so a
  // duration the fixed steps never hit exactly still departs.
  if (m_vehicleAnim == nullptr || m_vehicleAnim->time < DepartLimit() - kTimeTolerance) return;
  CoTransportStationVolume* next = FindNextStation();
  Entity* vehicle = GetVehicle();
  if (next == nullptr) {
    // The next station went away during the ride: the heroes are let off
    // here rather than left hanging on a vehicle nobody holds.
    m_departing = false;
    m_arriving = true;
    // With no dismount awaited, UpdateArriving skips its cutscene and detaches the heroes on the
    // next Update.
    m_awaitingDismount = false;
    if (SceneTargets* targets = TransportFadeTargets()) {
      targets->RaiseHold(kArrivalFadeDelay);
      targets->SetAlphaFadeout(false);
    }
    return;
  }
  // The station lets go of everything before the handover. On a line that loops onto itself,
  // ReceiveVehicle clears this same station, and a vehicle still held in m_vehicle would be
  // deleted with the heroes on it.
  ForgetVehicleAnim();
  if (m_listening) vehicle->RemoveListener(this);
  m_listening = false;
  m_vehicle.Release();
  next->ReceiveVehicle(vehicle);
  // This station no longer holds the vehicle, so clearing it lets the
  // vehicle live on (a line that loops onto itself has just received it).
  if (next != this) ClearStation();
  // ReceiveVehicle may have set m_arriving on this very station, so only the departure flag is
  // cleared.
  m_departing = false;
}

void CoTransportStationVolume::UpdateArriving() {
  // m_awaitingDismount stays true while the cutscene plays, so the m_cutscene test is what keeps
  // it from starting again on each update.
  if (m_awaitingDismount && m_cutscene == nullptr && m_vehicleAnim != nullptr &&
      m_vehicleAnim->time >= m_vehicleAnim->GetLength() - kTimeTolerance) {
    PlayHeroCutscene(DismountCutscene);
    SkipInteractionFrame();
  }
  // Without a dismount cutscene, OnCutsceneDone has already run inside PlayHeroCutscene, and the
  // heroes are let off in this same update.
  if (m_awaitingDismount || m_cutscene != nullptr) return;
  SkipInteractionFrame();
  DetachHeroes();
  if (Entity* vehicle = GetVehicle())
    if (CoInteraction* interaction = vehicle->GetComponent<CoInteraction>()) interaction->StopInteracting();
  // Cleared last, once the heroes are off and the interaction has ended, so the next Update can
  // open the vehicle for boarding.
  m_arriving = false;
}
