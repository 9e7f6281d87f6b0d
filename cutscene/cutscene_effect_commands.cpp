/*
 * Spawns effects for a cutscene and ties their lifetime to the command that made them. Preload
 * takes hold of the effect's resources, Start calls Spawn to place the effect through the
 * cutscene's origin, and the destructor stops what still lives and deletes the clump. The pool
 * handle m_effect links these steps: Spawn passes it to PlayEffect, and later code resolves it
 * again instead of keeping an instance pointer. The two concrete commands differ in owner, in
 * attachment and in when teardown may stop the effect.
 */
#include "cutscene/cutscene_effect_commands.h"

#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "platform/d3dx_math.h"
#include "resource/clumps/clump.h"

namespace {

// The effect's resources are asked for at this loading level.
constexpr u32 kEffectPreloadLevel = 1;

}  // namespace

// The offsets are taken in this shared base but applied to objects of both derived commands. That
// relies on the single inheritance chain keeping these members at the same place in each of them.
void CutsceneEffectCommand::AddEffectAttributes(Array<Attribute*>& list) {
  using C = CutsceneEffectCommand;
  DescribeCommandAttribute(AddReferenceAttribute<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(C, Effect), "Effect"),
                           "Filename:RsRef<Effect>", "The name of the effect that will be spawned.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Orientation), "Orientation"),
                           "Vector3:vec3", "The orientation that the effect faces.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, KeepAliveAfterCutscene), "KeepAliveAfterCutscene"),
      "Boolean:bool",
      "If true, the effect will not be destroyed when the cutscene ends. It will be left in the game world.");
  DescribeCommandAttribute(AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position"),
                           "Vector3:vec3", "The position in the world that the effect is placed at.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, GoreOnly), "GoreOnly"),
                           "Boolean:bool:false", "If true, the effect will be shown only if gore is enabled.");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, NoGoreOnly), "NoGoreOnly"),
                           "Boolean:bool:false", "If true, the effect will be shown only if gore is disabled.");
  DescribeCommandAttribute(
      AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, NoProfanityOnly), "NoProfanityOnly"),
      "Boolean:bool:false", "If true, the effect will be shown only if profanity is disabled.");
}

// The handle and the clump are left out because the destructor acts on both: a copy holding them
// would stop the original's effect and delete its clump a second time.
CutsceneEffectCommand::CutsceneEffectCommand(const CutsceneEffectCommand& other)
    : CutsceneCommand(other),
      Effect(other.Effect),
      Orientation(other.Orientation),
      KeepAliveAfterCutscene(other.KeepAliveAfterCutscene),
      Position(other.Position),
      GoreOnly(other.GoreOnly),
      NoGoreOnly(other.NoGoreOnly),
      NoProfanityOnly(other.NoProfanityOnly),
      m_stopsOnlyWhenStarted(other.m_stopsOnlyWhenStarted) {}

// Three conditions must hold before the effect is stopped: it is not to be kept, the command has
// started or does not require that, and the handle still resolves. A CcCreateEffect torn down
// before its start therefore stops nothing. Keeping the effect alive does not keep the clump,
// which is deleted either way.
CutsceneEffectCommand::~CutsceneEffectCommand() {
  // A finished effect no longer resolves and is left alone.
  if (!KeepAliveAfterCutscene && (started || !m_stopsOnlyWhenStarted) && EffectInstance::Resolve(m_effect) != nullptr)
    EffectHandle::Stop(m_effect, false);
  m_effect = PoolHandle{};
  if (m_clump != nullptr) Clump::Delete(m_clump);
  m_clump = nullptr;
}

// Ignores both the time left and the blocking flag. Once a clump exists, later calls return at
// once, so its reference is raised a single time; if none could be made, the next call tries
// again. The answer is true in each case, so the timeline is not held up.
bool CutsceneEffectCommand::Preload(f32, bool) {
  if (m_clump != nullptr) return true;
  m_clump = Effect.IsValid() ? Clump::CreateFromRef(Effect.Handle()) : nullptr;
  if (m_clump != nullptr) {
    Clump::AdjustReference(+1, m_clump);
    Clump::Preload(m_clump, kEffectPreloadLevel);
  }
  return true;
}

// Converts Position and Orientation, given in degrees, from cutscene space to the world and plays
// the effect there. Without helpers the matrix is the identity, which puts the effect at the world
// origin, unrotated.
void CutsceneEffectCommand::Spawn(Entity* owner) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const quat rotation = quat::FromEulerDegrees(Euler(Orientation.x, Orientation.y, Orientation.z));
  const mat4 world = helpers != nullptr ? helpers->ToWorldMatrix(Position, rotation) : mat4::Identity();
  quat worldRotation;
  // D3DX writes four floats starting at x, so quat must keep x, y, z and w next to each other in
  // that order.
  D3DXQuaternionRotationMatrix(&worldRotation.x, world.Data());
  worldRotation = quat::Normalize(worldRotation);
  const Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  // With no current cutscene the effect goes to the game world.
  const s32 worldIndex = play != nullptr ? s32(play->worldIndex) : s32(WORLD_Game);
  // Row 3 of the matrix is its translation, the world position of the effect.
  PlayEffect(EffectManager::Get(), m_effect, Effect, world.Row3(3), 1.0f, worldRotation, worldIndex, owner, -1, 1.0f,
             true);
}

// ---- CcCreateEffect -----------------------------------------------------------------------------

void CcCreateEffect::OwnAttributes(Array<Attribute*>& list) {
  AddGroupActorPseudoAttribute(list);
  AddEffectAttributes(list);
}

// ---- CcActorCreateEffect ------------------------------------------------------------------------

void CcActorCreateEffect::OwnAttributes(Array<Attribute*>& list) {
  using C = CcActorCreateEffect;
  // The actor's name carries no description text.
  if (Attribute* actor = AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, ActorName), "ActorName"))
    actor->AppendTypeHint("ControllingActor:Name");
  DescribeCommandAttribute(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Attach), "Attach"),
                           "Boolean:bool", "If true, attach the effect to the actor's world position");
  AddEffectAttributes(list);
}

// The shared attributes are copied by the base constructor, so only this class's own two members
// are listed.
CcActorCreateEffect::CcActorCreateEffect(const CcActorCreateEffect& other)
    : CutsceneCommandClass(other), ActorName(other.ActorName), Attach(other.Attach) {}

void CcActorCreateEffect::Start() {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  Entity* actor = helpers != nullptr ? helpers->FindActor(ActorName) : nullptr;
  if (actor == nullptr) return;
  Spawn(actor);
  // Spawning may leave no live instance, so the handle is resolved and checked before attaching.
  // Attaching comes last because it needs an instance that has already been placed.
  EffectInstance* instance = EffectInstance::Resolve(m_effect);
  CoTransform* transform = actor->GetComponent<CoTransform>();
  if (instance != nullptr && Attach && transform != nullptr) EffectInstance::AttachTo(instance, transform);
}
