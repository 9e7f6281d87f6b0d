/*
 * Keeps a log of voice reactions: PlayReaction and PlayReactionTrigger both end in Record, which
 * appends the name to this voice's list and stamps its time in a table shared by the process. The
 * trigger call first checks this voice's mute flag and the block flag that all voices share.
 */
#include "game/mission/co_voice.h"

#include "game/mission/voice_reactions.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/rtti_type.h"
#include "object/simulation/simulation_world.h"

namespace {
bool g_voicesBlocked = false;
}

RTTIType* CoVoice::GetStaticType() {
  return StaticTypeRecord<CoVoice>(&Component::GetStaticType, &ClassFactory<CoVoice>, &CoVoice::GetAttributes,
                                   kMEMTAG_Gameplay);
}

Array<Attribute*>* CoVoice::GetAttributes() { return ClassAttributeList<CoVoice, Component>(nullptr); }

CoVoice::CoVoice() : m_played(kMEMTAG_Gameplay) { Type = GetStaticType(); }

void CoVoice::SetVoicesBlocked(bool blocked) { g_voicesBlocked = blocked; }
bool CoVoice::AreVoicesBlocked() { return g_voicesBlocked; }

void CoVoice::Record(const Name& reaction) {
  m_played.PushBack(reaction);
  Entity* owner = GetOwner();
  // A voice without an owner or a world still records, with time 0.
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  SetVoiceReactionTime(reaction, world != nullptr ? f32(world->GetSimulatedTime()) : 0.0f);
}

void CoVoice::PlayReaction(const Name& triggerType) {
  if (triggerType.IsEmpty()) return;
  Record(triggerType);
}

bool CoVoice::PlayReactionTrigger(const Name& trigger) {
  if (trigger.IsEmpty() || m_muted || g_voicesBlocked) return false;
  Record(trigger);
  return true;
}

void CoVoice::SwitchToIdle() {
  currentSequence = Name();
  // Counts each call, even when no sequence was playing.
  ++m_idleSwitches;
}

