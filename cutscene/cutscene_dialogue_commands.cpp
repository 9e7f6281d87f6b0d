/*
 * Cutscene commands that make an actor's voice component speak or fall silent. Attribute values
 * reach a command through its registered attribute list, and Start then resolves the actor by name
 * through CutsceneHelpers at that moment. For a single line, Preload first gets the wave into the
 * cache, Start hands the line to the voice and records the speaker, and LeaveShot uses that record
 * to cut the speech. The dialogue set command records its speaker too but does not act on a shot
 * change. Missing helpers, actors or voices end a command quietly.
 */
#include "cutscene/cutscene_dialogue_commands.h"

#include "app/type_registration.h"
#include "audio/sound_instance.h"
#include "audio/wave_cache.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/voice/co_voice.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

Entity* FindSpeakingActor(const Name& name) {
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  return helpers != nullptr ? helpers->FindActor(name) : nullptr;
}

// Accepts null, so a caller can pass the result of an actor lookup straight in and test only the
// voice.
CoVoiceBase* LineVoiceOf(Entity* entity) { return entity != nullptr ? entity->GetComponent<CoVoiceBase>() : nullptr; }

// Shared by both line commands so that their speaker attribute has the same name, hint and text.
// The offset must be that of a Name member, since the attribute reads and writes a Name there.
Attribute* AddSpeakerAttribute(Array<Attribute*>& list, s32 offset) {
  Attribute* attribute = AddReferenceAttribute<Name>(list, offset, "ActorToSpeak");
  DescribeCommandAttribute(attribute, "ControllingActor:Name", "The name of the actor speaking the line.");
  return attribute;
}

}  // namespace

// ---- CcStopAllVoices ----------------------------------------------------------------------------

void CcStopAllVoices::Start() {
  // Reset before the early return, so a Start that finds no world reports 0 and not the count of
  // an earlier run.
  stoppedCount = 0;
  CutsceneHelpers* helpers = CutsceneHelpers::Get();
  const Cutscene* play = helpers != nullptr ? helpers->GetCurrentCutscene() : nullptr;
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = play != nullptr && simulation != nullptr ? simulation->GetWorld(s32(play->worldIndex)) : nullptr;
  if (world == nullptr) return;
  Array<CoVoiceBase*> voices{kMEMTAG_Container};
  // The voices are gathered into a local list first, so the stopping loop walks that list and not
  // the world's own components.
  world->GetComponentsOfType(voices);
  for (CoVoiceBase* voice : voices) {
    voice->StopTalking(true);
    ++stoppedCount;
  }
}

// ---- CcPlayLineCode -----------------------------------------------------------------------------

void CcPlayLineCode::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayLineCode;
  // Inside this class LineCode names the member, so the type has to be written with its global
  // qualifier.
  DescribeCommandAttribute(AddReferenceAttribute<::LineCode>(list, KW_ATTRIBUTE_OFFSET(C, LineCode), "LineCode"),
                           "String:LineCode", "The name of the LineCode to be played.");
  AddSpeakerAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorToSpeak));
  DescribeCommandAttribute(
      AddReferenceAttribute<SayLinePlacementHint>(list, KW_ATTRIBUTE_OFFSET(C, PlacementHint), "PlacementHint"),
      "Enum:SayLinePlacementHint:kSLPH_NONE", "Give a hint to where the subtitle line should be shown.");
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, AttachJoint), "AttachJoint"),
                           "String:Name", "A joint to attach the subtitle to (if appropriate).");
  DescribeCommandAttribute(AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, ScreenOffset), "ScreenOffset"),
                           "Vector2:vec2:vec2(0,0)", "Screen space offset.");
}

// Clone goes through this constructor, so an attribute added to the class must be added here as
// well or clones lose its value. The speaker is left out on purpose: a clone has not spoken, and
// must not cut the original's line.
CcPlayLineCode::CcPlayLineCode(const CcPlayLineCode& other)
    : CutsceneCommandClass(other),
      LineCode(other.LineCode),
      ActorToSpeak(other.ActorToSpeak),
      PlacementHint(other.PlacementHint),
      AttachJoint(other.AttachJoint),
      ScreenOffset(other.ScreenOffset) {}

