// CoVividContact: the interaction of a quest giver. Talking to it plays
// one of three sets by the state of its quest (the mission named
// "<VividCode>/<VividCode>"):
//
//   the quest runs             PostStartSetName   (empty: nothing said)
//   its prerequisites are met  VividIntroSetName  (empty: the quest starts
//                                                  at once)
//   otherwise                  NoPrereqsSetName   (empty: nothing said)
//
// and starts the quest, as a child of the game mission with the contact
// as its giver, once the introduction has been spoken. Prerequisites are
// completed missions (VividCodePrerequisites) and quest accomplishments
// (AccomplishmentPrerequisites); empty lists are met. A completed quest
// refuses further talks unless bRepeatable. An optional Trigger volume
// forces the conversation when the first player walks in (while the quest
// does not run), ending any other interaction of the player first. A pail
// bash gets the talking character's reaction (talk_support.h).
//
// Record "CoVividContact" (parent CoInteraction, factory); states
// "CoVividContact::BaseState" (no factory), "CoVividContact::Idle",
// "CoVividContact::SayStuff" and "CoVividContact::PailBash".
//
// Ownership: the entity owns the component; it listens to its trigger's
// volume from its first update at which the trigger entity exists until
// it is destroyed. Threads: the thread that steps the worlds. Failures: a
// contact without a quest code, or whose quest path would not fit 255
// characters, never talks; a trigger entity without a volume is dropped;
// a conversation whose party goes away ends; nothing is reported.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/line_code.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "game/interaction/co_trigger_volume.h"
#include "object/entity/entity_ref.h"
#include "object/values/sound_cue.h"

class DialogSets;

class CoVividContact : public CoInteraction, public ITriggerVolumeListener {
public:
  static constexpr const char* kTypeName = "CoVividContact";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The longest quest path kept; a longer one would name another mission.
  static constexpr u32 kMaxQuestPath = 255;

  class BaseState;
  class Idle;
  class SayStuff;
  class PailBash;

  CoVividContact();
  ~CoVividContact() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;
  void OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                              const Array<EntityInfo>& exited) override;

  // The rules' mission tree holds the quest path.
  bool IsVividRunning() const;
  bool ArePrerequisitesMet() const;
  // Adds the quest under the game mission with this contact as giver.
  void StartVivid();
  const Name& GetQuestPath() const { return m_questPath; }

  RsRef<DialogSets> DialogResource;
  Name NoPrereqsSetName;
  Name VividIntroSetName;
  Name PostStartSetName;
  Name setToPlay;
  f32 StopSpeakingDistance = 3.0f;
  f32 cooldown = 0.0f;
  f32 cooldownLength = 0.1f;
  Name VividCode;
  LineCode VividTitleLineCode;
  LineCode VividDescriptionLineCode;
  u32 VividChapter = 0;
  bool bRepeatable = false;
  bool pailBash = false;
  SoundCue impactSound;
  Array<Name> AccomplishmentPrerequisites;
  Array<Name> VividCodePrerequisites;
  EntityRef Trigger;
  bool listening = false;

private:
  // Stops listening to the trigger's volume, when listening.
  void StopListening();

  Name m_questPath;
};
