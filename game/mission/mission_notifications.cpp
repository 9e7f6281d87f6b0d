/*
 * Turns world events into one-time script callbacks, one class per condition. Timer,
 * accomplishment, item and on-screen conditions are polled in Update; the others are told from
 * outside, by entity messages or by calls from voice lines, dialog sets, cutscenes, apple buckets
 * and path requests. Once the condition holds, Trigger leads to Fire, which packs values kept in
 * members into script arguments. What a constructor registers with must be left before the object
 * goes, in the class's destructor or, for entities joined with ListenTo, in the base's.
 */
#include "game/mission/mission_notifications.h"

#include <new>

#include "app/script/call_script_function.h"
#include "camera/co_camera.h"
#include "core/math/bounds.h"
#include "effects/co_render_mesh.h"
#include "game/battle/battle_result_message.h"
#include "game/interaction/celebration_done_message.h"
#include "game/interaction/co_apple_bobbing_bucket.h"
#include "game/interaction/co_bobbing_apple.h"
#include "game/mission/talk/talk_messages.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/mission.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/voice/voice_line.h"
#include "game/mission/mission_rules.h"
#include "game/player/inventory/co_inventory.h"
#include "nav/co_navigation.h"
#include "nav/route_legs.h"
#include "nav/route_planning.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"

namespace {

// Gives each concrete class a factory, unlike the abstract MissionNotification, whose record
// passes null there. An object from the factory has no mission, so Trigger returns at once for it.
template <class T>
RTTIType* NotificationType() {
  return StaticTypeRecord<T>(&MissionNotification::GetStaticType, &ClassFactory<T>, nullptr, kMEMTAG_Gameplay);
}

Name StaticName(const char* text) { return Name::Intern(text, kNAME_Static); }

// Also accepts types derived from the given one, and answers false for null. The static_casts in
// the handlers are valid only after this test has passed.
bool MessageIs(Message* message, RTTIType* type) { return message != nullptr && IsA(message->GetType(), type); }

// Leaves out unwritten when it returns false, for a null entity or one without a CoTransform, so
// callers must test the result before reading the position.
bool HasWorldPosition(Entity* entity, vec3& out) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  out = transform->GetWorldPosition();
  return true;
}

}  // namespace

// ---- TimerNotification ---------------------------------------------------------------

RTTIType* TimerNotification::GetStaticType() { return NotificationType<TimerNotification>(); }

TimerNotification::TimerNotification(Mission* mission, f32 seconds, const Name& name)
    : MissionNotification(mission), m_remaining(seconds), m_name(name) {
  // The base constructor has already set Type to MissionNotification's record, so each derived
  // constructor must replace it with its own.
  Type = GetStaticType();
}

Name TimerNotification::GetCreatorName() const { return StaticName("NotifyOnTimer"); }

// Expires on the first tick that brings the rest to zero or below, so it can run late by part of a
// step: 1.0 seconds with ticks of 0.4 leaves 0.6, 0.2, then -0.2 and triggers on the third. Zero
// or negative seconds trigger on the first tick.
void TimerNotification::Update(f32 dt) {
  m_remaining -= dt;
  if (m_remaining <= 0.0f) Trigger();
}

void TimerNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_name.Text())};
  CallBack("OnTimerExpired", "s", args, 1);
}

// ---- KilledNotification ------------------------------------------------------------------

RTTIType* KilledNotification::GetStaticType() { return NotificationType<KilledNotification>(); }

KilledNotification::KilledNotification(Mission* mission, Entity* entity)
    : MissionNotification(mission), m_entity(EntityRef::FromEntity(entity)) {
  Type = GetStaticType();
  ListenTo(entity);
}

Name KilledNotification::GetCreatorName() const { return StaticName("NotifyOnKilled"); }

void KilledNotification::HandleMessage(Message* message) {
  if (MessageIs(message, KilledMessage::GetStaticType())) Trigger();
}

