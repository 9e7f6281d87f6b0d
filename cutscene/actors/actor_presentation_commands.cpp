/*
 * Cutscene commands that act on an actor found by name: physics, controller, sound, head look,
 * visibility and opacity. Start resolves the name through the CutsceneHelpers singleton and does
 * nothing when that fails. The sound, look-at and fade commands then keep an EntityRef and go
 * through it in their later calls, so an actor that has gone shows up as null. Undoing done by a
 * command itself sits in its destructor behind a test of started. OwnAttributes ties the public
 * fields to their reflected names.
 */
#include "cutscene/actors/actor_presentation_commands.h"

#include <cmath>

#include "audio/sound_instance.h"
#include "core/log/log.h"
#include "cutscene/actors/actor_anim_command.h"
#include "cutscene/actors/actor_simulation_commands.h"
#include "cutscene/cutscene_helpers.h"
#include "effects/co_render_mesh.h"
#include "game/player/locomotion/co_locomotion.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/sound_cue.h"

namespace {

Entity* FindActor(const Name& name) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->FindActor(name) : nullptr;
}

Attribute* NameAttribute(Array<Attribute*>& list, s32 offset, const char* name) {
  return AddReferenceAttribute<Name>(list, offset, name);
}

// A dirty transform is brought up to date first, or the position read would be out of date. An
// entity without a transform counts as standing at the origin.
vec3 WorldPosition(Entity* entity) {
  CoTransform* transform = entity->GetComponent<CoTransform>();
  if (transform == nullptr) return vec3(0.0f, 0.0f, 0.0f);
  if (transform->IsDirty()) transform->UpdateWorldTransform();
  return transform->GetWorldPosition();
}

}  // namespace

// ---- Controller and physics --------------------------------------------------------------------

void CcActorDisablePhysics::OwnAttributes(Array<Attribute*>& list) {
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(CcActorDisablePhysics, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
}

void CcActorDisablePhysics::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* actor = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  // actor can be non-null only when helpers is, so one test covers both. The class has no
  // destructor of its own; the helpers receive this command along with the actor and carry the
  // undoing.
  if (actor != nullptr) helpers->DisablePhysics(this, actor);
}

void CcActorDisableController::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorDisableController;
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StayInInteractions), "StayInInteractions"),
      "Boolean:bool", "Stay in any interactions the actor is in.");
}

void CcActorDisableController::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* actor = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  // StayInInteractions skips both calls below, so the controller stays in charge too, not only the
  // interaction.
  if (actor == nullptr || StayInInteractions) return;
  helpers->StopInteraction(this, actor);
  helpers->DisableController(this, actor);
}

// ---- Sound ----------------------------------------------------------------------------------------

void CcActorPlaySound::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorPlaySound;
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor that is making the sound.");
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, CueName), "CueName"), "SoundCue:Name",
                           "The name of the sound cue to be played.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, StopAtEnd), "StopAtEnd"),
                           "Boolean:bool", "Stop this sound if the cutscene is skipped or over.");
}

// Copies the authored fields only. m_actor and m_sound start empty, so a copy does not take over
// the sound its source started.
CcActorPlaySound::CcActorPlaySound(const CcActorPlaySound& other)
    : CutsceneCommandClass<CcActorPlaySound, kCC_ActorPlaySound>(other),
      ActorName(other.ActorName),
      CueName(other.CueName),
      StopAtEnd(other.StopAtEnd) {}

CcActorPlaySound::~CcActorPlaySound() {
  // Without StopAtEnd a sound still playing outlives the command. With it, a sound that has
  // already ended no longer resolves and is left alone.
  if (!started || !StopAtEnd) return;
  if (SoundInstance* sound = SoundInstance::Resolve(m_sound)) SoundInstance::Stop(sound, false);
}

