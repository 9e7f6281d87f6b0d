/*
 * Gives an entity its voice: it plays single lines with sound, talk bubble and completion
 * listeners, and picks which dialog set runs. SayLine and PlayVoiceLine create the one VoiceLine a
 * voice holds, Update follows it through FollowLine, and FinishLine ends it and tells the
 * listeners. Sets come in through PlayDialogSet, SayDialogType or StartChatter, which choose
 * m_currentSet and enter the PlaySequence state. Priorities settle conflicts in both layers.
 * ActiveVoiceLines and LiveVoices are shared by all voices, so a line or voice must leave its list
 * before it is deleted.
 */
#include "game/mission/voice/co_voice.h"

#include <cstring>

#include "audio/audio_system.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "core/math/quat.h"
#include "cutscene/cutscene_manager.h"
#include "game/mission/completion_listeners.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice_states.h"
#include "game/mission/voice/voice_line.h"
#include "game/player/co_controller_player.h"
#include "game/session/game_rules.h"
#include "game/session/team.h"
#include "game/session/wisp_rules.h"
#include "anim/resource/anim_resource.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/handles/rs_handle.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "ui/localisation/line_database.h"
#include "ui/lv_hud.h"

// While true, SayDialogType refuses to start anything. PlayDialogSet and direct lines do not test
// it.
bool NonScriptedDialogPaused = false;
// When false, TalkBubbleAllowed still lets through bubbles with a button and cutscene bubbles.
bool AmbientTalkBubblesEnabled = true;

// ---- VoiceLine -----------------------------------------------------------------------------

VoiceLine::VoiceLine() : listeners(kMEMTAG_Voice) {}

void VoiceLine::AddCompletedListener(VoiceLineCompletedListener* listener) { listeners.PushBack(listener); }

// The last listener moves into the gap, so order is not kept: removing A from A, B, C leaves C, B.
// One entry goes per call; a listener added twice has to be removed twice.
void VoiceLine::RemoveCompletedListener(VoiceLineCompletedListener* listener) {
  for (u32 i = 0; i < listeners.Count(); ++i)
    if (listeners[i] == listener) {
      listeners[i] = listeners[listeners.Count() - 1];
      listeners.PopBack();
      return;
    }
}

// Being noexcept, this operator may return null, and the new expression then skips the constructor
// and yields null. PlayVoiceLine's test after "new VoiceLine" depends on that.
void* VoiceLine::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Voice); }
void VoiceLine::operator delete(void* block) noexcept { MemDelete(block); }

Array<VoiceLine*>& ActiveVoiceLines() {
  static Array<VoiceLine*> lines(kMEMTAG_Voice);
  return lines;
}

namespace {

// Every voice alive, for the cool-downs a new game clears.
Array<CoVoice*>& LiveVoices() {
  static Array<CoVoice*> voices(kMEMTAG_Voice);
  return voices;
}

void RemoveActiveVoiceLine(VoiceLine* line) {
  Array<VoiceLine*>& lines = ActiveVoiceLines();
  for (u32 i = 0; i < lines.Count(); ++i)
    if (lines[i] == line) {
      // PlayVoiceLine takes the first match in this list as the oldest line, so entries must keep
      // their order here, unlike in RemoveCompletedListener.
      lines.RemoveAt(i);
      return;
    }
}

Entity* VoiceLocalPlayerEntity() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
}

bool SpeakerHeadPosition(Entity* speaker, vec3& head) {
  CoTransform* transform = speaker != nullptr ? speaker->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return false;
  // The offset is turned with the entity, so it follows a tilted speaker. With no rotation, a
  // speaker at (2, 0, 5) gets the head position (2, 1.5, 5).
  head = transform->GetWorldPosition() + quat::Rotate(transform->GetWorldRotation(), vec3(0.0f, 1.5f, 0.0f));
  return true;
}

s32 SpeakerWorldIndex(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : 0;
}

