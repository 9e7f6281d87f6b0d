// What the talking character (CoTalking) and the quest giver
// (CoVividContact) share: the voice checks that refuse a conversation, the
// silencing of both parties when one starts, the pail-bash flag read from
// the player's controller, and the pail-bash reaction (the player's swing,
// the character's flinch, a rumble, a "DT_PailBash" line and an impact
// sound), which both run in a state of their own.
//
// Threads: the thread that steps the worlds. Failures: missing pieces (no
// voice, stance, animation, controller) skip their step; nothing is
// reported.
#pragma once

#include "core/types.h"
#include "object/values/sound_cue.h"

class CoInteraction;
class Entity;
class RTTIType;
namespace KW {
class State;
}

namespace talk {

// Seconds after an interaction began during which no new one starts.
constexpr f32 kCooldownLength = 0.1f;
// The pause before the first set when the camera frames the talk.
constexpr f32 kFramingPause = 0.3f;

// Both parties have a voice and neither is saying an important line.
bool VoicesAllowTalk(Entity* interactor, Entity* character);
// Both voices stop talking, their sounds stopped.
void SilenceVoices(Entity* character, Entity* interactor);
// The interactor's game player controller's pail-bash flag; false for an
// interactor without one.
bool InteractorPailBash(Entity* interactor);
// Whether the current state of the component's machine is of that class
// or derives from it.
bool InStateOf(const CoInteraction& interaction, const RTTIType* type);
// The interaction's character (owner) or interactor has gone, or is being
// deleted: a running conversation cannot go on.
bool PartyGone(CoInteraction& interaction);
// Ends a conversation whose party has gone: the machine enters `idleState`
// and the interaction stops; when the interactor has already gone the
// component's own ending still runs, so nothing waits for a stop that
// would otherwise never come.
void EndBrokenInteraction(CoInteraction& interaction, const char* idleState);

// The pail-bash reaction of a character, run by its PailBash state.
struct PailBashReaction {
  static constexpr f32 kHitDelay = 0.2f;

  // Timer, hit and finished reset; the player's swing (its stance's first
  // ranged attack) is queued on its controller's current state at
  // kAP_Cinematic.
  void Enter(CoInteraction& interaction);
  // The hit once the timer runs out (flinch, rumble, reaction line,
  // impact sound); the player released once its swing has ended.
  void Update(CoInteraction& interaction, KW::State& state, f32 dt, const SoundCue& impactSound);
  // The state's queue has run dry: true once the reaction is over (the
  // caller then enters its idle state and stops the interaction).
  bool QueueIdle(CoInteraction& interaction, KW::State& state);

  f32 timer = kHitDelay;
  bool hit = false;
  bool finished = false;
};

}  // namespace talk