void CcActorPlaySound::Start() {
  if (skipping) return;
  Entity* actor = FindActor(ActorName);
  if (actor == nullptr) return;
  m_actor.Assign(actor);
  SoundCue cue;
  cue.Name = CueName;
  // The world's type serves as the pause group; -1 stands for an actor that is in no world.
  const s32 pauseGroup = actor->GetWorld() != nullptr ? s32(actor->GetWorld()->GetWorldType()) : -1;
  // m_sound receives the handle through which Update, IsDone and the destructor find the sound.
  PlaySoundEventAt(WorldPosition(actor), cue, m_sound, pauseGroup);
}

void CcActorPlaySound::Update(f32) {
  if (skipping) return;
  SoundInstance* sound = SoundInstance::Resolve(m_sound);
  Entity* actor = m_actor.Get();
  if (sound == nullptr || actor == nullptr) return;
  SoundInstance::SetPosition(sound, WorldPosition(actor));
}

// A Start that found no actor leaves both handles empty, so the command is done at once. Otherwise
// it lasts until the sound ends or the actor goes; being done does not itself stop the sound.
bool CcActorPlaySound::IsDone() {
  return skipping || SoundInstance::Resolve(m_sound) == nullptr || m_actor.Get() == nullptr;
}

// ---- Look-at ----------------------------------------------------------------------------------------

void CcActorLookAt::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorLookAt;
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor");
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, LookAtActor), "LookAtActor"), "Actor:Name",
                           "The name of the actor to look at");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Offset), "Offset"),
                           "Vector3:vec3", "Offset from their root to focus on.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, CurrentShotOnly), "CurrentShotOnly"),
      "Boolean:bool:false", "If true, look at is disabled at the end of the shot.");
}

CcActorLookAt::CcActorLookAt(const CcActorLookAt& other)
    : CutsceneCommandClass<CcActorLookAt, kCC_ActorLookAt>(other),
      ActorName(other.ActorName),
      LookAtActor(other.LookAtActor),
      Offset(other.Offset),
      CurrentShotOnly(other.CurrentShotOnly) {}

CcActorLookAt::~CcActorLookAt() {
  if (started) Clear();
}

void CcActorLookAt::Start() {
  Entity* actor = FindActor(ActorName);
  if (actor == nullptr) return;
  // Assigned before the target and the locomotion are checked. If either is missing, m_slot stays
  // -1 and Clear merely drops the reference.
  m_actor.Assign(actor);
  Entity* target = FindActor(LookAtActor);
  CoLocomotion* locomotion = actor->GetComponent<CoLocomotion>();
  if (target == nullptr || locomotion == nullptr) return;
  // m_slot receives the request's slot, which Clear needs to release it.
  locomotion->SetLookAtRequest(m_slot, target, 1, 8, Offset);
}

void CcActorLookAt::LeaveShot() {
  if (started && CurrentShotOnly) Clear();
}

// Can run both at the end of the shot and in the destructor. The first call that finds the actor
// drops the reference, so the second returns early and the slot is given back at most once.
void CcActorLookAt::Clear() {
  Entity* actor = m_actor.Get();
  if (actor == nullptr) return;
  CoLocomotion* locomotion = actor->GetComponent<CoLocomotion>();
  if (locomotion != nullptr && m_slot >= 0) {
    locomotion->ReleaseRequest(m_slot);
    m_slot = -1;
  }
  m_actor.Release();
}

// ---- Visibility ------------------------------------------------------------------------------------

void CcActorSetVisible::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorSetVisible;
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Visible), "Visible"),
                           "Boolean:bool:true", "Whether or not the actor should be visible");
}

CcActorSetVisible::~CcActorSetVisible() {
  // Only a hide is undone; a command that showed the actor leaves it shown. No reference was kept,
  // so the actor is looked up by name again, and the helpers may be gone by now.
  if (!started || Visible) return;
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  if (helpers == nullptr) return;
  if (Entity* actor = helpers->FindActor(ActorName)) helpers->Unhide(actor);
}

void CcActorSetVisible::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* actor = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  if (actor == nullptr) return;
  if (Visible)
    helpers->Unhide(actor);
  else
    helpers->Hide(actor);
}

// ---- Fade ----------------------------------------------------------------------------------------------