// Answers whether the line can start without waiting for its wave. With 7 s to go and no blocking
// it returns false and requests nothing; at exactly 5 s it still holds back; at 4.9 s, or at any
// time when blocking, it requests the wave and returns false until the sound has loaded.
bool CcPlayLineCode::Preload(f32 timeUntilStart, bool blocking) {
  const LineDatabase* database = LineDatabase::Get();
  const LineCodeData* entry = database != nullptr ? database->FindLine(LineCode) : nullptr;
  // With no database or no entry for the line there is no wave to wait for, so the command reports
  // ready.
  if (entry == nullptr) return true;
  if (timeUntilStart >= kWaveLeadTime && !blocking) return false;
  AcquireCachedWave(entry->GetSoundCue(), LineCode.Index);
  // A wave that failed to open counts as ready: what the voice does
  // without it is the voice's matter.
  const CachedWave* wave = FindCachedWave(LineCode.Index);
  return wave == nullptr || !IsSoundLoading(wave->sound);
}

void CcPlayLineCode::Start() {
  if (skipping) return;
  Entity* actor = FindSpeakingActor(ActorToSpeak);
  CoVoiceBase* voice = LineVoiceOf(actor);
  if (voice == nullptr) return;
  // An invalid line code is the authored way to silence an actor. No speaker is recorded, so
  // LeaveShot has nothing to cut.
  if (!LineCode.IsValid()) {
    voice->StopTalking(true);
    return;
  }
  // Whether the voice takes the line does not matter here: whatever it
  // says is cut at the shot change.
  voice->SayLine(LineCode, kSLP_Cutscene, PlacementHint, AttachJoint, ScreenOffset, false, nullptr);
  m_speaker.Assign(actor);
}

// Cuts whatever the recorded speaker is saying. The voice is looked up again from the entity
// because no component pointer is kept after Start.
void CcPlayLineCode::LeaveShot() {
  if (!started) return;
  Entity* speaker = m_speaker.Get();
  if (speaker == nullptr) return;
  if (CoVoiceBase* voice = LineVoiceOf(speaker)) voice->StopTalking(true);
  // Dropping the speaker makes a second call do nothing, so it cannot cut speech the actor begins
  // later.
  m_speaker.Release();
}

// ---- CcPlayLineFromDialogSet --------------------------------------------------------------------

void CcPlayLineFromDialogSet::OwnAttributes(Array<Attribute*>& list) {
  using C = CcPlayLineFromDialogSet;
  DescribeCommandAttribute(AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, DialogSetName), "DialogSetName"),
                           "String:Name", "The name of the dialog set to play a line from.");
  AddSpeakerAttribute(list, KW_ATTRIBUTE_OFFSET(C, ActorToSpeak));
  DescribeCommandAttribute(
      AddReferenceAttribute<RsRef<DialogSets>>(list, KW_ATTRIBUTE_OFFSET(C, DialogSet), "DialogSet"),
      "DialogSetsFilename:RsRef<DialogSets>", "The dialog set to play a line from");
}

// The speaker is not copied, as in CcPlayLineCode; every new attribute needs its own entry here.
CcPlayLineFromDialogSet::CcPlayLineFromDialogSet(const CcPlayLineFromDialogSet& other)
    : CutsceneCommandClass(other),
      DialogSetName(other.DialogSetName),
      ActorToSpeak(other.ActorToSpeak),
      DialogSet(other.DialogSet) {}

void CcPlayLineFromDialogSet::Start() {
  if (skipping) return;
  Entity* actor = FindSpeakingActor(ActorToSpeak);
  if (actor == nullptr) return;
  // Recorded before the voice is looked up, so GetSpeaker gives the actor even when it has no
  // voice. The reference is held until the destructor releases it.
  m_speaker.Assign(actor);
  if (CoVoiceBase* voice = LineVoiceOf(actor)) voice->PlayDialogSet(DialogSet, DialogSetName);
}