// Starts a line's sound for the speaker: false when it cannot be heard at
// all (the cue names no sound, or a 3D speaker is out of earshot); true
// without a sound when only the local player may hear it and the speaker
// is someone else.
bool StartLineSound(Entity* speaker, SoundCue& cue, LineCode line, bool localSpeakerOnly, PoolHandle& out) {
  // Cleared first so that a caller never resolves an old handle after a start that played nothing.
  out = PoolHandle{};
  if (!SoundCue::Resolve(cue)) return false;
  // Separates "may sound here" from "can be heard": an inaudible line still returns true below, so
  // it is timed like any other.
  const bool audible = !localSpeakerOnly || (speaker != nullptr && speaker == VoiceLocalPlayerEntity());
  const SoundProperties* found = FindSoundProperties(cue.Name);
  // Copied, with defaults for an unknown sound, so that the tests below need no null checks.
  const SoundProperties properties = found != nullptr ? *found : SoundProperties{};
  const s32 world = SpeakerWorldIndex(speaker);
  if (properties.Is3D) {
    // A head-relative sound is placed at the origin of the listener's own space, so the distance
    // test does not apply to it.
    if (properties.HeadRelative) {
      if (audible) PlaySoundEventAt(vec3(0, 0, 0), cue, out, world, false, line.Index);
      return true;
    }
    vec3 head;
    if (!SpeakerHeadPosition(speaker, head)) return false;
    if (GetSessionHooks().GetNumHumanPlayers() == 0) return false;
    const vec3 offset = GetAudioListener().position - head;
    const f32 radius = properties.CutoffRadius;
    // Compares squares and so needs no root. With a radius of 20, an offset of (12, 0, 16) gives
    // 400 against 400 and is still heard; anything farther is refused.
    if (offset.x * offset.x + offset.y * offset.y + offset.z * offset.z > radius * radius) return false;
    if (audible) PlaySoundEventAt(head, cue, out, world, false, line.Index);
    return true;
  }
  if (audible) PlaySoundEvent(cue, out, world, false, line.Index);
  return true;
}

bool IsNameListed(const Array<Name>& names, const Name& name) {
  for (u32 i = 0; i < names.Count(); ++i)
    if (names[i] == name) return true;
  return false;
}

}  // namespace

// ---- Type records --------------------------------------------------------------------------

RTTIType* CoVoiceBase::GetStaticType() {
  return StaticTypeRecord<CoVoiceBase>(&Component::GetStaticType, nullptr, &CoVoiceBase::GetAttributes,
                                       kMEMTAG_Gameplay);
}

Array<Attribute*>* CoVoiceBase::GetAttributes() { return ClassAttributeList<CoVoiceBase, Component>(nullptr); }

RTTIType* CoVoice::GetStaticType() {
  return StaticTypeRecord<CoVoice>(&CoVoiceBase::GetStaticType, &ClassFactory<CoVoice>, &CoVoice::GetAttributes,
                                   kMEMTAG_Gameplay);
}

Array<Attribute*>* CoVoice::GetAttributes() {
  return ClassAttributeList<CoVoice, CoVoiceBase>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<DialogReactionSets>>(list, KW_ATTRIBUTE_OFFSET(CoVoice, ReactionsResource),
                                                     "ReactionsResource")
        ->SetDescription("Dialog reaction set");
    AddReferenceAttribute<Array<RsRef<DialogReactionSets>>>(list, KW_ATTRIBUTE_OFFSET(CoVoice, PickAReactionsResource),
                                                            "PickAReactionsResource")
        ->SetDescription("Pick from one of these reaction sets at random");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(CoVoice, AllowDelayedReactionLoad),
                                "AllowDelayedReactionLoad")
        ->SetDescription(
            "If set to false will always load in SayUhs right away, use if you want to pre-cache lines");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoVoice, DefaultSet), "DefaultSet")
        ->SetDescription("Default dialog set (for chattering)");
    AddReferenceAttribute<RsRef<DialogSets>>(list, KW_ATTRIBUTE_OFFSET(CoVoice, DefaultSetResource),
                                             "DefaultSetResource");
    // This attribute has no field behind it; its value comes from calling HasActiveVoiceLine.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<bool, CoVoice>(
                           "HasActiveVoiceLine", &CoVoice::HasActiveVoiceLine));
    AddReferenceAttribute<RsRef<AnimResource>>(list, KW_ATTRIBUTE_OFFSET(CoVoice, GenericLipsyncAnim),
                                               "GenericLipsyncAnim")
        ->SetDescription("Default lipflap anim.");
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(CoVoice, DisabledDialogTypes),
                                       "DisabledDialogTypes")
        ->SetDescription("All the DT_ that should be disabled for this CoVoice");
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(CoVoice, TextBubbleSound), "TextBubbleSound");
  });
}

