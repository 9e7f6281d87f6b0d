/*
 * Provides two entity components: one keeps sound groups loaded while it is attached, the other
 * plays a cue at its entity's place. The emitter starts its sound in OnPeerAdded, once a transform
 * can give a position, moves it in Update and ends it in OnDetached. Volumes and splines are
 * reached through the function pointers given to SetSoundEmitterShapes. These have to be set
 * before the peers are added, because that is when a peer's type is compared with them.
 */
#include "audio/sound_components.h"

#include "audio/audio_report.h"
#include "audio/music_set.h"
#include "audio/sound_instance.h"
#include "audio/sound_properties.h"
#include "audio/sound_service.h"
#include "core/math/spline.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"

namespace {

SoundEmitterShapes& Shapes() {
  static SoundEmitterShapes shapes;
  return shapes;
}

// Attached emitters; a handful per level.
Array<CoSoundEmitter*>& Emitters() {
  static Array<CoSoundEmitter*> emitters(kMEMTAG_Sound);
  return emitters;
}

// The type function is null until the shapes are set; no peer matches then, and an emitter is
// treated as a plain point.
bool PeerIs(Component* peer, const RTTIType* (*type)()) {
  return peer != nullptr && type != nullptr && IsA(peer->GetType(), type());
}

// Groups sounds by the type of world their entity lives in. Without a world the group is -1, the
// value the music passes as well.
s32 EmitterMuteGroup(Entity* owner) {
  return owner != nullptr && owner->GetWorld() != nullptr ? s32(owner->GetWorld()->GetWorldType()) : -1;
}

}  // namespace

// --- CoSoundData ---------------------------------------------------------------

RTTIType* CoSoundData::GetStaticType() {
  return StaticTypeRecord<CoSoundData>(&Component::GetStaticType, &ClassFactory<CoSoundData>,
                                       &CoSoundData::GetAttributes, kMEMTAG_Sound);
}

Array<Attribute*>* CoSoundData::GetAttributes() {
  return ClassAttributeList<CoSoundData, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(CoSoundData, SoundGroups), "SoundGroups");
  });
}

CoSoundData::CoSoundData() : SoundGroups(kMEMTAG_Sound) { Type = GetStaticType(); }

void CoSoundData::OnAttached() {
  for (const Name& group : SoundGroups) LoadSoundGroup(group);
}

void CoSoundData::OnDetached() {
  // Pairs with the loads in OnAttached, so SoundGroups has to hold the same names at both times: a
  // name removed in between would stay loaded, and one added would be released without a load.
  for (const Name& group : SoundGroups)
    if (!group.IsEmpty()) ReleaseSoundGroup(group);
}

// --- CoSoundEmitter ------------------------------------------------------------

RTTIType* CoSoundEmitter::GetStaticType() {
  return StaticTypeRecord<CoSoundEmitter>(&Component::GetStaticType, &ClassFactory<CoSoundEmitter>,
                                          &CoSoundEmitter::GetAttributes, kMEMTAG_Sound);
}

Array<Attribute*>* CoSoundEmitter::GetAttributes() {
  return ClassAttributeList<CoSoundEmitter, Component>([](Array<Attribute*>& list) {
    using C = CoSoundEmitter;
    Described(AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(C, Sound), "Sound"),
              "The SoundCue that this emitter should play");
    Described(AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, Mute), "Mute"), "(Un)mutes the sound emitter.");
  });
}

CoSoundEmitter::CoSoundEmitter() { Type = GetStaticType(); }

// Works out where the sound should come from: the transform's position, moved towards the listener
// within a volume's box, or the point of a spline nearest the listener. The spline is tried last
// and replaces the other results when it yields a point. Without a transform the start is the
// world origin.
vec3 CoSoundEmitter::EmitterPosition() {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  vec3 p = transform != nullptr ? transform->GetWorldPosition() : vec3(0, 0, 0);
  const vec3 listener = GetAudioListener().position;
  const SoundEmitterShapes& shapes = Shapes();
  if (OnVolume && transform != nullptr && shapes.volumeBounds != nullptr) {
    const Box3 bounds = shapes.volumeBounds(transform);
    // Each axis moves towards the listener by the difference clamped to
    // the box: inside it the point is the listener.
    const auto towards = [](f32 from, f32 to, f32 low, f32 high) {
      f32 d = to - from;
      if (d < low) d = low;
      if (d > high) d = high;
      return from + d;
    };
    // The bounds are offsets from the transform's position, not world coordinates. With x at 10
    // and bounds of -2 to 2, a listener at 50 gives a difference of 40, clamped to 2, so 12; a
    // listener at 11 gives 11.
    p = vec3(towards(p.x, listener.x, bounds.min.x, bounds.max.x), towards(p.y, listener.y, bounds.min.y, bounds.max.y),
             towards(p.z, listener.z, bounds.min.z, bounds.max.z));
  }
  if (OnSpline && owner != nullptr && shapes.splineType != nullptr && shapes.splinePath != nullptr) {
    if (Component* spline = owner->GetComponentOfType(shapes.splineType()))
      if (const Spline* path = shapes.splinePath(spline)) {
        vec3 closest = p;
        // A negative result means that no point was found, and p keeps its earlier value.
        if (path->FindClosestPoint(listener, closest) >= 0) p = closest;
      }
  }
  return p;
}

