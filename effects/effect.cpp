/*
 * Defines the effect resource: how a timeline of owned events is read from text or compiled data,
 * filtered, sorted and registered. A timeline arrives either through SetTimeline, which drops and
 * sorts events, or straight into the member as SortedTimeline, which does neither. Both paths
 * delete the events they replace, because the Effect owns what its timeline points to.
 * RegisterEffectType ties the parts together and has to run before the resource system can find
 * the type through its descriptor.
 */
#include "effects/effect.h"

#include "core/text/data_stream.h"
#include "effects/events/camera_shake_event.h"
#include "effects/events/effect_event.h"
#include "effects/events/light_event.h"
#include "effects/events/mesh_event.h"
#include "effects/events/projected_light_event.h"
#include "effects/events/rigid_body_event.h"
#include "effects/events/particle_event.h"
#include "effects/events/sound_event.h"
#include "effects/post_event.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "resource/types/rs_object_manager.h"


// The timeline's own value kind: a list must open with "[" (reported the
// way compiled lists report it), and the events a list already holds would
// be lost to the reread, so they go first.
template <>
struct ValueKind<Array<Event*>> : ArrayValueKind<Event*> {
  // The count is reset after the deletes so that the reread starts from an empty list and no freed
  // pointer stays reachable.
  static void DeleteAll(Array<Event*>& value) {
    for (u32 i = value.Count(); i-- > 0;) delete value[i];
    value.SetCount(0);
  }
  // The bracket is tested before anything is deleted, so a malformed value leaves the events
  // already held in place.
  static void Read(InputDataStream& stream, Array<Event*>& value) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      stream.SkipValue();
      return;
    }
    DeleteAll(value);
    ArrayValueKind<Event*>::Read(stream, value);
  }
  // There is no bracket test here: the old events go at once, and they stay gone even when the
  // base Apply returns false.
  static bool Apply(Array<Event*>& value, CompiledReader& reader) {
    DeleteAll(value);
    return ArrayValueKind<Event*>::Apply(value, reader);
  }
};

namespace {

RsObjectManager<Effect> g_effectRsManager;

RsTypeDescriptor g_effectTypeDescriptor{"Effect",   "Effct", "Effect", static_cast<u32>(sizeof(Effect)), kRSC_Render, 0, 0,
                                    kRSK_Text, &g_effectRsManager};

void EventTable(Array<Attribute*>& list) {
  using E = Event;
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(E, Position), "Position");
  // Goes through accessors because the member is a quaternion while the text holds degrees.
  AddAttribute(list, new (kMEMTAG_Attribute)
                         AccessorAttribute<Euler, E>("Orientation", &E::GetOrientation, &E::SetOrientation));
  if (Attribute* enabled = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, Enabled), "Enabled")) {
    // Agrees with the member's initial value; change the two together.
    enabled->Default = Any::From<bool>(true);
    enabled->Flags |= kATTR_OmitDefault;
  }
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, Looping), "Looping");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, GoreOnly), "GoreOnly");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(E, NoGoreOnly), "NoGoreOnly");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(E, StartTime), "StartTime");
}

void EffectAttributeTable(Array<Attribute*>& list) {
  using C = Effect;
  // Read through the setter (which drops and sorts), never written: the
  // saved form is SortedTimeline.
  if (Attribute* timeline = AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<Event*>, C>(
                                                   "Timeline", &C::GetTimeline, &C::SetTimeline)))
    timeline->Flags = (timeline->Flags | kATTR_Accessor) & ~u32(kATTR_Saved);
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, AtomicSorting), "AtomicSorting");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SimTicking), "SimTicking");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SortBias), "SortBias");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DurationScale), "DurationScale");
  // Bound to the member itself, so a loaded list keeps its stored order. That order matters:
  // EffectInstance::Update stops starting events at the first waiting one that is not due, so with
  // start times 5 and 1 the second event would wait until time 5.
  AddReferenceAttribute<Array<Event*>>(list, KW_ATTRIBUTE_OFFSET(C, Timeline), "SortedTimeline");
}

}  // namespace

RTTIType* Event::GetStaticType() {
  // The null argument stands where a factory would go: CreateInstance is pure virtual, so an Event
  // itself cannot be made.
  return StaticTypeRecord<Event>(&RTTIObject::GetStaticType, nullptr, &Event::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* Event::GetAttributes() { return ClassAttributeList<Event, RTTIObject>(&EventTable); }

Euler Event::GetOrientation() const { return quat::ToEulerDegrees(Orientation); }

// Several sets of Euler angles describe one rotation, so the angles read back may differ from
// those set here.
void Event::SetOrientation(const Euler& degrees) { Orientation = quat::FromEulerDegrees(degrees); }

Effect::~Effect() {
  for (u32 i = Timeline.Count(); i-- > 0;) delete Timeline[i];
  Timeline.Free();
}

void Effect::SetTimeline(const Array<Event*>& events) {
  // The incoming list may share events with the current one (a list read
  // back from this effect): those are kept, not deleted under it.
  for (Event* old : Timeline) {
    bool kept = false;
    for (const Event* incoming : events) kept = kept || incoming == old;
    if (!kept) delete old;
  }
  // Forgets the pointers without deleting: events kept by the loop above come back from the
  // incoming list below.
  Timeline.SetCount(0);
  for (Event* event : events) {
    if (event == nullptr) continue;
    // The effect has taken over the incoming events, so a disabled one is freed here and the
    // caller must not use its pointer afterwards.
    if (!event->Enabled) {
      delete event;
      continue;
    }
    Timeline.PushBack(event);
  }
  // An exchange sort: equal start times are never swapped directly, so
  // the order of equal events is the one this procedure gives.
  const u32 count = Timeline.Count();
  // Swapping with a later, smaller entry can still reorder equal ones: start times 2 (a), 2 (b), 1
  // become 1, 2 (b), 2 (a), because a changes places with the last entry.
  for (u32 i = 0; i < count; ++i)
    for (u32 j = i + 1; j < count; ++j)
      if (Timeline[j]->StartTime < Timeline[i]->StartTime) {
        Event* swap = Timeline[i];
        Timeline[i] = Timeline[j];
        Timeline[j] = swap;
      }
}

Array<Attribute*>* Effect::GetAttributes() { return ClassAttributeList<Effect>(&EffectAttributeTable); }

void RegisterEffectType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work. The event types come first below, so their records exist by the time the
  // descriptor makes effects loadable.
  registered = true;
  Event::GetStaticType();
  CameraShakeEvent::GetStaticType();
  EffectEvent::GetStaticType();
  SoundEvent::GetStaticType();
  CameraShakeEventInstance::GetStaticType();
  EffectEventInstance::GetStaticType();
  SoundEventInstance::GetStaticType();
  LightEvent::GetStaticType();
  MeshEvent::GetStaticType();
  ProjectedLightEvent::GetStaticType();
  RigidBodyEvent::GetStaticType();
  LightEventInstance::GetStaticType();
  MeshEventInstance::GetStaticType();
  ProjectedLightEventInstance::GetStaticType();
  RigidBodyEventInstance::GetStaticType();
  RegisterRigidBodyEventDataType();
  RegisterParticleEventKinds();
  RegisterViewEventKinds();
  Effect::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_effectTypeDescriptor, &Effect::GetAttributes, &WriteRecordResourceText<Effect>,
                                  &ReadRecordResourceText<Effect>);
}