void KilledNotification::Fire() {
  Entity* entity = m_entity.Get();
  // The pointer is taken first because the script still gets the entity after the reference is
  // released; StopListening in turn needs the reference while it still resolves.
  StopListening(m_entity);
  m_entity.Release();
  const ScriptCallArg args[] = {ScriptCallArg::Pointer(entity)};
  CallBack("OnKilled", "e", args, 1);
}

// ---- CelebrationDoneNotification -------------------------------------------------------------

RTTIType* CelebrationDoneNotification::GetStaticType() { return NotificationType<CelebrationDoneNotification>(); }

CelebrationDoneNotification::CelebrationDoneNotification(Mission* mission, Entity* entity, const Name& celebration)
    : MissionNotification(mission), m_entity(EntityRef::FromEntity(entity)), m_celebration(celebration) {
  Type = GetStaticType();
  ListenTo(entity);
}

Name CelebrationDoneNotification::GetCreatorName() const { return StaticName("NotifyOnCelebrationDone"); }

void CelebrationDoneNotification::HandleMessage(Message* message) {
  if (!MessageIs(message, CelebrationDoneMessage::GetStaticType())) return;
  // The entity may finish other celebrations meanwhile, so the id has to match too; a different
  // one leaves the notification active.
  if (static_cast<CelebrationDoneMessage*>(message)->celebrationId == m_celebration) Trigger();
}

void CelebrationDoneNotification::Fire() {
  Entity* entity = m_entity.Get();
  StopListening(m_entity);
  m_entity.Release();
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_celebration.Text()), ScriptCallArg::Pointer(entity)};
  CallBack("OnCelebrationDone", "se", args, 2);
}

// ---- AccomplishmentNotification ---------------------------------------------------------------

RTTIType* AccomplishmentNotification::GetStaticType() { return NotificationType<AccomplishmentNotification>(); }

AccomplishmentNotification::AccomplishmentNotification(Mission* mission, const Name& accomplishment)
    : MissionNotification(mission), m_accomplishment(accomplishment) {
  Type = GetStaticType();
}

Name AccomplishmentNotification::GetCreatorName() const { return StaticName("NotifyOnAccomplishment"); }

// Asks anew on each tick, so something accomplished before the notification was created triggers
// on its first tick. The name is looked up both as a vivid accomplishment and as a completed
// mission, and either is enough. Without current rules it keeps waiting.
void AccomplishmentNotification::Update(f32) {
  MissionRules* rules = GetCurrentMissionRules();
  if (rules == nullptr) return;
  if (rules->HasVividAccomplishment(m_accomplishment) || rules->IsMissionCompleted(m_accomplishment)) Trigger();
}

void AccomplishmentNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_accomplishment.Text())};
  CallBack("OnAccomplishmentDone", "s", args, 1);
}

// ---- ItemReceivedNotification ------------------------------------------------------------------

RTTIType* ItemReceivedNotification::GetStaticType() { return NotificationType<ItemReceivedNotification>(); }

ItemReceivedNotification::ItemReceivedNotification(Mission* mission, const Name& item, s32 count, Entity* entity)
    : MissionNotification(mission), m_item(item), m_count(count), m_entity(EntityRef::FromEntity(entity)) {
  Type = GetStaticType();
}

Name ItemReceivedNotification::GetCreatorName() const { return StaticName("NotifyOnItemReceived"); }

// Tests the total the entity holds, not what it gained since the notification was made: with a
// count of 3 and 5 items already held it triggers on the first tick. Without an entity or
// inventory nothing is tested.
void ItemReceivedNotification::Update(f32) {
  Entity* entity = m_entity.Get();
  CoInventory* inventory = entity != nullptr ? entity->GetComponent<CoInventory>() : nullptr;
  if (inventory == nullptr) return;
  // Compared wide: a count of zero or less is reached at once.
  if (s64(inventory->GetItemCount(m_item)) >= s64(m_count)) Trigger();
}

void ItemReceivedNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_item.Text()), ScriptCallArg::Pointer(m_entity.Get())};
  CallBack("OnItemReceived", "su", args, 2);
}

// ---- OnMessageReceivedNotification ---------------------------------------------------------------

RTTIType* OnMessageReceivedNotification::GetStaticType() { return NotificationType<OnMessageReceivedNotification>(); }

OnMessageReceivedNotification::OnMessageReceivedNotification(Mission* mission, Entity* entity,
                                                             const Name& messageType)
    : MissionNotification(mission), m_entity(EntityRef::FromEntity(entity)), m_messageType(messageType) {
  Type = GetStaticType();
  ListenTo(entity);
}

Name OnMessageReceivedNotification::GetCreatorName() const { return StaticName("NotifyOnMessageReceived"); }

void OnMessageReceivedNotification::HandleMessage(Message* message) {
  if (message == nullptr || message->GetType() == nullptr) return;
  // Compares the exact type name, unlike MessageIs, so a message of a derived type with another
  // name does not match.
  if (message->GetType()->Name != m_messageType) return;
  m_tag = message->GetDetailName();
  // Fire runs inside Trigger, so the message pointer is lent to the script for the callback and
  // cleared right after, as nothing here keeps the message alive. The write after Trigger relies
  // on its delete guard, which holds this object even when the callback ends the mission.
  m_message = message;
  Trigger();
  m_message = nullptr;
}

void OnMessageReceivedNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_messageType.Text()), ScriptCallArg::Text(m_tag.Text()),
                                ScriptCallArg::Pointer(m_entity.Get()), ScriptCallArg::Pointer(m_message)};
  CallBack("OnMessageReceived", "ssuu", args, 4);
}

// ---- OnBattleFinishedNotification ---------------------------------------------------------------

RTTIType* OnBattleFinishedNotification::GetStaticType() { return NotificationType<OnBattleFinishedNotification>(); }

OnBattleFinishedNotification::OnBattleFinishedNotification(Mission* mission, Entity* entity)
    : MissionNotification(mission), m_entity(EntityRef::FromEntity(entity)) {
  Type = GetStaticType();
  ListenTo(entity);
}

Name OnBattleFinishedNotification::GetCreatorName() const { return StaticName("NotifyOnBattleFinished"); }

void OnBattleFinishedNotification::HandleMessage(Message* message) {
  if (!MessageIs(message, BattleResultMessage::GetStaticType())) return;
  // Stored before Trigger because Fire takes no parameters and reads it from here. The listener
  // stays with the entity until the destructor; a later result message overwrites the number, but
  // Trigger no longer fires.
  m_experience = static_cast<BattleResultMessage*>(message)->experience;
  Trigger();
}

void OnBattleFinishedNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Int(m_experience), ScriptCallArg::Pointer(m_entity.Get())};
  CallBack("OnBattleFinished", "iu", args, 2);
}

// ---- SayLineDoneNotification -----------------------------------------------------------------------

RTTIType* SayLineDoneNotification::GetStaticType() { return NotificationType<SayLineDoneNotification>(); }

namespace {

// The speaker's active line when it plays `line`, else null.
VoiceLine* SpeakerLineOf(Entity* speaker, LineCode line) {
  CoVoice* voice = speaker != nullptr ? speaker->GetComponent<CoVoice>() : nullptr;
  VoiceLine* active = voice != nullptr ? voice->GetActiveLine() : nullptr;
  return active != nullptr && active->line == line ? active : nullptr;
}

}  // namespace

SayLineDoneNotification::SayLineDoneNotification(Mission* mission, Entity* speaker, LineCode line)
    : MissionNotification(mission), m_speaker(EntityRef::FromEntity(speaker)), m_line(line) {
  Type = GetStaticType();
  // Attaches only to the line already playing. If the speaker is silent or saying another line at
  // this moment, no listener is added and nothing adds one later, so the line has to start before
  // the notification is made.
  if (VoiceLine* active = SpeakerLineOf(speaker, line)) active->AddCompletedListener(this);
}