void CoSoundEmitter::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (peer == nullptr) return;
  if (IsA(peer->GetType(), CoTransform::GetStaticType())) {
    // Forgets the stamp of an earlier transform, which could equal the new one's by chance and
    // keep Update from moving the sound.
    TransformStamp = 0;
    // Has to be set before the next line, where EmitterPosition reads it; otherwise the sound
    // would start at the transform's own position. The test sits inside the transform branch, so a
    // volume type counts only if it derives from CoTransform.
    OnVolume = PeerIs(peer, Shapes().volumeType);
    PlaySoundEventAt(EmitterPosition(), Sound, Handle, EmitterMuteGroup(GetOwner()), true, -1);
    if (SoundInstance* sound = SoundInstance::Resolve(Handle); sound != nullptr && Mute)
      SoundInstance::SetOwnerMuted(sound, true);
    // A second transform peer would pass here again; the search keeps one entry per emitter, so
    // that the counts stay right.
    if (Emitters().Find(this) < 0) Emitters().PushBack(this);
  } else if (PeerIs(peer, Shapes().splineType)) {
    // Peers may arrive in either order. If the spline comes first there is no sound to move yet,
    // and the flag takes effect when the transform starts it.
    OnSpline = true;
    if (SoundInstance* sound = SoundInstance::Resolve(Handle)) SoundInstance::SetPosition(sound, EmitterPosition());
  }
}

void CoSoundEmitter::Update(f32) {
  SoundInstance* sound = SoundInstance::Resolve(Handle);
  if (sound == nullptr) return;
  vec3 position;
  // A volume's or spline's point also depends on the listener, so it is worked out anew on each
  // update. A plain emitter depends on its transform alone and can go by the change stamp.
  if (!OnVolume && !OnSpline) {
    Entity* owner = GetOwner();
    CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
    if (transform == nullptr) return;
    const u64 stamp = transform->GetChangeStamp();
    if (stamp == TransformStamp) return;
    TransformStamp = stamp;
    position = transform->GetWorldPosition();
  } else {
    position = EmitterPosition();
  }
  SoundInstance::SetPosition(sound, position);
  SoundInstance::SetOwnerMuted(sound, Mute);
}

void CoSoundEmitter::OnDetached() {
  // Stops at once, with no fade: after detaching, nothing would move the sound along with its
  // entity.
  if (SoundInstance* sound = SoundInstance::Resolve(Handle)) SoundInstance::Stop(sound, true);
  Emitters().RemoveValueSwap(this);
}

// Emitters already attached keep the OnVolume and OnSpline flags found with the old shapes, while
// EmitterPosition uses the new functions from its next call.
void SetSoundEmitterShapes(const SoundEmitterShapes& shapes) { Shapes() = shapes; }

void MuteSoundEmitter(Entity* entity, bool mute) {
  CoSoundEmitter* emitter = entity != nullptr ? entity->GetComponent<CoSoundEmitter>() : nullptr;
  if (emitter != nullptr) emitter->Mute = mute;
}

u32 GetSoundEmitterCount() { return Emitters().Count(); }

// Can be lower than GetSoundEmitterCount: an emitter whose sound has ended, or did not start,
// stays listed until it is detached.
u32 GetPlayingSoundEmitterCount() {
  u32 count = 0;
  for (CoSoundEmitter* emitter : Emitters())
    if (SoundInstance::Resolve(emitter->Handle) != nullptr) ++count;
  return count;
}

// The results of these calls are dropped; they are made for what they set up, ahead of the first
// component or music record that needs it.
void RegisterAudioTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  CoSoundData::GetStaticType();
  CoSoundEmitter::GetStaticType();
  MusicState::GetAttributes();
  MusicSet::GetAttributes();
  MusicNameData::GetAttributes();
  MusicNameTable::GetAttributes();
  SoundProperties::GetAttributes();
  CoSoundData::GetAttributes();
  CoSoundEmitter::GetAttributes();
  RegisterMusicSetType();
  RegisterAudioReportTypes();
}
