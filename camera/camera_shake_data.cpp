/*
 * Describes the shake and rumble records to reflection, spreads a shake over the active cameras
 * and passes rumbles on to an installed callback. A broadcast drops a shake without positive
 * strength, gathers the controllers afresh and hands each the same data, with or without a
 * position. The fades and the playing belong to the controllers. Rumbles take a separate path
 * through the one piece of shared state, the callback pointer, which has to be set before a rumble
 * can be felt.
 */
#include "camera/camera_shake_data.h"

#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace {

// Null until SetRumbleStarter is called, and tested at each rumble, so the callback may be
// installed or removed at any point between rumbles.
RumbleStarter g_rumbleStarter = nullptr;

// T is the field's type and C the record that holds it. Both are spelled out at each call, since
// neither can be deduced from the arguments.
template <class T, class C>
void Described(Array<Attribute*>& list, s32 offset, const char* name, const char* description) {
  AddReferenceAttribute<T>(list, offset, name)->SetDescription(description);
}

// The active cameras' controllers; room for eight before the list grows.
void ActiveControllers(Array<CoCameraController*>& out) {
  CameraManager* manager = CameraManager::Get();
  if (manager == nullptr) return;
  Array<Entity*> cameras{kMEMTAG_Container};
  cameras.Reserve(8);
  manager->CollectActiveCameras(cameras);
  // A camera entity without a controller component is skipped, so the result may be shorter than
  // the camera list. The pointers are borrowed and are used at once by the callers, not stored.
  for (Entity* camera : cameras)
    if (CoCameraController* controller = camera->GetComponent<CoCameraController>()) out.PushBack(controller);
}

}  // namespace

// The names are the keys that data uses for these fields, so renaming one here cuts it off from
// data saved under the old name.
Array<Attribute*>* RumbleData::GetAttributes() {
  return ClassAttributeList<RumbleData>([](Array<Attribute*>& list) {
    using R = RumbleData;
    Described<f32, R>(list, KW_ATTRIBUTE_OFFSET(R, Duration), "Duration", "How long does the rumble last?");
    Described<f32, R>(list, KW_ATTRIBUTE_OFFSET(R, LowFrequencyStrength), "LowFrequencyStrength",
                      "Strength of the burly shake. (0-1)");
    Described<f32, R>(list, KW_ATTRIBUTE_OFFSET(R, HighFrequencyStrength), "HighFrequencyStrength",
                      "Strength of the buzzy shake. (0-1)");
    Described<f32, R>(list, KW_ATTRIBUTE_OFFSET(R, Priority), "Priority",
                      "Determines if the rumble is more important than an active rumble and thus replaces it");
  });
}

Array<Attribute*>* CameraShakeData::GetAttributes() {
  return ClassAttributeList<CameraShakeData>([](Array<Attribute*>& list) {
    using S = CameraShakeData;
    Described<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Strength), "Strength", "Scales both movement and rotation");
    Described<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Frequency), "Frequency", "Number of shakes per second");
    Described<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, Duration), "Duration",
                      "The time the camera shake lasts includeing fade in and fade out");
    Described<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, FadeInTime), "FadeInTime",
                      "How long it takes for the camera shake to fade into full strength. Included in Duration");
    Described<f32, S>(list, KW_ATTRIBUTE_OFFSET(S, FadeOutTime), "FadeOutTime",
                      "How long it takes for the camera shake to go from full strength to no strength. Included "
                      "in Duration");
    Described<Range<f32>, S>(list, KW_ATTRIBUTE_OFFSET(S, InnerOuterRange), "InnerOuterRange",
                             "Full strength and no strength distances. Strength, duration and rumble are lerped at "
                             "distances between these values.");
    Described<vec3, S>(list, KW_ATTRIBUTE_OFFSET(S, Movement), "Movement",
                       "Maximum movement of the camera in decimeters.");
    Described<vec3, S>(list, KW_ATTRIBUTE_OFFSET(S, Rotation), "Rotation", "Maximum rotation of the camera (eulers).");
    Described<RumbleData, S>(list, KW_ATTRIBUTE_OFFSET(S, ControllerRumble), "ControllerRumble",
                             "RumbleData describing any gamepad rumble associated with the camera shake..");
  });
}

void SetRumbleStarter(RumbleStarter starter) { g_rumbleStarter = starter; }

void RumbleData::Play(const RumbleData& rumble, Entity* entity) {
  // Written as a negated comparison so that a NaN duration is refused too; a plain test for <= 0
  // would let it through.
  if (entity == nullptr || !(rumble.Duration > 0.0f)) return;
  // One motor is enough: strengths 0 and 0.3 go on to the callback, 0 and 0 do not. Values above 1
  // are not clamped here.
  if (!(rumble.LowFrequencyStrength > 0.0f) && !(rumble.HighFrequencyStrength > 0.0f)) return;
  if (g_rumbleStarter != nullptr)
    g_rumbleStarter(entity, rumble.LowFrequencyStrength, rumble.HighFrequencyStrength, rumble.Duration,
                    rumble.Priority);
}

void RumbleData::Play(f32 duration, f32 lowFrequency, f32 highFrequency, f32 priority, Entity* entity) {
  // Going through a record keeps the checks in one place, the other overload.
  RumbleData rumble;
  rumble.Duration = duration;
  rumble.LowFrequencyStrength = lowFrequency;
  rumble.HighFrequencyStrength = highFrequency;
  rumble.Priority = priority;
  Play(rumble, entity);
}

void ShakeAllCameras(const vec3& position, const CameraShakeData& shake) {
  // Tested before the cameras are gathered, so a record left at its default strength of -1 costs
  // nothing. NaN is refused as well.
  if (!(shake.Strength > 0.0f)) return;
  Array<CoCameraController*> controllers{kMEMTAG_Container};
  ActiveControllers(controllers);
  for (CoCameraController* controller : controllers) controller->StartShakeAt(shake, position);
}

void ShakeAllCamerasUniform(const CameraShakeData& shake) {
  if (!(shake.Strength > 0.0f)) return;
  Array<CoCameraController*> controllers{kMEMTAG_Container};
  ActiveControllers(controllers);
  // No position is passed, so InnerOuterRange has no distance to be measured against.
  for (CoCameraController* controller : controllers) controller->StartShake(shake);
}
