// The voice's states: idle, and the playback of a dialogue set line by
// line.
#include "anim/blend/blend_stack.h"
#include "anim/anim_enums.h"
#include "anim/co_skeleton.h"
#include "audio/wave_cache.h"
#include "core/random/random.h"
#include "game/mission/dialog/dialog_actions.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice_states.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/sleep_action.h"
#include "ui/localisation/line_database.h"

namespace {

// Idle and PlaySequence pass true and get a factory, while BaseState gets none because it only
// serves as their parent. All three report KW::State's attributes, so a state that gains
// attributes of its own needs a different getter here.
template <class T, class Parent>
RTTIType* VoiceStateType(bool factory) {
  return StaticTypeRecord<T>(&Parent::GetStaticType, factory ? &ClassFactory<T> : nullptr, &KW::State::GetAttributes,
                             kMEMTAG_Entity);
}

// A pause shorter than this is not worth an action.
constexpr f32 kVoiceShortestPause = 0.00001f;
// How long chatter waits after another set ended.
constexpr f32 kVoiceChatterReturnPause = 1.0f;
// The blend-out of the body animations left running when the set ends.
constexpr f32 kVoiceLeftBodyBlendOut = 0.1f;

}  // namespace

RTTIType* CoVoice::BaseState::GetStaticType() { return VoiceStateType<BaseState, KW::State>(false); }
RTTIType* CoVoice::Idle::GetStaticType() { return VoiceStateType<Idle, BaseState>(true); }
RTTIType* CoVoice::PlaySequence::GetStaticType() { return VoiceStateType<PlaySequence, BaseState>(true); }

// The cast is unchecked: these states may only run in a machine owned by a CoVoice.
CoVoice* CoVoice::BaseState::GetVoice() const { return static_cast<CoVoice*>(GetOwner()); }

CoVoice::Idle::Idle() { Type = GetStaticType(); }

// Clearing the name keeps the voice's current set empty while idle, so a set's name must be stored
// before PlaySequence is entered, not before Idle.
void CoVoice::Idle::Enter() {
  if (CoVoice* voice = GetVoice()) voice->m_currentSet = Name();
}

CoVoice::PlaySequence::PlaySequence() : m_speakers(kMEMTAG_Voice) { Type = GetStaticType(); }

CoVoice::PlaySequence::~PlaySequence() = default;

// m_set is this state's own copy of the voice's m_currentSet; Update notices a switch by comparing
// the two. Clearing m_done keeps the end of the previous set from ending the new one.
void CoVoice::PlaySequence::TakeSet(const Name& set) {
  m_set = set;
  m_done = false;
}

// Expects m_currentSet to be filled in already. A name the library lacks queues nothing here, and
// OnQueueIdle then marks the state done so that the next Update goes idle.
void CoVoice::PlaySequence::Enter() {
  CoVoice* voice = GetVoice();
  TakeSet(voice->m_currentSet);
  DialogSetState* state = voice->m_library->Find(m_set);
  if (state == nullptr) return;
  state->Reset();
  PlayNextLine(state);
}

// Tells no listener. It fades the cinematic layer only of speakers that QueueLine recorded for a
// left-running body animation, and any of them may be gone by now, hence the null checks.
void CoVoice::PlaySequence::Exit() {
  m_set = Name();
  for (u32 i = 0; i < m_speakers.Count(); ++i) {
    Entity* speaker = m_speakers[i].Get();
    CoSkeleton* skeleton = speaker != nullptr ? speaker->GetComponent<CoSkeleton>() : nullptr;
    BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
    if (BlendLayer* layer = stack != nullptr ? stack->GetLayer(kAP_Cinematic) : nullptr)
      layer->StopAll(kVoiceLeftBodyBlendOut);
  }
}