// ---- Life cycle ----------------------------------------------------------------------------

CoVoice::CoVoice()
    : PickAReactionsResource(kMEMTAG_Voice), DisabledDialogTypes(kMEMTAG_Voice), m_library(new DialogSetLibrary) {
  Type = GetStaticType();
  TextBubbleSound.Name = Name::Intern("SFX/UI/Text/FriendlyB", kNAME_Static);
  // Paired with the removal in the destructor. ResetVoiceReactionTimes dereferences every entry in
  // this list.
  LiveVoices().PushBack(this);
}

CoVoice::~CoVoice() {
  // A line still held is dropped without telling its listeners.
  if (m_activeLine != nullptr) {
    // The shared list must drop the line before the delete, because other voices walk that list in
    // PlayVoiceLine and read its lines.
    RemoveActiveVoiceLine(m_activeLine);
    delete m_activeLine;
    m_activeLine = nullptr;
  }
  delete m_library;
  Array<CoVoice*>& voices = LiveVoices();
  for (u32 i = 0; i < voices.Count(); ++i)
    if (voices[i] == this) {
      voices.RemoveAt(i);
      break;
    }
}

// Without an owner or a world the time is 0, so a set whose NextTime lies above 0 counts as still
// cooling down.
f32 CoVoice::GetWorldTime() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  return world != nullptr ? f32(world->GetSimulatedTime()) : 0.0f;
}

void CoVoice::EnterState(const char* stateClass) {
  if (StateMachine* machine = GetStateMachine()) machine->SetState(Name::Intern(stateClass, kNAME_Static));
}

bool CoVoice::IsPlayingSequence() const {
  const StateMachine* machine = GetStateMachine();
  const KW::State* state = machine != nullptr ? machine->GetCurrentState() : nullptr;
  // Compares for the exact type, so a state derived from PlaySequence would not count.
  return state != nullptr && state->GetType() == PlaySequence::GetStaticType();
}

Name CoVoice::GetPlayingSet() const {
  const StateMachine* machine = GetStateMachine();
  // The cast below rests on this test, which also covers a missing machine or state.
  if (!IsPlayingSequence()) return Name();
  return static_cast<const PlaySequence*>(machine->GetCurrentState())->GetSet();
}

void CoVoice::OnAttached() {
  // Both states are added before any of the paths below enters one by name.
  AddStateOnce<Idle>();
  AddStateOnce<PlaySequence>();
  RsRef<DialogReactionSets> reactions = ReactionsResource;
  if (!reactions.IsValid() && PickAReactionsResource.Count() > 0)
    reactions = PickAReactionsResource[GetRandom().Next() % PickAReactionsResource.Count()];
  m_library->SetReactions(reactions);
  if (!AllowDelayedReactionLoad) m_library->InitReactions();
  // Chatter starts only if the default set can be loaded, and StartChatter then enters
  // PlaySequence; otherwise the voice begins in Idle. LoadSetByName also initialises the
  // reactions, even where AllowDelayedReactionLoad had put that off.
  if (!DefaultSet.IsEmpty() && DefaultSetResource.IsValid() &&
      LoadSetByName(DefaultSetResource, DefaultSet) != nullptr) {
    m_chatterSet = DefaultSet;
    StartChatter();
    return;
  }
  EnterState(Idle::kTypeName);
}

void CoVoice::EnterIdle() { EnterState(Idle::kTypeName); }

// Unlike the destructor, detaching tells the listeners that the line is over, so those waiting on
// it are not left hanging.
void CoVoice::OnDetached() { FinishLine(true); }

void CoVoice::HandleMessage(Message* message) {
  if (message != nullptr && IsA(message->GetType(), KilledMessage::GetStaticType())) StopChatter();
}

void CoVoice::Update(f32 dt) {
  // The line is followed first, so when it ends in this update the pending chatter set can take
  // over in the same one.
  FollowLine(dt);
  ApplyPendingChatter();
}

void CoVoice::ResetVoiceReactionTimes() {
  Array<CoVoice*>& voices = LiveVoices();
  for (u32 i = 0; i < voices.Count(); ++i) voices[i]->m_library->ResetNextTimes();
}

// ---- Lines ---------------------------------------------------------------------------------