SayLineDoneNotification::~SayLineDoneNotification() {
  // Looks the line up again instead of keeping a pointer, since the speaker may be gone or on
  // another line by now.
  if (VoiceLine* active = SpeakerLineOf(m_speaker.Get(), m_line)) active->RemoveCompletedListener(this);
}

Name SayLineDoneNotification::GetCreatorName() const { return StaticName("NotifyOnSayLineDone"); }

void SayLineDoneNotification::OnVoiceLineCompleted(LineCode line, const SoundCue*, Entity*) {
  if (line == m_line) Trigger();
}

void SayLineDoneNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(LineCode::GetName(m_line))};
  CallBack("OnSayLineDone", "s", args, 1);
}

// ---- DialogSetDoneNotification ----------------------------------------------------------------------

RTTIType* DialogSetDoneNotification::GetStaticType() { return NotificationType<DialogSetDoneNotification>(); }

DialogSetDoneNotification::DialogSetDoneNotification(Mission* mission, const Name& setName, Entity* speaker)
    : MissionNotification(mission), m_setName(setName), m_speaker(EntityRef::FromEntity(speaker)) {
  Type = GetStaticType();
  CoVoice* voice = speaker != nullptr ? speaker->GetComponent<CoVoice>() : nullptr;
  if (voice == nullptr) return;
  DialogSetLibrary& library = voice->GetLibrary();
  // A script may ask before anything has initialised the library; doing it here means the listener
  // is added with InitReactions already run.
  if (!library.IsInitialised()) library.InitReactions();
  voice->AddSetCompletedListener(setName, this);
}

DialogSetDoneNotification::~DialogSetDoneNotification() { StopListening(); }

// Called from Fire and again from the destructor. Fire releases the speaker afterwards, so the
// second call finds no voice to leave; if Fire never ran, the destructor's call does the work.
// This overload hides the base's StopListening, which handles entity listener lists.
void DialogSetDoneNotification::StopListening() {
  Entity* speaker = m_speaker.Get();
  if (CoVoice* voice = speaker != nullptr ? speaker->GetComponent<CoVoice>() : nullptr)
    voice->RemoveSetCompletedListener(m_setName, this);
}

Name DialogSetDoneNotification::GetCreatorName() const { return StaticName("NotifyOnDialogSetDone"); }

void DialogSetDoneNotification::OnDialogSetCompleted(const Name& setName) {
  if (setName == m_setName) Trigger();
}

void DialogSetDoneNotification::Fire() {
  StopListening();
  m_speaker.Release();
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_setName.Text())};
  CallBack("OnDialogSetDone", "s", args, 1);
}

// ---- EntityOnScreenNotification -----------------------------------------------------------------------

RTTIType* EntityOnScreenNotification::GetStaticType() { return NotificationType<EntityOnScreenNotification>(); }

EntityOnScreenNotification::EntityOnScreenNotification(Mission* mission, Entity* entity, Entity* viewer,
                                                       f32 maxDistance)
    : MissionNotification(mission),
      m_entity(EntityRef::FromEntity(entity)),
      m_viewer(EntityRef::FromEntity(viewer)),
      m_maxDistance(maxDistance) {
  Type = GetStaticType();
}

Name EntityOnScreenNotification::GetCreatorName() const { return StaticName("NotifyOnEntityOnScreen"); }