void CoVoice::PlaySequence::Update(f32 dt) {
  (void)dt;
  CoVoice* voice = GetVoice();
  if (voice->m_currentSet != m_set) {
    // Another set was started, or chatter switched: the old one is over.
    if (StateMachine* machine = GetMachine()) machine->GetRootAction().ClearQueue();
    if (DialogSetState* old = voice->m_library->Find(m_set)) old->NotifyCompleted();
    // Read again after the listeners ran, since one of them may have changed the current set.
    TakeSet(voice->m_currentSet);
    if (DialogSetState* state = voice->m_library->Find(m_set)) {
      state->Reset();
      // Chatter does not speak at once: its first line comes from OnQueueIdle, which also applies
      // the NextTime pause.
      if (m_set != voice->m_chatterSet) PlayNextLine(state);
    }
  }
  // Tested after the switch above, because TakeSet clears m_done: a set started since the state
  // was marked done plays instead of going idle.
  if (m_done) voice->EnterState(Idle::kTypeName);
}

void CoVoice::PlaySequence::PostUpdate(f32 dt) {
  (void)dt;
  if (!HasActiveAction()) OnQueueIdle();
}

// Runs once no action is active and decides what follows. An unfinished say-all sequence and the
// chatter set go on with their next line; another set is completed, then gives way to chatter or,
// with chatter stopped or unset, to Idle. A random set that is not chatter thus ends after one
// line.
void CoVoice::PlaySequence::OnQueueIdle() {
  CoVoice* voice = GetVoice();
  DialogSetState* state = voice->m_library->Find(m_set);
  if (state == nullptr) {
    m_done = true;
    return;
  }
  const bool sayingAll = state->IsSequential() && state->IsSayAll() && !state->Done;
  if (!sayingAll && m_set != voice->m_chatterSet) {
    if (voice->m_chatterStopped || voice->m_chatterSet.IsEmpty()) {
      m_done = true;
      state->NotifyCompleted();
      return;
    }
    state->NotifyCompleted();
    if (voice->m_currentSet != m_set) {
      // A listener started another set: the next update switches to it.
      m_done = true;
      return;
    }
    // Both names change together; otherwise the next Update would see a switch and clear the pause
    // and line queued below.
    voice->m_currentSet = voice->m_chatterSet;
    m_set = voice->m_chatterSet;
    state = voice->m_library->Find(m_set);
    if (state == nullptr) {
      m_done = true;
      return;
    }
    state->Reset();
    QueueAction(new SleepAction(kVoiceChatterReturnPause));
  }
  // The pause is a fresh draw, not the time left. With a range of 2 to 4 and NextTime at 13, a
  // queue that runs dry at 12 still waits 2 to 4 seconds.
  if (voice->GetWorldTime() < state->NextTime)
    QueuePause(state->GetSet()->PostLinePauseRange.min, state->GetSet()->PostLinePauseRange.max);
  PlayNextLine(state);
}

void CoVoice::PlaySequence::PlayNextLine(DialogSetState* state) {
  s32 index = -1;
  DialogLineState* lines = state->GetLines();
  const u32 count = state->GetLineCount();
  if (state->IsSequential()) {
    DialogLineState* line = state->NextSequentialLine();
    if (line == nullptr) return;
    index = s32(line - lines);
    if (state->Index != -1 && state->IsSayAll()) {
      // The line after it will be wanted soon: have its wave ready.
      for (u32 next = u32(index) + 1; next < count; ++next) {
        if (lines[next].RemainingPlays <= 0) continue;
        const LineCode code = lines[next].Line->Line;
        if (const LineCodeData* entry = LineDatabase::Get()->FindLine(code))
          if (entry->SoundCue != 0) AcquireCachedWave(LineCueTable::Get(entry->SoundCue), code.Index);
        break;
      }
    }
  } else {
    index = state->PickRandomLine(GetVoice()->GetRandom().Next());
    if (index < 0) return;
    // Index is narrowed to eight signed bits, so line indices must stay at 127 or below.
    state->Index = s8(index);
    state->SpendPlay(index);
  }
  QueueLine(state, index);
  // Queued even when QueueLine found no speaker, so a skipped line still takes its pause.
  QueuePause(state->GetSet()->PostLinePauseRange.min, state->GetSet()->PostLinePauseRange.max);
}