bool CoVoice::SayLine(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& bubbleName,
                      const vec2& bubbleOffset, bool localSpeakerOnly, bool* silent) {
  if (!line.IsValid()) return false;
  if (CutsceneRunning && priority < kSLP_Cutscene) return false;
  if (m_activeLine != nullptr) {
    // An equal priority does not protect the running line: the newer one cuts it off, and its
    // listeners are told.
    if (m_activeLine->priority > priority) return false;
    FinishLine(true);
  }
  const LineCodeData* entry = LineDatabase::Get()->FindLine(line);
  if (entry == nullptr) return false;
  SoundCue cue = entry->GetSoundCue();
  const bool said = PlayVoiceLine(cue, line, priority, entry->GetGain(), localSpeakerOnly, silent);
  // Cutscene lines get their bubble here, even when said through plain SayLine. SayLineWithBubble
  // leaves that priority out so that the bubble is not shown twice.
  if (said && priority == kSLP_Cutscene) ShowTalkBubble(line, false, priority, hint, bubbleName, bubbleOffset);
  return said;
}

bool CoVoice::SayLineWithBubble(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& bubbleName,
                                const vec2& bubbleOffset, bool showButton, bool localSpeakerOnly, bool* silent) {
  if (!SayLine(line, priority, hint, bubbleName, bubbleOffset, localSpeakerOnly, silent)) return false;
  if (priority != kSLP_Cutscene) ShowTalkBubble(line, showButton, priority, hint, bubbleName, bubbleOffset);
  return true;
}

bool CoVoice::PlayVoiceLine(const SoundCue& cue, LineCode line, s32 priority, f32 volume, bool localSpeakerOnly,
                            bool* silent) {
  // A bare cue without a valid line code is not held back by a running cutscene.
  if (CutsceneRunning && line.IsValid() && priority < kSLP_Cutscene) return false;
  // SayLine has made the same test, but this method may be called directly, and a listener told by
  // SayLine's FinishLine may have started another line meanwhile.
  if (m_activeLine != nullptr) {
    if (m_activeLine->priority > priority) return false;
    FinishLine(true);
  }
  Entity* owner = GetOwner();
  SoundCue played = cue;
  PoolHandle sound;
  const bool started = StartLineSound(owner, played, line, localSpeakerOnly, sound);
  // Silent means the sound could not be heard at all. A line kept quiet because it is for the
  // local speaker only counts as started, so it reports false here.
  if (silent != nullptr) *silent = !started;
  SoundInstance* instance = SoundInstance::Resolve(sound);
  if (started && instance != nullptr && instance->HasHandle()) {
    SoundInstance::SetVolume(instance, volume);
  } else if (started && instance == nullptr &&
             (priority == kSLP_ScriptHigh || priority == kSLP_Cutscene || priority == kSLP_DamageHigh)) {
    // Free a voice of the sound system: the oldest lesser line that still
    // sounds goes quiet (it keeps running its time).
    Array<VoiceLine*>& lines = ActiveVoiceLines();
    for (u32 i = 0; i < lines.Count(); ++i) {
      // kSLP_DamageHigh may take a voice only from kSLP_DamageLow lines. The other two priorities
      // take it from any line ranked below them.
      const bool lesser =
          priority == kSLP_DamageHigh ? lines[i]->priority == kSLP_DamageLow : lines[i]->priority < priority;
      if (lesser && SoundInstance::Resolve(lines[i]->sound) != nullptr) {
        SoundInstance::Stop(SoundInstance::Resolve(lines[i]->sound), true);
        break;
      }
    }
  }
  f32 length = SoundCue::GetDuration(played, line.Index);
  // A length that is negative or above 90 seconds is not believed and becomes 0, which leaves just
  // the 0.1 margin. So 2.4 seconds gives a duration of 2.5, while 120 gives 0.1.
  if (length < 0.0f || length > 90.0f) length = 0.0f;
  VoiceLine* record = new VoiceLine;
  if (record == nullptr) return true;
  record->line = line;
  record->cue = played;
  record->sound = sound;
  record->priority = priority;
  record->duration = length + 0.1f;
  record->remaining = record->duration;
  record->volume = volume;
  record->speaker.Assign(owner);
  record->localSpeakerOnly = localSpeakerOnly;
  // FollowLine reads these two flags: a silent line is never retried, and one that is playing
  // needs no retry.
  record->silent = !started;
  record->playing = instance != nullptr;
  m_activeLine = record;
  ActiveVoiceLines().PushBack(record);
  return true;
}