void CcActorFade::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorFade;
  DescribeCommandAttribute(NameAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"),
                           "ControllingActor:Name", "The name of the actor.");
  // The last part of the type text matches the field's initialiser in the header (1.0f here, 0.0f
  // and 30 below), so a changed default has to be changed in both places.
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, StartingValue), "StartingValue"),
                           "Numeric:float:1.0f", "The starting transparancy value. 1.0 = fully visible");
  DescribeCommandAttribute(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EndingValue), "EndingValue"),
                           "Numeric:float:0.0f", "The ending transparancy value. 0 = fully invisible");
  DescribeCommandAttribute(AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, Length), "Length"),
                           "Numeric:int:30", "The number of frames to fade over");
}

CcActorFade::CcActorFade(const CcActorFade& other)
    : CutsceneCommandClass<CcActorFade, kCC_ActorFade>(other),
      ActorName(other.ActorName),
      StartingValue(other.StartingValue),
      EndingValue(other.EndingValue),
      Length(other.Length) {}

void CcActorFade::Start() {
  // A NaN or infinity would spread through the blend in Update to the mesh. The defaults are
  // written back into the fields, so Update and End both use them.
  if (!std::isfinite(StartingValue) || !std::isfinite(EndingValue)) {
    if (!std::isfinite(StartingValue)) StartingValue = 1.0f;
    if (!std::isfinite(EndingValue)) EndingValue = 0.0f;
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "CcActorFade on '%s': a non-finite opacity counts as its default",
               ActorName.Text() != nullptr ? ActorName.Text() : "");
  }
  Entity* actor = FindActor(ActorName);
  if (actor == nullptr) return;
  m_elapsed = 0.0f;
  // Length counts frames of 1/30 s whatever the real frame rate: 45 gives 1.5 s and a rate of
  // 0.667 per second. When no actor is found this is not reached, the duration stays 0 and IsDone
  // holds at once.
  m_duration = f32(Length) / 30.0f;
  // A fade of no length is done at once; End sets the end value.
  m_rate = m_duration > 0.0f ? 1.0f / m_duration : 0.0f;
  m_actor.Assign(actor);
}

void CcActorFade::Update(f32 dt) {
  // Time advances before the actor is tested, so a fade whose actor or mesh has gone still comes
  // to its end.
  m_elapsed += dt;
  Entity* actor = m_actor.Get();
  CoRenderMesh* mesh = actor != nullptr ? actor->GetComponent<CoRenderMesh>() : nullptr;
  if (mesh == nullptr) return;
  const f32 b = m_rate * m_elapsed;
  // Clamped smooth step, slow at both ends and 0.5 halfway. In a fade from 1 to 0 over 30 frames,
  // 0.25 s gives b = 0.25, c = 2.5 * 0.0625 = 0.156 and an opacity of 0.844.
  const f32 c = b <= 0.0f ? 0.0f : b >= 1.0f ? 1.0f : (3.0f - 2.0f * b) * b * b;
  mesh->SetOpacity(StartingValue + (EndingValue - StartingValue) * c);
}

void CcActorFade::End() {
  Entity* actor = m_actor.Get();
  CoRenderMesh* mesh = actor != nullptr ? actor->GetComponent<CoRenderMesh>() : nullptr;
  if (mesh != nullptr) mesh->SetOpacity(EndingValue);
}

// The calls are made for their effect and the returned records are dropped. The list also takes in
// the clip and simulation commands from the other two actor headers.
void RegisterActorPerformanceCommandTypes() {
  CcActorPlayAnim::GetStaticType();
  CcActorDisablePhysics::GetStaticType();
  CcActorDisableController::GetStaticType();
  CcActorPlaySound::GetStaticType();
  CcActorLookAt::GetStaticType();
  CcActorSetVisible::GetStaticType();
  CcActorFade::GetStaticType();
  CcActorToggleSimulation::GetStaticType();
  CcActorSetSimulationWeight::GetStaticType();
  CcActorSetSimulationData::GetStaticType();
}