// Scales a 32-bit random number to a fraction: 2147483648 gives 0.5, so a range of 1 to 3 yields
// 2. Rounding to f32 lets the largest numbers reach the maximum itself.
f32 CoVoice::PlaySequence::DrawFromRange(f32 minimum, f32 maximum) {
  const u32 r = GetVoice()->GetRandom().Next();
  return minimum + (maximum - minimum) * (f32(r) * (1.0f / 4294967296.0f));
}

void CoVoice::PlaySequence::QueuePause(f32 minimum, f32 maximum) {
  const f32 seconds = DrawFromRange(minimum, maximum);
  if (seconds > kVoiceShortestPause) QueueAction(new SleepAction(seconds));
}

void CoVoice::PlaySequence::QueueLine(DialogSetState* state, s32 lineIndex) {
  CoVoice* voice = GetVoice();
  Entity* owner = voice->GetOwner();
  const DialogSet* set = state->GetSet();
  const DialogLine* line = state->GetLines()[lineIndex].Line;
  // Set before the speaker is looked up, so it also holds for a line nobody can say. This draw is
  // separate from the pause that PlayNextLine queues.
  state->NextTime = voice->GetWorldTime() + DrawFromRange(set->PostLinePauseRange.min, set->PostLinePauseRange.max);

  Entity* speaker = owner;
  if (!line->OwnerProtoName.IsEmpty() && !owner->IsOfPrototype(line->OwnerProtoName)) {
    // Someone else says it: the first voice of the game world made from
    // that prototype.
    speaker = nullptr;
    SimulationManager* manager = SimulationManager::Get();
    SimWorld* game = manager != nullptr ? manager->GetWorld(0) : nullptr;
    if (game != nullptr) {
      Array<Component*> voices(kMEMTAG_Voice);
      game->GetComponentsOfType(CoVoice::GetStaticType(), voices);
      for (u32 i = 0; i < voices.Count(); ++i) {
        Entity* candidate = voices[i]->GetOwner();
        if (candidate != nullptr && !candidate->IsDeleteQueued() && candidate->IsOfPrototype(line->OwnerProtoName)) {
          speaker = candidate;
          break;
        }
      }
    }
    if (speaker == nullptr) return;
  }
  CoVoice* speakerVoice = speaker->GetComponent<CoVoice>();
  if (speakerVoice == nullptr) return;

  // A negative PreLinePause selects the set's range. Zero means no pause: the draw is at most
  // kVoiceShortestPause, which QueuePause drops.
  if (line->PreLinePause >= 0.0f)
    QueuePause(line->PreLinePause, line->PreLinePause + kVoiceShortestPause);
  else
    QueuePause(set->PreLinePauseRange.min, set->PreLinePauseRange.max);

  const bool generic = !line->FaceAnim.IsValid();
  // The generic animation comes from the speaker's voice, which need not be the one playing the
  // set.
  const RsRef<AnimResource> face = generic ? speakerVoice->GetGenericLipsyncAnim() : line->FaceAnim;
  // Remembered once per speaker, so that Exit can fade the body animation this line leaves
  // running.
  if (line->BodyAnim.IsValid() && line->LeaveBodyAnim) {
    bool known = false;
    for (u32 i = 0; i < m_speakers.Count() && !known; ++i) known = m_speakers[i].Get() == speaker;
    if (!known) {
      EntityRef ref;
      ref.Assign(speaker);
      m_speakers.PushBack(ref);
    }
  }
  const bool localOnly = set->GetLocalSpeakerOnly();
  const s32 priority = state->GetPriority();
  Action* say;
  if (line->Line.IsValid())
    say = new SayLineAction(speaker, line->Line, priority, Name(), kSLPH_NONE, vec2(0.0f, 0.0f), !set->GetFinishLine(),
                            line->TransitionBodyAnim, line->BodyAnim, face, generic, localOnly, line->LeaveBodyAnim,
                            line->FaceAnimPriority_, line->BodyAnimPriority_);
  else
    say = new SayLineAction(speaker, line->SoundCueName, priority, Name(), kSLPH_NONE, vec2(0.0f, 0.0f), line->TransitionBodyAnim,
                            line->BodyAnim, face, generic, localOnly, line->LeaveBodyAnim, line->FaceAnimPriority_,
                            line->BodyAnimPriority_);
  QueueAction(say);
}