void CoVoice::FollowLine(f32 dt) {
  VoiceLine* line = m_activeLine;
  if (line == nullptr) return;
  SoundInstance* instance = SoundInstance::Resolve(line->sound);
  const SoundProperties* properties = FindSoundProperties(line->cue.Name);
  // A head-relative sound keeps the place it was given; moving it to the speaker's head would
  // shift it away from the listener.
  if (instance != nullptr && (properties == nullptr || !properties->HeadRelative)) {
    vec3 head;
    if (SpeakerHeadPosition(GetOwner(), head)) SoundInstance::SetPosition(instance, head);
  }
  // Elapsed time is duration minus remaining. With a duration of 2.5, a remaining time of 2.4
  // means 0.1 has passed and the start is tried again; at 2.2 it is 0.3 and too late. Lines meant
  // for the local speaker only come through here too, but StartLineSound starts nothing for other
  // speakers.
  if (!line->playing && !line->silent && instance == nullptr && line->duration - line->remaining < 0.2f) {
    // The sound system had no voice for it when it started: try again
    // while the line has hardly begun.
    StartLineSound(GetOwner(), line->cue, line->line, line->localSpeakerOnly, line->sound);
    if (SoundInstance* retried = SoundInstance::Resolve(line->sound)) {
      SoundInstance::SetVolume(retried, line->volume);
      line->playing = true;
    }
  }
  line->remaining -= dt;
  // Both must be over, the time and the sound, so a sound longer than its estimated duration is
  // not cut. A line without a sound ends on time alone.
  if (line->remaining <= 0.0f && SoundInstance::Resolve(line->sound) == nullptr) FinishLine(false);
}

// Ends the current line, if there is one, and tells its listeners. Called with true when something
// cuts the line short, and with false when it ran out by itself.
void CoVoice::FinishLine(bool stopSound) {
  VoiceLine* line = m_activeLine;
  if (line == nullptr) return;
  if (stopSound) SoundInstance::Stop(SoundInstance::Resolve(line->sound), true);
  RemoveActiveVoiceLine(line);
  // The listeners may start a new line: the record goes before they hear.
  constexpr u32 kInline = 8;
  // The first eight listeners are copied to the stack and the rest go to the array: of ten,
  // indices 8 and 9 land in more[0] and more[1].
  VoiceLineCompletedListener* inlineListeners[kInline];
  Array<VoiceLineCompletedListener*> more(kMEMTAG_Voice);
  const u32 count = line->listeners.Count();
  for (u32 i = 0; i < count; ++i) {
    if (i < kInline)
      inlineListeners[i] = line->listeners[i];
    else
      more.PushBack(line->listeners[i]);
  }
  // Copied out because the callbacks need both after the record has been deleted.
  const LineCode code = line->line;
  const SoundCue cue = line->cue;
  delete line;
  // Cleared before the callbacks, so a listener that calls SayLine finds the voice free and does
  // not finish a deleted line.
  m_activeLine = nullptr;
  Entity* owner = GetOwner();
  for (u32 i = 0; i < count; ++i) {
    VoiceLineCompletedListener* listener = i < kInline ? inlineListeners[i] : more[i - kInline];
    listener->OnVoiceLineCompleted(code, &cue, owner);
  }
}

void CoVoice::ShowTalkBubble(LineCode line, bool showButton, s32 priority, SayLinePlacementHint hint,
                             const Name& bubbleName, const vec2& bubbleOffset) {
  const LineCodeData* entry = LineDatabase::Get()->FindLine(line);
  Entity* player = VoiceLocalPlayerEntity();
  // The bubble belongs to the local player's screen, so without that player there is nowhere to
  // show it.
  if (entry == nullptr || player == nullptr) return;
  CoControllerPlayer* controller = player->GetComponent<CoControllerPlayer>();
  if (controller == nullptr) return;
  PoolHandle bubbleSound;
  PlaySoundEvent(TextBubbleSound, bubbleSound);

  WispRules* rules = GetCurrentWispRules();
  // With no WispRules the player is taken to be Vessa, which decides how SpeakerDisplayName
  // resolves the sibling.
  const bool vessa = rules == nullptr || rules->PlayerIsVessa;
  const char* shown =
      SpeakerDisplayName(entry->GetCharacter() != nullptr ? entry->GetCharacter() : "", vessa);
  // The name is chosen first and then looked up for its localised form. If there is no such entry
  // or text, the unlocalised name stays.
  const LineCode localised = LineDatabase::Get()->FindCharacterName(shown);
  if (localised.IsValid()) {
    if (const char* text = LineCode::GetText(localised)) shown = text;
  }
  if (!TalkBubbleAllowed(showButton, priority)) return;
  // A HUD of another class gives null here, and no bubble is shown.
  LVHUD* hud = dynamic_cast<LVHUD*>(controller->GetHUD());
  if (hud == nullptr) return;
  const char* text = entry->GetText();
  hud->SetTalkBubble(text != nullptr ? text : "", shown, GetOwner(), showButton, hint, bubbleName, bubbleOffset);
}

