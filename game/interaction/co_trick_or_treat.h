// CoTrickOrTreat: the interaction of a trick-or-treat door. The player in
// costume (and every live companion in costume, when bPerformOutfitCheck
// is set) uses the door: she is aligned in 0.2 s to a fixed spot in front
// of it, facing it, and one of the door's cutscenes, picked with the global
// generator, plays at the door with the door's supporting characters bound
// in as actors, the door's own type hidden and cutscene mode forced. When
// the cutscene ends the frame being built is dropped, the interaction
// stops and, on the next update, the door's entity hears
// DoneTrickOrTreatMessage while the screen fades in from black. The door
// gives nothing itself: the cutscene and the mission scripts do.
//
// A door refuses hits, and every request once its entity name is one of
// the running game's quest accomplishments, or while it has no cutscene to
// play. A failed costume check ends the interaction at once: no message,
// no sound, no framing.
//
// Records: "CoTrickOrTreat" (parent "CoInteraction", factory) with the
// attributes "TrickOrTreatCutscenes", "SupportingActors" and
// "bPerformOutfitCheck"; "SupportingActorData" (a plain record); the
// states "CoTrickOrTreat::BaseState", "CoTrickOrTreat::Idle",
// "CoTrickOrTreat::PlayCutscene"; "DoneTrickOrTreatMessage".
//
// Ownership: the entity owns the component; the cutscene manager owns the
// cutscene and holds the component as a listener until it ends, the
// component is detached or it is destroyed; a door detached during a visit
// ends the visit (no message) and releases the player. Threads: the thread that steps
// the worlds. Failures: none reported; a cutscene that cannot be made ends
// the visit as if it had played.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/co_interaction.h"
#include "object/entity/message.h"

struct Cutscene;

// One character of the world that a door's cutscene addresses by actor
// name: the first live rendered entity of the prototype (or of a prototype
// derived from it) is bound under SupportingActorName.
struct SupportingActorData {
  static constexpr const char* kTypeName = "SupportingActorData";
  static Array<Attribute*>* GetAttributes();

  Name SupportingActorName;
  Name SupportingActorPrototype;
  // Carried with the data; nothing here depends on it.
  bool SpawnIfNotFoundForCutscene = false;
};

template <>
struct IsRelocatable<SupportingActorData> : std::true_type {};

class DoneTrickOrTreatMessage : public Message {
public:
  static constexpr const char* kTypeName = "DoneTrickOrTreatMessage";
  static RTTIType* GetStaticType();
  DoneTrickOrTreatMessage() { Type = GetStaticType(); }
};

class CoTrickOrTreat : public CoInteraction, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CoTrickOrTreat";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Idle;
  class PlayCutscene;

  // Where the player stands for the visit, in the door's own frame.
  static constexpr vec3 kApproachOffset{0.729f, 0.0f, 0.511f};

  CoTrickOrTreat();
  ~CoTrickOrTreat() override;
  CoTrickOrTreat(const CoTrickOrTreat&) = delete;
  CoTrickOrTreat& operator=(const CoTrickOrTreat&) = delete;

  void OnAttached() override;
  void OnDetached() override;
  // Sends the done message of a finished visit and fades the screen in.
  void Update(f32 dt) override;
  bool CanInteract(Entity* who, f32 distanceSquared, bool pailBash) override;
  // The costume check; the interaction starts only when it passes.
  void OnInteract() override;
  void OnStartInteracting() override;
  void OnStopInteracting(s32 reason) override;
  void OnCutsceneDone() override;

  // Whether `who` (the interactor) and the party may trick-or-treat.
  bool PassesOutfitCheck(Entity* who) const;
  CutsceneRef* GetCurrentCutscene() const { return m_cutscene; }
  bool IsDonePending() const { return m_donePending; }
  // The current state's class name, or the empty name.
  Name GetStateName() const;

  Array<RsRef<Cutscene>> TrickOrTreatCutscenes{kMEMTAG_Gameplay};
  Array<SupportingActorData> SupportingActors{kMEMTAG_Gameplay};
  bool bPerformOutfitCheck = true;

private:
  void DropListener();

  bool m_donePending = false;
};

// Registers the door's records (once).
void RegisterTrickOrTreatTypes();
