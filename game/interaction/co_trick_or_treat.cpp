/*
 * Runs a visit to a door: the player is sent to a spot in front of it, one cutscene is picked at
 * random and played there, and the screen then clears from black. OnInteract applies the costume
 * rule and starts the interaction, and OnStartInteracting enters PlayCutscene, which starts the
 * cutscene and waits for its end. The component and that state share m_cutscene, which is set
 * while a cutscene is pending and cleared by OnCutsceneDone or DropListener. Ending the visit only
 * raises m_donePending; the component's Update then sends the done message and sets up the fade.
 */
#include "game/interaction/co_trick_or_treat.h"

#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/random/random.h"
#include "cutscene/cutscene.h"
#include "effects/co_render_mesh.h"
#include "game/interaction/interaction_frame_skip.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "nav/actions/align_action.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/scene_graph.h"

namespace tot_door {

CoTrickOrTreat* DoorOfState(KW::State* state) { return static_cast<CoTrickOrTreat*>(state->GetOwner()); }

// A worn costume: the outfit names one.
bool WearsCostume(Entity* who) {
  // An entity without a CoOutfit counts as wearing no costume, just like a missing entity.
  CoOutfit* outfit = who != nullptr ? who->GetComponent<CoOutfit>() : nullptr;
  return outfit != nullptr && !outfit->GetCostumeAlias().IsEmpty();
}

// The door's place, through the Euler-degree form its rotation takes
// everywhere here.
bool DoorPlace(Entity* door, vec3& position, Euler& degrees, mat4* matrix) {
  CoTransform* transform = door != nullptr ? door->GetComponent<CoTransform>() : nullptr;
  // On false the outputs are left as they were, so a caller may use them only after true.
  if (transform == nullptr) return false;
  position = transform->GetWorldPosition();
  degrees = quat::ToEulerDegrees(transform->GetWorldRotation());
  if (matrix != nullptr) transform->GetWorldMatrix(*matrix);
  return true;
}

// The first live rendered entity of the game world made from `prototype`
// or from a prototype derived from it.
Entity* FindSupportingActor(const Name& prototype) {
  SimulationManager* simulation = SimulationManager::Get();
  // Searches world 0, whichever world the door itself is in.
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(0) : nullptr;
  if (world == nullptr) return nullptr;
  Array<CoRenderMesh*> meshes(kMEMTAG_Gameplay);
  world->GetComponentsOfType(meshes);
  // With several matches the order of this list decides which one is taken. An entity without a
  // CoRenderMesh is not found at all.
  for (CoRenderMesh* mesh : meshes) {
    Entity* owner = mesh != nullptr ? mesh->GetOwner() : nullptr;
    if (owner == nullptr || owner->IsDeleteQueued()) continue;
    if (owner->IsOfPrototype(prototype)) return owner;
  }
  return nullptr;
}

}  // namespace tot_door



// ---- Records ----------------------------------------------------------------------------------------------------

Array<Attribute*>* SupportingActorData::GetAttributes() {
  return ClassAttributeList<SupportingActorData, RTTIObject>([](Array<Attribute*>& list) {
    using S = SupportingActorData;
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(S, SupportingActorName), "SupportingActorName");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(S, SupportingActorPrototype), "SupportingActorPrototype");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(S, SpawnIfNotFoundForCutscene),
                                "SpawnIfNotFoundForCutscene");
  });
}

RTTIType* DoneTrickOrTreatMessage::GetStaticType() {
  return StaticTypeRecord<DoneTrickOrTreatMessage>(&Message::GetStaticType, &ClassFactory<DoneTrickOrTreatMessage>,
                                                   nullptr, kMEMTAG_Gameplay);
}

// ---- States -----------------------------------------------------------------------------------------------------

class CoTrickOrTreat::BaseState : public CoInteraction::BaseState {
public:
  static constexpr const char* kTypeName = "CoTrickOrTreat::BaseState";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<BaseState, CoInteraction::BaseState>(nullptr); }
  BaseState() { Type = GetStaticType(); }
};