// Matches parts of the name, testing "Sibling" first. If the player is Vessa, "Sibling" becomes
// "Corrum" and "Vessa" stays; otherwise "Sibling" becomes "Vessa" and "Vessa" becomes "Corrum".
// Other names are returned as the same pointer that came in, so the result lives no longer than
// the argument.
const char* CoVoice::SpeakerDisplayName(const char* characterName, bool playerIsVessa) {
  if (characterName == nullptr) return "";
  if (std::strstr(characterName, "Sibling") != nullptr) return playerIsVessa ? "Corrum" : "Vessa";
  if (std::strstr(characterName, "Vessa") != nullptr && !playerIsVessa) return "Corrum";
  return characterName;
}

bool CoVoice::TalkBubbleAllowed(bool showButton, s32 priority) {
  return AmbientTalkBubblesEnabled || showButton || priority == kSLP_Cutscene;
}

void CoVoice::StopTalking(bool stopSound) {
  FinishLine(stopSound);
  if (LVHUD* hud = GetLocalPlayerHUD())
    if (hud->ShowsTalkBubbleFor(GetOwner()))
      hud->SetTalkBubble(nullptr, nullptr, GetOwner(), true, kSLPH_NONE, Name(), vec2(0.0f, 0.0f));
  EnterState(Idle::kTypeName);
}

bool CoVoice::IsSayingImportantLine() const {
  // A running set that is not chatter is judged by the set's own priority, which also covers the
  // pauses between its lines. Chatter, or no set, falls back to the line being said. Only
  // priorities above kSLP_DamageHigh count as important.
  if (!m_currentSet.IsEmpty() && m_currentSet != m_chatterSet)
    if (DialogSetState* state = m_library->Find(m_currentSet)) return state->GetPriority() > kSLP_DamageHigh;
  return m_activeLine != nullptr && m_activeLine->priority > kSLP_DamageHigh;
}

void CoVoice::CheerTeam(s32 team) {
  GameRules* rules = GetCurrentRules();
  Team* members = rules != nullptr ? rules->GetTeam(team) : nullptr;
  if (members == nullptr) return;
  static const Name cheer = Name::Intern("DT_Cheer", kNAME_Static);
  const Array<Entity*>& list = members->GetMembers();
  for (u32 i = 0; i < list.Count(); ++i)
    if (CoVoice* voice = list[i] != nullptr ? list[i]->GetComponent<CoVoice>() : nullptr) voice->SayDialogType(cheer);
}

// ---- Sets ----------------------------------------------------------------------------------

bool CoVoice::TryPlaySet(DialogSetState* state, const Name& name, bool reaction) {
  (void)name;
  if (state == nullptr) return false;
  DialogSetState* current = m_currentSet.IsEmpty() ? nullptr : m_library->Find(m_currentSet);
  // A set already running is not restarted. When no set is current, current is null, and state has
  // been found non-null above.
  if (state == current) return false;
  const s32 priority = state->GetPriority();
  if (current != nullptr && priority < current->GetPriority()) return false;
  // With no set running, a line said directly defends itself with its own priority.
  if (current == nullptr && m_activeLine != nullptr && priority < m_activeLine->priority) return false;
  // At equal priority the new set may replace the old one, but not in the middle of a line if the
  // old set wants its lines finished or the newcomer is just a reaction.
  if (current != nullptr && current->GetPriority() == priority && m_activeLine != nullptr &&
      (current->GetSet()->GetFinishLine() || reaction))
    return false;
  // NextTime is a world time: a set with NextTime 12 is refused at 10 and allowed from 12 on.
  // ResetVoiceReactionTimes is there to reset these times.
  if (GetWorldTime() < state->NextTime) return false;
  // m_currentSet is set before the state is entered, and StartChatter keeps the same order.
  m_currentSet = state->GetName();
  EnterState(PlaySequence::kTypeName);
  return true;
}

