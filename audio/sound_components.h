// The sound components of world entities.
//
// CoSoundData keeps the sound groups it names loaded while it is attached:
// one reference per name on attach (a name listed twice takes two), one
// released per non-empty name on detach.
//
// CoSoundEmitter plays its cue as a persistent sound, from the moment its
// entity gets a transform, in the mute group of the entity's world: at the
// transform's position, or, when the transform is a trigger volume, at the
// point of the volume's box nearest the listener (the listener itself when
// inside), or, when the entity has a spline path, at the path's point
// nearest the listener. Each tick passes the position and the mute flag to
// the sound; a plain emitter only when its transform's change stamp moved.
// Detaching stops the sound at once.
//
// Trigger volumes and spline paths belong to world interaction, above
// audio: it installs SoundEmitterShapes at start-up. Without them an
// emitter follows its transform only.
//
// Ownership: the entity owns the components; a sound stays the pool's.
// Threads: the thread that steps the worlds (the main thread).
// Failures: none reported; an unknown cue plays nothing.
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/values/sound_cue.h"

class Entity;
class Spline;

class CoSoundData : public Component {
public:
  static constexpr const char* kTypeName = "CoSoundData";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSoundData();

  void OnAttached() override;
  void OnDetached() override;

  Array<Name> SoundGroups;
};

class CoSoundEmitter : public Component {
public:
  static constexpr const char* kTypeName = "CoSoundEmitter";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSoundEmitter();

  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerAdded(Component* peer) override;

  // Where the sound belongs now (see the file comment).
  vec3 EmitterPosition();

  SoundCue Sound;
  PoolHandle Handle;
  bool Mute = false;
  bool OnVolume = false;
  bool OnSpline = false;
  u64 TransformStamp = 0;
};

// What an emitter asks of the shapes world interaction owns.
struct SoundEmitterShapes {
  const RTTIType* (*volumeType)() = nullptr;  // the trigger volume class
  const RTTIType* (*splineType)() = nullptr;  // the spline path class
  // The box of a trigger volume's shape, relative to its entity.
  Box3 (*volumeBounds)(Component* volume) = nullptr;
  // The path of a spline component.
  const Spline* (*splinePath)(Component* spline) = nullptr;
};
void SetSoundEmitterShapes(const SoundEmitterShapes& shapes);

// The script's MuteEmitter: sets the mute flag of the entity's emitter
// (nothing without one); the sound hears of it at the emitter's next update
// that passes it on.
void MuteSoundEmitter(Entity* entity, bool mute);
// Attached emitters that have started their sound (their entity got a
// transform), and those of them whose sound is live (for the exit report).
u32 GetSoundEmitterCount();
u32 GetPlayingSoundEmitterCount();

// The component types and the audio attribute lists and resource types;
// a second call does nothing.
void RegisterAudioTypes();
