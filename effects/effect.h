// Effect: the resource type of authored effects ("Effect", extension
// "Effct"), and Event, the reflected base of every event of an effect's
// timeline.
//
// An effect is a timeline of events sorted by start time. Playing one never
// changes it: the effect manager (effects/effect_manager.h) makes a running
// copy (EffectInstance), which asks every event for its running object
// (Event::CreateInstance). Text: "Effect{SortedTimeline=[...];...}";
// `Timeline` is read through a setter that deletes disabled and null
// events and sorts the rest by start time (an exchange sort, so events of
// equal start times may swap); `SortedTimeline` is the list as stored,
// written and read without sorting. A list that does not open with "["
// is reported as "expected token '[', got something else"; an element
// that is not an Event is reported and left out.
//
// Ownership: loaded effects belong to the resource system; an effect owns
// its events and deletes them with itself. Threads: the resource system's
// for loading, the game thread for playing. Failures: an allocation that
// fails leaves the slot empty (a failed load).
#pragma once

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"
#include "effects/effect_ref.h"
#include "object/reflection/rtti_object.h"

class Attribute;
class EffectInstance;
class Entity;
class EventInstance;
struct Transform;

// The bits of the event-kind mask a play passes to every event; -1 plays
// every kind.
enum EventKindBit : u32 {
  kEVK_CameraShake = 0x1,
  kEVK_Decal = 0x2,
  kEVK_Effect = 0x4,
  kEVK_Light = 0x8,
  kEVK_Mesh = 0x10,
  kEVK_Metaparticle = 0x20,
  kEVK_Particle = 0x40,
  kEVK_Post = 0x80,
  kEVK_ProjectedLight = 0x100,
  kEVK_RigidBody = 0x200,
  kEVK_Sound = 0x400,
  kEVK_Material = 0x800,
  kEVK_Time = 0x1000,
};

class Event : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Event";
  // No factory: only the kinds are made.
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  // The running object of this event for one play, or null (a normal
  // answer: the running effect skips the entry). Every kind answers null
  // when its bit of `mask` is clear.
  virtual EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                        f32 scale, s32 world, Entity* owner) = 0;

  // `Orientation` in text: Euler angles in degrees.
  Euler GetOrientation() const;
  void SetOrientation(const Euler& degrees);

  vec3 Position{0.0f, 0.0f, 0.0f};
  quat Orientation;
  bool Enabled = true;
  bool Looping = false;
  bool GoreOnly = false;
  bool NoGoreOnly = false;
  f32 StartTime = 0.0f;
};

class Effect {
public:
  static constexpr const char* kTypeName = "Effect";
  static Array<Attribute*>* GetAttributes();

  Effect() = default;
  // Deletes every event of the timeline.
  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  const Array<Event*>& GetTimeline() const { return Timeline; }
  // Deletes the current events (those also in `events` are kept), then
  // keeps the enabled, non-null ones of `events` sorted by start time.
  void SetTimeline(const Array<Event*>& events);

  Array<Event*> Timeline{kMEMTAG_Effect};
  bool AtomicSorting = false;
  bool SimTicking = false;
  f32 SortBias = 0.0f;
  f32 DurationScale = 1.0f;
};

// Registers the resource type and the event kinds; a second call does
// nothing.
void RegisterEffectType();