// The resting state, with no behaviour of its own. The door is put here on attach and at the end
// of a visit.
class CoTrickOrTreat::Idle : public CoTrickOrTreat::BaseState {
public:
  static constexpr const char* kTypeName = "CoTrickOrTreat::Idle";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<Idle, BaseState>(); }
  Idle() { Type = GetStaticType(); }
};

// One visit from start to end: Enter sends the player to the door, the first PostUpdate starts the
// cutscene, and Update waits until it is gone.
class CoTrickOrTreat::PlayCutscene : public CoTrickOrTreat::BaseState {
public:
  static constexpr const char* kTypeName = "CoTrickOrTreat::PlayCutscene";
  static RTTIType* GetStaticType() { return KW::StateTypeRecord<PlayCutscene, BaseState>(); }
  PlayCutscene() { Type = GetStaticType(); }

  // The player walks to the spot in front of the door and turns to it.
  void Enter() override {
    // Has to be reset for each visit, or PostUpdate would skip the cutscene on the second one and
    // Update would end it at once.
    started = false;
    CoTrickOrTreat* door = tot_door::DoorOfState(this);
    vec3 position;
    Euler degrees;
    mat4 matrix;
    // Without a transform the walk is skipped but the visit goes on, and PostUpdate starts the
    // cutscene without an origin.
    if (!tot_door::DoorPlace(door->GetOwner(), position, degrees, &matrix)) return;
    Euler facing = degrees;
    // Half a turn on the door's own angle makes the player face it: 30 becomes 210. The sum is not
    // wrapped, so 270 becomes 450, the same direction as 90.
    facing.y += 180.0f;
    // The offset is in the door's own space, so the spot turns and moves with the door.
    const vec3 target = mat4::TransformPoint3(matrix, CoTrickOrTreat::kApproachOffset);
    Entity* player = door->GetInteractor();
    auto* controller = player != nullptr ? player->GetComponent<CoControllerWispPlayer>() : nullptr;
    KW::State* state = controller != nullptr ? controller->GetCurrentState() : nullptr;
    if (state == nullptr) return;
    // Queued on the player's current state, not on this one, since it is the player who has to
    // move.
    state->QueueAction(new AlignAction(quat::FromEulerDegrees(facing), target, AlignAction::kDefaultDuration, nullptr));
  }