void EntityOnScreenNotification::Update(f32) {
  Entity* entity = m_entity.Get();
  Entity* viewer = m_viewer.Get();
  if (entity == nullptr || viewer == nullptr) return;
  // A limit of zero or less switches the distance test off, and with it the need for transforms.
  // Only x and z count, so height is ignored, and squares are compared to avoid a root: with a
  // limit of 10, offsets of 6 and 8 give 100 against 100 and still pass.
  if (m_maxDistance > 0.0f) {
    vec3 at;
    vec3 from;
    if (!HasWorldPosition(entity, at) || !HasWorldPosition(viewer, from)) return;
    const f32 dx = at.x - from.x;
    const f32 dz = at.z - from.z;
    if (dx * dx + dz * dz > m_maxDistance * m_maxDistance) return;
  }
  CoRenderMesh* mesh = entity->GetComponent<CoRenderMesh>();
  CoCamera* camera = viewer->GetComponent<CoCamera>();
  if (mesh == nullptr || camera == nullptr) return;
  if (CameraViewInfo::IsBoxVisible(camera->GetReferenceView(), mesh->instance.worldBox)) Trigger();
}

void EntityOnScreenNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Pointer(m_entity.Get())};
  CallBack("OnEntityOnScreen", "e", args, 1);
}

// ---- CutsceneDoneNotification ---------------------------------------------------------------------------

RTTIType* CutsceneDoneNotification::GetStaticType() { return NotificationType<CutsceneDoneNotification>(); }

CutsceneDoneNotification::CutsceneDoneNotification(Mission* mission, CutsceneRef* cutscene, const Name& name)
    : MissionNotification(mission), m_name(name) {
  Type = GetStaticType();
  m_cutscene = cutscene;
  // A notification without a mission stays off the manager's list, since Trigger could do nothing
  // for it.
  if (mission != nullptr)
    if (CutsceneManager* manager = CutsceneManager::Get()) manager->AddListener(this);
}

CutsceneDoneNotification::~CutsceneDoneNotification() {
  if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
}

Name CutsceneDoneNotification::GetCreatorName() const { return StaticName("NotifyOnCutsceneDone"); }

// Compares no cutscene: each call counts as the end of the awaited one, so calling the right
// listener is up to the caller.
void CutsceneDoneNotification::OnCutsceneDone() { Trigger(); }

void CutsceneDoneNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Text(m_name.Text())};
  CallBack("OnCutsceneDone", "s", args, 1);
}

// ---- EntityPathableToPointNotification --------------------------------------------------------------------

RTTIType* EntityPathableToPointNotification::GetStaticType() {
  return NotificationType<EntityPathableToPointNotification>();
}

EntityPathableToPointNotification::EntityPathableToPointNotification(Mission* mission, Entity* entity,
                                                                     const vec3& target)
    : MissionNotification(mission), m_entity(EntityRef::FromEntity(entity)), m_target(target) {
  Type = GetStaticType();
  vec3 from;
  // The path is asked for once, from the entity's position at this moment; later movement is not
  // considered. Without a mission or a position no request is made, so no answer comes to set
  // m_done.
  if (mission == nullptr || !HasWorldPosition(entity, from)) return;
  CoNavigation* navigation = entity->GetComponent<CoNavigation>();
  // An entity with a CoNavigation is judged by its own cost modifier, any other by one built from
  // plain defaults. The nothrow new gives null when memory runs out, and then no request is made.
  HLGCostModifier* costs = navigation != nullptr ? navigation->CreateCostModifier()
                                                 : new (std::nothrow) HLGCostModifier(false, 0.0f, 0.0f);
  if (costs == nullptr) return;
  // A refused request leaves the modifier with us and never answers.
  if (RequestHighLevelPath(this, from, target, costs) == -1) delete costs;
}

// The request holds this object as its receiver, so it has to be cancelled here, or a late answer
// would reach freed memory.
EntityPathableToPointNotification::~EntityPathableToPointNotification() { CancelPathRequests(this); }

Name EntityPathableToPointNotification::GetCreatorName() const { return StaticName("NotifyOnEntityPathableToPoint"); }

// Only stores the answer; Update triggers on a later tick, also when no path was found, since
// m_done marks the answer and m_pathable its outcome. The legs come with the result and are freed
// here because the script learns only whether a path exists.
void EntityPathableToPointNotification::OnHighLevelPathResult(const HighLevelPathResult& result) {
  m_done = true;
  m_pathable = result.found;
  FreePathLegs(result.legs);
}

