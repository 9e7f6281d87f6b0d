// CoAppleBobbingBucket: the apple-bobbing minigame's station, an
// interaction at a bucket. While the player bobs, the station owns the
// player's place, stance, camera and costume: it seats the player at a slot
// (slot 2 of five, else slot 0), reads the pad to move between slots
// (ToLeftAnim / ToRightAnim) and to duck for the apple in front
// (GotAppleAnim, GotBadAppleAnim or GotNoAppleAnim), lifts a ducked-for
// catchable apple onto the player's "Head" joint 0.2 s later and takes it
// as caught 0.5 s after that, and shows the bobbing HUD movie with score
// and timer. The mission script runs the rules: it sets the time and the
// scores, ends its countdown, spawns apples (AddApple), hears every apple
// that leaves a slot through the listeners, decides the outcome and ends
// the interaction; the station never scores and never ends a game itself.
//
// Records: "CoAppleBobbingBucket" (parent "CoInteraction", factory, tag
// Object) with the attributes "SlotInfo", "BobbingStance", "GotAppleAnim",
// "GotBadAppleAnim", "GotNoAppleAnim", "ToLeftAnim", "ToRightAnim",
// "ExitLocName", "BobbingCamSettings"; "AppleBobbingSlotInfo" (a plain
// record with "AppleSlotPos", "AppleSlotRotOffset", "PlayerSlotPos",
// "PlayerSlotRotOffset"); the states "CoAppleBobbingBucket::Idle" and
// "::PlayerBobbing" (derived from "CoAppleBobbingBucket::BaseState");
// "BobbingStartMessage", sent to the bucket's entity when a game starts.
// RegisterAppleBobbingScriptBindings adds the eight "game" functions.
//
// Ownership: the entity owns the component; the component owns its HUD
// movie (handed to the movie manager while shown) and counted references
// to the apples in its slots; listeners are not owned and must remove
// themselves before they go. Threads: the thread that steps the worlds.
// Failures: a missing stance, camera, locomotion, inventory, skeleton,
// breadcrumb trail or HUD movie skips only the step that needs it; a
// station without slots never starts a game; a station with more slots
// than a slot index can hold refuses to interact.
#pragma once

#include "audio/sound_service.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"

class AnimResource;
class AppleBobbedListener;
class CameraSettings;
class Domain;
class FlashMovie;
class RTTIPrototype;
struct Stance;

struct AppleBobbingSlotInfo {
  static constexpr const char* kTypeName = "AppleBobbingSlotInfo";
  static Array<Attribute*>* GetAttributes();

  vec3 AppleSlotPos{0, 0, 0};
  vec3 AppleSlotRotOffset{0, 0, 0};
  vec3 PlayerSlotPos{0, 0, 0};
  vec3 PlayerSlotRotOffset{0, 0, 0};
  quat appleRotation = quat::Identity();
  EntityRef apple;
};

// The apple reference moves with its count.
template <>
struct IsRelocatable<AppleBobbingSlotInfo> : std::true_type {};

class BobbingStartMessage : public Message {
public:
  static constexpr const char* kTypeName = "BobbingStartMessage";
  static RTTIType* GetStaticType();
  BobbingStartMessage() { Type = GetStaticType(); }
};

class CoAppleBobbingBucket : public CoInteraction {
public:
  static constexpr const char* kTypeName = "CoAppleBobbingBucket";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class PlayerBobbing;

  // The most slots a slot index can address.
  static constexpr u32 kMaxSlots = 255;

  CoAppleBobbingBucket();
  ~CoAppleBobbingBucket() override;

  // Registers Idle and PlayerBobbing and switches to Idle.
  void OnAttached() override;
  // The base checks, and refused for more slots than kMaxSlots.
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  // Starts the interaction.
  void OnInteract() override;
  // Seats the player; see the header comment.
  void OnStartInteracting() override;
  // Clears the apples and restores the player; back to Idle.
  void OnStopInteracting(s32 reason) override;

  // Spawns one apple of the prototype into a random free slot; false when
  // none is free or the entity cannot be made. A floating time above 0
  // replaces the apple's own.
  bool AddApple(RTTIPrototype* prototype, Domain* domain, f32 floatingTime);
  // Takes the apple out of its slot, tells the listeners in order and
  // queues the apple for deletion; nothing for an apple in no slot.
  void RemoveApple(Entity* apple, bool caught);
  // Queues every live apple for deletion, telling nobody.
  void ClearApples();
  // Stops the timer loop and the time-running-out sounds.
  void StopTimerSounds();

  void AddListener(AppleBobbedListener* listener);
  void RemoveListener(AppleBobbedListener* listener);
  u32 GetListenerCount() const { return listeners.Count(); }

  // The world point of a slot point given in the bucket's space.
  vec3 SlotToWorld(const vec3& point);
  // The current state's class name, or null.
  const char* GetStateName() const;
  bool IsBobbing() const;
  FlashMovie* GetHudMovie() const { return hudMovie; }
  const PoolHandle& GetTimerLoopSound() const { return timerLoopSound; }
  const PoolHandle& GetEndNearSound() const { return endNearSound; }
  const Name& GetSavedZuzirez() const { return savedZuzirez; }
  s32 GetCameraProfileHandle() const { return cameraProfileHandle; }

  Array<AppleBobbingSlotInfo> SlotInfo;
  RsRef<Stance> BobbingStance;
  RsRef<AnimResource> GotAppleAnim;
  RsRef<AnimResource> GotBadAppleAnim;
  RsRef<AnimResource> GotNoAppleAnim;
  RsRef<AnimResource> ToLeftAnim;
  RsRef<AnimResource> ToRightAnim;
  Name ExitLocName;
  RsRef<CameraSettings> BobbingCamSettings;

  Array<AppleBobbedListener*> listeners;
  s32 cameraProfileHandle = -1;
  s32 currentScore = 0;
  s32 targetScore = 0;
  f32 currentTime = 0.0f;
  f32 maxTime = 0.0f;
  bool countdownEnded = false;
  bool gameCompleted = false;
  bool gameWon = false;
  bool endNearPlayed = false;
  Name savedZuzirez;
  PoolHandle timerLoopSound;
  PoolHandle endNearSound;
  FlashMovie* hudMovie = nullptr;
  u8 currentSlot = 0;

private:
  friend class PlayerBobbing;
  void SwitchTo(const char* stateClass);
  // Loads the HUD movie when there is none: added invisible on layer 0.
  void LoadHud();
  // Loads the movie when needed, shows it and sets its six variables.
  void PushHud();
  // Hides, removes and destroys the movie.
  void DestroyHud();
  // The player's world position at the current slot.
  void PlacePlayerAtSlot(Entity* player, bool face);
};

// Registers the eight apple-bobbing functions in the "game" table (once).
void RegisterAppleBobbingScriptBindings();