  // The visit is over once the cutscene has been and gone.
  void Update(f32 dt) override {
    KW::State::Update(dt);
    CoTrickOrTreat* door = tot_door::DoorOfState(this);
    // A null cutscene means the end only once started is set; before that it means not begun. If
    // PostUpdate could not create a cutscene, started is set and the pointer null, so the next
    // Update ends the visit.
    if (!started || door->GetCurrentCutscene() != nullptr) return;
    if (door->GetInteractor() != nullptr) {
      door->StopInteracting();
    } else {
      // The visitor went during the cutscene: the visit still ends, and
      // the door's entity still hears of it.
      door->OnStopInteracting(0);
    }
    if (StateMachine* machine = GetMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
  }

  void PostUpdate(f32 dt) override {
    KW::State::PostUpdate(dt);
    if (started) return;
    // Set before anything can fail. Each early return below then leaves a visit that Update can
    // end, instead of one that holds the player.
    started = true;
    CoTrickOrTreat* door = tot_door::DoorOfState(this);
    Entity* owner = door->GetOwner();
    vec3 position;
    Euler degrees;
    const bool placed = tot_door::DoorPlace(owner, position, degrees, nullptr);
    CutsceneManager* manager = CutsceneManager::Get();
    const u32 count = door->TrickOrTreatCutscenes.Count();
    // CanInteract keeps doors without cutscenes shut; one emptied during
    // the visit ends it here.
    if (manager == nullptr || count == 0) return;
    // The check above keeps the count from being zero here, where the remainder would be
    // undefined. With three cutscenes a draw of 7 picks index 1.
    const u32 index = GlobalRandom(0).Next() % count;
    CutsceneRef* cutscene = manager->CreateCutscene(door->TrickOrTreatCutscenes[index]);
    if (cutscene == nullptr) return;
    // From here on Update treats the visit as running, and DropListener knows there is a
    // registration to remove.
    door->m_cutscene = cutscene;
    // The actors, origin, hidden types and domain all go in before StartCutscene, so the cutscene
    // begins with them in place.
    BindSupportingActors(cutscene);
    // Built from the rotation and position alone, so a scale on the door does not reach the
    // cutscene.
    if (placed) cutscene->SetOriginTransform(mat4::FromQuatPosition(quat::FromEulerDegrees(degrees), position));
    // The entry names the door's prototype, not this one entity, and is left out for a door that
    // has no prototype name.
    if (owner != nullptr && !owner->GetPrototypeName().IsEmpty())
      cutscene->GetPlayCopy()->hiddenTypes.PushBack(owner->GetPrototypeName());
    cutscene->GetPlayCopy()->CutsceneMode = true;
    if (owner != nullptr) cutscene->GetPlayCopy()->domain = owner->GetDomain();
    manager->StartCutscene(cutscene);
    manager->AddListener(door);
  }

  virtual void BindSupportingActors(CutsceneRef* cutscene) {
    CoTrickOrTreat* door = tot_door::DoorOfState(this);
    for (const SupportingActorData& actor : door->SupportingActors) {
      // An entry needs both a name and a prototype; a half-filled one is passed over without
      // affecting the others.
      if (actor.SupportingActorName.IsEmpty() || actor.SupportingActorPrototype.IsEmpty()) continue;
      Entity* found = tot_door::FindSupportingActor(actor.SupportingActorPrototype);
      // An actor that was not found is still entered, with an empty reference, so its name is
      // present in the play copy either way.
      cutscene->GetPlayCopy()->namedActors.Set(actor.SupportingActorName,
                                       found != nullptr ? EntityRef::FromEntity(found) : EntityRef());
    }
  }

  // False from Enter until the first PostUpdate. It tells Update whether a missing cutscene is
  // still to come or already over.
  bool started = false;
};

// ---- Component --------------------------------------------------------------------------------------------------

RTTIType* CoTrickOrTreat::GetStaticType() {
  return StaticTypeRecord<CoTrickOrTreat>(&CoInteraction::GetStaticType, &ClassFactory<CoTrickOrTreat>,
                                          &CoTrickOrTreat::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoTrickOrTreat::GetAttributes() {
  return ClassAttributeList<CoTrickOrTreat, CoInteraction>([](Array<Attribute*>& list) {
    using C = CoTrickOrTreat;
    AddReferenceAttribute<Array<RsRef<Cutscene>>>(list, KW_ATTRIBUTE_OFFSET(C, TrickOrTreatCutscenes),
                                                  "TrickOrTreatCutscenes");
    AddReferenceAttribute<Array<SupportingActorData>>(list, KW_ATTRIBUTE_OFFSET(C, SupportingActors),
                                                      "SupportingActors");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, bPerformOutfitCheck), "bPerformOutfitCheck");
  });
}

CoTrickOrTreat::CoTrickOrTreat() {
  Type = GetStaticType();
  KickOutDuringCS = false;
  CameraFraming = true;
}

// Needed even though OnDetached does the same, because the manager must not be left with a pointer
// to a destroyed door.
CoTrickOrTreat::~CoTrickOrTreat() { DropListener(); }

// m_cutscene doubles as the sign that the door is listening, so a second call does nothing. The
// pointer is cleared even when the manager is already gone.
void CoTrickOrTreat::DropListener() {
  if (m_cutscene == nullptr) return;
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  m_cutscene = nullptr;
}

// Both states must be added before Idle can be selected by its name.
void CoTrickOrTreat::OnAttached() {
  AddStateOnce<Idle>();
  AddStateOnce<PlayCutscene>();
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(Idle::kTypeName));
}

void CoTrickOrTreat::OnDetached() {
  DropListener();
  // The visit ends with the door: its cutscene can no longer call it back,
  // so the player is let go here rather than never.
  if (GetInteractor() != nullptr) StopInteracting();
  // StopInteracting has just raised this through OnStopInteracting. Left set, it would send a
  // message and black out the screen on the first Update after a later attach.
  m_donePending = false;
  CoInteraction::OnDetached();
}