void EntityPathableToPointNotification::Update(f32) {
  if (m_done) Trigger();
}

void EntityPathableToPointNotification::Fire() {
  const ScriptCallArg args[] = {ScriptCallArg::Pointer(m_entity.Get()), ScriptCallArg::Bool(m_pathable)};
  CallBack("OnEntityPathableToPoint", "eb", args, 2);
}

// ---- AppleBobbedNotification ---------------------------------------------------------------------------------

RTTIType* AppleBobbedNotification::GetStaticType() { return NotificationType<AppleBobbedNotification>(); }

AppleBobbedNotification::AppleBobbedNotification(Mission* mission, Entity* bucket)
    : MissionNotification(mission), m_bucket(EntityRef::FromEntity(bucket)) {
  Type = GetStaticType();
  if (bucket != nullptr)
    if (auto* station = bucket->GetComponent<CoAppleBobbingBucket>()) station->AddListener(this);
}

AppleBobbedNotification::~AppleBobbedNotification() { LeaveBucket(); }

// Runs from Fire and from the destructor; releasing the reference leaves the second run no bucket
// to find.
void AppleBobbedNotification::LeaveBucket() {
  if (Entity* bucket = m_bucket.Get())
    if (auto* station = bucket->GetComponent<CoAppleBobbingBucket>()) station->RemoveListener(this);
  m_bucket.Release();
}

Name AppleBobbedNotification::GetCreatorName() const { return StaticName("NotifyOnAppleBobbed"); }

void AppleBobbedNotification::OnAppleBobbed(Entity* apple, bool caught) {
  m_apple.Assign(apple);
  m_caught = caught ? 1 : 0;
  Trigger();
}

void AppleBobbedNotification::Fire() {
  Entity* apple = m_apple.Get();
  // The score is read from the apple, so when the apple is gone or has no CoBobbingApple the
  // script is not called, though Trigger has already retired the notification.
  CoBobbingApple* bobbing = apple != nullptr ? apple->GetComponent<CoBobbingApple>() : nullptr;
  if (bobbing != nullptr) {
    const ScriptCallArg args[] = {ScriptCallArg::Pointer(apple), ScriptCallArg::Bool(m_caught != 0),
                                  ScriptCallArg::Int(bobbing->Score)};
    CallBack("OnAppleBobbed", "ebi", args, 3);
  }
  // Reached with or without a callback. Using members after the callback relies on Trigger's
  // delete guard, which keeps this object even if the script ended the mission.
  LeaveBucket();
}

// ---- Registration ---------------------------------------------------------------------------------------------

void RegisterMissionNotificationTypes() {
  // The messages and the cutscene ref the family tells apart by type.
  CelebrationDoneMessage::GetStaticType();
  AboutToTalkMessage::GetStaticType();
  DoneTalkingMessage::GetStaticType();
  BattleResultMessage::GetStaticType();
  CutsceneRef::GetStaticType();
  // Called for the type record it sets up; the result is dropped. The base comes before its
  // classes, whose records name its GetStaticType as their parent.
  MissionNotification::GetStaticType();
  TimerNotification::GetStaticType();
  KilledNotification::GetStaticType();
  CelebrationDoneNotification::GetStaticType();
  AccomplishmentNotification::GetStaticType();
  ItemReceivedNotification::GetStaticType();
  OnMessageReceivedNotification::GetStaticType();
  OnBattleFinishedNotification::GetStaticType();
  SayLineDoneNotification::GetStaticType();
  DialogSetDoneNotification::GetStaticType();
  EntityOnScreenNotification::GetStaticType();
  CutsceneDoneNotification::GetStaticType();
  EntityPathableToPointNotification::GetStaticType();
  AppleBobbedNotification::GetStaticType();
}