DialogSetState* CoVoice::LoadSetByName(const RsRef<DialogSets>& resource, const Name& setName) {
  if (!resource.IsValid()) return nullptr;
  DialogSets* sets = resource.Get();
  const DialogSet* set = sets != nullptr ? sets->Sets.Find(setName) : nullptr;
  if (set == nullptr) return nullptr;
  // Loading a set ends the delay allowed by AllowDelayedReactionLoad, since the reactions are
  // initialised before the set is added.
  if (!m_library->IsInitialised()) m_library->InitReactions();
  return m_library->AddSetState(resource.Handle(), set, setName);
}

DialogSetState* CoVoice::FindOrLoadSet(const RsRef<DialogSets>& resource, const Name& setName) {
  // The library is searched by name alone. A set already held under that name is used whatever
  // resource was passed in; the resource matters only when the name is not found.
  DialogSetState* state = m_library->Find(setName);
  return state != nullptr ? state : LoadSetByName(resource, setName);
}

bool CoVoice::PlayDialogSet(const RsRef<DialogSets>& resource, const Name& setName) {
  return TryPlaySet(FindOrLoadSet(resource, setName), setName, false);
}

bool CoVoice::SayDialogType(const Name& type) {
  // Applies to reactions alone. Sets started through PlayDialogSet pass neither the disabled list
  // nor the pause flag.
  if (IsNameListed(DisabledDialogTypes, type) || NonScriptedDialogPaused) return false;
  const Name setName = m_library->GetSetForDialogType(type);
  if (setName.IsEmpty()) return false;
  return TryPlaySet(m_library->Find(setName), type, true);
}

// Goes around TryPlaySet, so neither priority nor cool-down is checked here. The chatter set must
// already be in the library, otherwise nothing happens.
void CoVoice::StartChatter() {
  if (m_chatterSet.IsEmpty() || m_library->Find(m_chatterSet) == nullptr) return;
  m_currentSet = m_chatterSet;
  m_chatterStopped = false;
  EnterState(PlaySequence::kTypeName);
}

void CoVoice::StopChatter() {
  m_chatterStopped = true;
  // A set other than the chatter is left running; only the stopped flag changes then.
  if (!m_chatterSet.IsEmpty() && m_currentSet == m_chatterSet) EnterState(Idle::kTypeName);
}

// The change is put off only while a chatter line is being said and its set wants lines finished.
// In every other case it takes effect at once.
void CoVoice::SetChatterSet(const Name& setName) {
  if (!m_currentSet.IsEmpty() && m_currentSet == m_chatterSet && m_activeLine != nullptr) {
    DialogSetState* chatter = m_library->Find(m_chatterSet);
    if (chatter != nullptr && chatter->GetSet()->GetFinishLine()) {
      m_pendingChatterSet = setName;
      return;
    }
  }
  m_chatterSet = setName;
}

void CoVoice::ApplyPendingChatter() {
  if (m_pendingChatterSet.IsEmpty()) return;
  // Waits for the current line if chatter or no set is running. Another set does not hold the
  // change back, because it is not affected by it.
  if ((m_currentSet.IsEmpty() || m_currentSet == m_chatterSet) && m_activeLine != nullptr) return;
  // With A current and as chatter and B pending, both become B once the line ends. With C current,
  // C stays and only the chatter becomes B. The test must come before m_chatterSet changes, or it
  // would compare with the new name.
  if (!m_currentSet.IsEmpty() && m_currentSet == m_chatterSet) m_currentSet = m_pendingChatterSet;
  m_chatterSet = m_pendingChatterSet;
  m_pendingChatterSet = Name();
}

// The listener hangs on the set's state in the library, so a set that is not loaded yet takes no
// listener and the call does nothing.
void CoVoice::AddSetCompletedListener(const Name& setName, DialogSetCompletedListener* listener) {
  if (DialogSetState* state = m_library->Find(setName)) state->AddCompletedListener(listener);
}

void CoVoice::RemoveSetCompletedListener(const Name& setName, DialogSetCompletedListener* listener) {
  if (DialogSetState* state = m_library->Find(setName)) state->RemoveCompletedListener(listener);
}