Name CoTrickOrTreat::GetStateName() const {
  StateMachine* machine = GetStateMachine();
  KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  return state != nullptr ? state->GetType()->Name : Name();
}

bool CoTrickOrTreat::CanInteract(Entity* who, f32 distanceSquared, bool pailBash) {
  if (pailBash) return false;
  // Nothing to play: a pick among no cutscenes has no answer.
  if (TrickOrTreatCutscenes.Count() == 0) return false;
  Entity* owner = GetOwner();
  WispRules* rules = GetCurrentWispRules();
  // A door whose entity name is on record takes no more visits. Without rules or an owner this
  // test is skipped and the base class decides.
  if (owner != nullptr && rules != nullptr && rules->HasVividAccomplishment(owner->GetName())) return false;
  return CoInteraction::CanInteract(who, distanceSquared, false);
}

// Applies only to a player and only with the flag on; others pass. The player and each companion
// present must wear a costume, so one of two companions without one fails the whole group. Empty
// companion slots are skipped, and without rules the player alone is judged.
bool CoTrickOrTreat::PassesOutfitCheck(Entity* who) const {
  if (!bPerformOutfitCheck || who == nullptr || who->GetComponent<CoControllerWispPlayer>() == nullptr) return true;
  if (!tot_door::WearsCostume(who)) return false;
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr) return true;
  const u32 companions = rules->Companions.Count();
  for (u32 i = 0; i < companions; ++i) {
    Entity* companion = rules->GetCompanion(i);
    if (companion == nullptr) continue;
    if (!tot_door::WearsCostume(companion)) return false;
  }
  return true;
}

// The costume is checked here and not in CanInteract, so a visitor without one can still make the
// request, which then starts nothing.
void CoTrickOrTreat::OnInteract() {
  if (PassesOutfitCheck(GetInteractor())) StartInteracting();
}

void CoTrickOrTreat::OnStartInteracting() {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(PlayCutscene::kTypeName));
}

// PlayCutscene also calls this directly when the visitor is gone. As it only raises a flag, two
// stops before the next Update still give one message.
void CoTrickOrTreat::OnStopInteracting(s32) { m_donePending = true; }

void CoTrickOrTreat::OnCutsceneDone() {
  // Nothing of the cutscene's last frame is drawn.
  SkipInteractionFrame();
  // Must be cleared before the machine is updated below: PlayCutscene ends the visit only when it
  // finds no cutscene, and this lets it do so within the callback.
  m_cutscene = nullptr;
  Update(0.0f);
  // A step of zero seconds runs the state's logic without advancing its time.
  if (StateMachine* machine = GetStateMachine()) machine->Update(0.0f);
}

void CoTrickOrTreat::Update(f32 dt) {
  CoInteraction::Update(dt);
  if (!m_donePending) return;
  // Cleared before the message goes out, so a receiver that leads back into Update cannot set off
  // a second message or fade.
  m_donePending = false;
  Entity* owner = GetOwner();
  if (owner != nullptr) {
    Message* message = new DoneTrickOrTreatMessage();
    message->SetSender(owner);
    SendMessage(&message, owner);
  }
  // Black at once, held a moment, then cleared in half a second.
  if (SceneGraph* scene = SceneGraph::Get()) {
    SceneTargets& targets = scene->GetTargets();
    targets.SetAlpha(1.0f);
    targets.SetFadeOn(false);
    targets.RaiseHold(0.05f);
    targets.RaiseHold(0.1f);
    // At -2 per second the alpha goes from 1 to 0 in 1 / 2 = 0.5 s.
    targets.SetRate(-2.0f);
  }
}


// The flag is set before the records are made, and later calls return at once.
void RegisterTrickOrTreatTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoTrickOrTreat::GetStaticType();
  CoTrickOrTreat::Idle::GetStaticType();
  CoTrickOrTreat::PlayCutscene::GetStaticType();
  DoneTrickOrTreatMessage::GetStaticType();
}
