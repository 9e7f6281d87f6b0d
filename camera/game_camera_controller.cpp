/*
 * Moves the game camera around a followed target in spherical coordinates (radius, azimuth,
 * altitude). Stick input goes through HandleGamepad and ApplyStickInput into the solver's rates;
 * the current state then calls ChaseUpdate or HoverUpdate, which advance the targets, solve the
 * three coordinates, correct the eye for collision, floor and hints, and hand it to PlaceCamera.
 * Settings come from profile slots, of which the highest active one is normally current. Each step
 * starts from m_solver and the trackers, so whatever moves the camera at once has to go through
 * PlaceCamera to keep them in agreement.
 */
#include "camera/game_camera_controller.h"

#include <cmath>

#include "app/input/virtual_gamepad.h"
#include "camera/co_camera.h"
#include "camera/game_camera_collision.h"
#include "camera/linear_cast_shape.h"
#include "core/math/quat.h"
#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute_table.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"

// The named-settings table as an attribute value: its own text form, and
// compiled as one table in the value list.
template <>
struct ValueKind<NamedCameraSettings> {
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const NamedCameraSettings& value) {
    NamedCameraSettings::Write(stream, value);
  }
  static void Read(InputDataStream& stream, NamedCameraSettings& value) { NamedCameraSettings::Read(stream, value); }
  // The whole table travels as one value in the list; the byte array stays unused.
  static bool Compile(Array<Any>& values, Array<u8>&, InputDataStream& stream) {
    NamedCameraSettings table;
    NamedCameraSettings::Read(stream, table);
    values.PushBack(Any::From<NamedCameraSettings>(table));
    return true;
  }
  static bool Apply(NamedCameraSettings& value, CompiledReader& reader) {
    const Any* compiled = reader.TakeValue();
    const NamedCameraSettings* table = compiled != nullptr ? compiled->GetExact<NamedCameraSettings>() : nullptr;
    // A missing value or one of another type fails and leaves the old table untouched.
    if (table == nullptr) return false;
    value = *table;
    return true;
  }
  // Answers false even for a table and itself, so no table is ever taken as unchanged.
  static bool Equal(const NamedCameraSettings&, const NamedCameraSettings&) { return false; }
};

namespace {

constexpr f32 kMaxUpdate = 1.0f;
constexpr f32 kMaxStep = 0.1f;
constexpr f32 kSameEye = 0.005f;
constexpr f32 kClosestEye = 0.25f;
constexpr f32 kAboveFloor = 0.75f;
constexpr f32 kSameFieldOfView = 1e-5f;
constexpr f32 kProfileBlendTime = 1.0f;

const Name& StateName(const char* name) {
  // Interned once per name; the three state names are all there are.
  static const Name chase = Name::Intern(CoGameCameraController::State_Chase::kTypeName, kNAME_Static);
  static const Name hover = Name::Intern(CoGameCameraController::State_Hover::kTypeName, kNAME_Static);
  // Compares pointers, not text: callers have to pass the kTypeName constant itself, and anything
  // else yields the chase name.
  return name == CoGameCameraController::State_Hover::kTypeName ? hover : chase;
}

bool AllWithin(const vec3& a, const vec3& b, f32 tolerance) {
  // Tests each axis on its own, so the tolerance is a box and not a distance.
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

// x^n by repeated squaring; a negative n gives 1 / x^|n|.
f32 IntegerPower(f32 x, s32 n) {
  // Widened to 64 bits first, because the smallest s32 has no positive counterpart in 32 bits.
  u32 e = n < 0 ? u32(-(s64(n))) : u32(n);
  f32 result = 1.0f;
  f32 base = x;
  // Each bit of the exponent decides whether the current square counts: for n = 5 (binary 101), x
  // and x^4 are multiplied in and x^2 is left out.
  while (e != 0) {
    if (e & 1u) result *= base;
    base *= base;
    e >>= 1;
  }
  return n < 0 ? 1.0f / result : result;
}

// Zero counts as positive.
f32 Sign(f32 c) { return c < 0.0f ? -1.0f : 1.0f; }

// The zoom is 1 / tan of half the angle: 90 degrees give 1, 45 degrees give 2.41.
f32 ZoomOf(f32 degrees) { return 1.0f / std::tan(degrees * (Math::kDegToRad * 0.5f)); }

}  // namespace

// --- type records ----------------------------------------------------------------

RTTIType* CoGameCameraController::GetStaticType() {
  return StaticTypeRecord<CoGameCameraController>(&CoCameraController::GetStaticType,
                                                  &ClassFactory<CoGameCameraController>,
                                                  &CoGameCameraController::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* CoGameCameraController::GetAttributes() {
  return ClassAttributeList<CoGameCameraController, CoCameraController>([](Array<Attribute*>& list) {
    using C = CoGameCameraController;
    AddReferenceAttribute<NamedCameraSettings>(list, KW_ATTRIBUTE_OFFSET(C, namedSettings), "NamedCameraSettings");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, StoppingFactor), "StoppingFactor");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SoftLockFactor), "SoftLockFactor");
    Described(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraHintAzimuthSpeed), "CameraHintAzimuthSpeed"),
              "The speed of the immediate ideals during a camera hing along the azimuth");
    Described(
        AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraHintAltitudeSpeed), "CameraHintAltitudeSpeed"),
        "The speed of the immediate ideals during a camera hing along the altitude");
    Described(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraHintAzimuthTolerance),
                                         "CameraHintAzimuthTolerance"),
              "Azimuth tolerance in degrees for when the camera hint considers itself on target");
    Described(AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraHintAltitudeTolerance),
                                         "CameraHintAltitudeTolerance"),
              "Altitude tolerance in degrees for when the camera hint considers itself on target");
    Described(
        AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, CameraHintTargetSpringK), "CameraHintTargetSpringK"),
        "Spring K for the secondary target data during a camera hint. A higher number will make the camer hint "
        "move faster");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, InputHoldTime), "InputHoldTime");
  });
}

RTTIType* CoGameCameraController::BaseState::GetStaticType() {
  // The null factory means that no BaseState can be created through its record; it serves as the
  // base of the two real states.
  return StaticTypeRecord<BaseState>(&KW::State::GetStaticType, nullptr, &BaseState::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoGameCameraController::BaseState::GetAttributes() { return KW::State::GetAttributes(); }

RTTIType* CoGameCameraController::State_Chase::GetStaticType() {
  return StaticTypeRecord<State_Chase>(&BaseState::GetStaticType, &ClassFactory<State_Chase>,
                                       &State_Chase::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoGameCameraController::State_Chase::GetAttributes() { return KW::State::GetAttributes(); }

RTTIType* CoGameCameraController::State_Hover::GetStaticType() {
  return StaticTypeRecord<State_Hover>(&State_Chase::GetStaticType, &ClassFactory<State_Hover>,
                                       &State_Hover::GetAttributes, kMEMTAG_Entity);
}
Array<Attribute*>* CoGameCameraController::State_Hover::GetAttributes() { return KW::State::GetAttributes(); }

// --- states --------------------------------------------------------------------------

void CoGameCameraController::State_Chase::Exit() {
  // Ends manual control of both angles, so that it does not carry over into the next state.
  if (CoGameCameraController* controller = Controller()) {
    controller->m_solver.azimuthManual = false;
    controller->m_solver.altitudeManual = false;
  }
}

void CoGameCameraController::State_Chase::Update(f32 dt) {
  if (CoGameCameraController* controller = Controller()) controller->ChaseUpdate(dt);
}

void CoGameCameraController::State_Hover::Update(f32 dt) {
  if (CoGameCameraController* controller = Controller()) controller->HoverUpdate(dt);
}

// --- life ------------------------------------------------------------------------------

CoGameCameraController::CoGameCameraController() {
  Type = GetStaticType();
  fieldOfViewBlend.mode = 2;
  fieldOfViewBlend.duration = 1.0f;
  // The solver holds its own copies. These are the defaults; values set later are copied again in
  // OnAttached (stopping factor) and in ChaseUpdate (hold time).
  m_solver.InputHoldTime = InputHoldTime;
  m_solver.stoppingFactor = StoppingFactor;
}

CoGameCameraController::~CoGameCameraController() { delete m_sweep; }

void CoGameCameraController::OnAttached() {
  CoCameraController::OnAttached();
  m_solver.stoppingFactor = StoppingFactor;
  Entity* owner = GetOwner();
  m_trackers[kTARGET_Primary].owner.Assign(owner);
  m_trackers[kTARGET_Secondary].owner.Assign(owner);
  const Name& chase = StateName(State_Chase::kTypeName);
  const Name& hover = StateName(State_Hover::kTypeName);
  // States are added only where missing, so attaching a second time makes no duplicates. The first
  // AddState has to leave a state machine behind, as the next lines use it.
  if (GetStateMachine() == nullptr || GetStateMachine()->FindState(chase) == nullptr) AddState(new State_Chase);
  if (GetStateMachine()->FindState(hover) == nullptr) AddState(new State_Hover);
  GetStateMachine()->SetState(chase);
  // A new attachment may be in another world, so the sweep is made again for that world's physics.
  delete m_sweep;
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  m_sweep = CreateCameraSweep(world != nullptr ? world->GetPhysicsWorld() : nullptr);
  m_solver.azimuthRate = 0.0f;
  m_solver.altitudeRate = 0.0f;
}

void CoGameCameraController::OnDetached() {
  delete m_sweep;
  // Nulled so that the destructor does not delete it a second time; GameCameraCollide answers
  // false without a sweep.
  m_sweep = nullptr;
  CoCameraController::OnDetached();
}

void CoGameCameraController::Update(f32 dt) {
  CoCameraController::Update(dt);
  // The eye is not placed here but by the state's update. This part looks after the lens: the
  // blend first, then the focus on the followed point.
  AdvanceFieldOfViewBlend(dt);
  if (CoCamera* camera = GetCamera()) camera->FocusOnPoint(GetFollowedTargetPoint());
}

// Ignores its arguments, since position and direction come from the solver and the target
// trackers.
void CoGameCameraController::LookAt(const vec3& eye, const vec3& target, const vec3& up) {
  (void)eye;
  (void)target;
  (void)up;
}

bool CoGameCameraController::AllowsCameraShake() {
  CameraSettings* profile = GetCurrentProfile();
  return profile != nullptr && profile->AllowCameraShake;
}

CameraSettings* CoGameCameraController::GetCurrentProfile() {
  // Null while no profile is current (-1). The pointer leads into m_profiles, so it is the live
  // slot and not a copy.
  return m_currentProfile >= 0 && m_currentProfile < kCP_Num ? &m_profiles[m_currentProfile] : nullptr;
}

CameraTarget& CoGameCameraController::FollowedTracker() {
  // A hint takes over the followed target only if it asks to; otherwise the camera stays on the
  // primary target while the hint runs.
  return m_hint.active && m_hint.replaceTarget ? m_hint.tracker : m_trackers[kTARGET_Primary];
}

SphericalSolverContext CoGameCameraController::MakeContext() {
  // A snapshot for one round of solving: hint flags, axis and time are copied, so it has to be
  // made again once a hint or the profile changes.
  SphericalSolverContext context;
  context.profile = GetCurrentProfile();
  context.followed = &FollowedTracker();
  context.primary = &m_trackers[kTARGET_Primary];
  Entity* owner = GetOwner();
  SimWorld* world = owner != nullptr ? owner->GetWorld() : nullptr;
  context.physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  context.worldTime = world != nullptr ? world->GetSimulatedTime() : 0.0;
  if (CoCamera* camera = GetCamera()) context.cameraZAxis = camera->GetZAxis();
  context.hintActive = m_hint.active;
  context.hintUsesPlace = m_hint.active && m_hint.usePlacePosition;
  context.hintAzimuthSpeed = CameraHintAzimuthSpeed;
  context.hintAltitudeSpeed = CameraHintAltitudeSpeed;
  return context;
}

f32 CoGameCameraController::SceneFloorHeight() {
  SceneGraph* scene = SceneGraph::Get();
  // Without a scene the floor lies at the lowest float, so raising the eye to it changes nothing.
  if (scene == nullptr) return -Math::kFloatMax;
  return scene->GetRenderOptions().oceanLevel + scene->GetLightingEnvironment().ocean.WaveHeight;
}

// --- profiles ------------------------------------------------------------------------

s32 CoGameCameraController::ActivateProfile(CameraSettings* settings, CoGameCameraController* controller, s32 slot,
                                            Entity* target, bool snap) {
  // The slot doubles as the handle given back; -1 stands for failure.
  if (settings == nullptr || controller == nullptr || slot < 0 || slot >= kCP_Num) return -1;
  CameraSettings& profile = controller->m_profiles[slot];
  // The caller may pass the slot's own settings, which then need no copy. Other settings are
  // copied, so later changes to the caller's object have no effect here.
  if (&profile != settings) profile = *settings;
  profile.Active = true;
  profile.TargetEntities[kTARGET_Primary].Assign(target);
  // A lower slot is stored and marked active but waits: with slot 2 current, activating slot 1
  // leaves the view as it is until slot 2 is deactivated.
  if (slot > controller->m_currentProfile) controller->SwitchToProfile(slot, snap);
  return slot;
}

void CoGameCameraController::DeactivateProfile(CoGameCameraController* controller, s32* handle) {
  if (controller == nullptr || handle == nullptr || *handle == -1) return;
  // The handle is cleared before the slot is used, so a second call with it does nothing.
  const s32 slot = *handle;
  *handle = -1;
  if (slot < 0 || slot >= kCP_Num) return;
  CameraSettings& old = controller->m_profiles[slot];
  old.Active = false;
  if (slot != controller->m_currentProfile) return;
  s32 next = -1;
  // Searches from the top, so the highest slot still active takes over. If there is none, the
  // current profile becomes -1 and ChaseUpdate stops moving the camera.
  for (s32 i = kCP_Num - 1; i >= 0; --i) {
    if (controller->m_profiles[i].Active) {
      next = i;
      break;
    }
  }
  controller->m_currentProfile = next;
  // Either side can demand a snap: the profile being left or the one being entered.
  if (next >= 0) controller->SwitchToProfile(next, old.AlwaysSnap || controller->m_profiles[next].AlwaysSnap);
}

void CoGameCameraController::SetProfileTarget(CoGameCameraController* controller, s32* handle, Entity* entity) {
  if (controller == nullptr || handle == nullptr || *handle < 0 || *handle >= kCP_Num) return;
  const s32 slot = *handle;
  controller->m_profiles[slot].TargetEntities[kTARGET_Primary].Assign(entity);
  if (slot != controller->m_currentProfile) return;
  // Jumps to the new target without the spring, so that the target point read next is already the
  // final one.
  controller->m_trackers[kTARGET_Primary].SetTargetEntity(entity, true);
  const vec3 target = controller->GetFollowedTargetPoint();
  const SphericalSolverContext context = controller->MakeContext();
  // Uses the last placed radius and angles around the new target, so the cut keeps the camera's
  // distance and direction.
  controller->PlaceCamera(target + controller->m_solver.SphericalToOffset(context, controller->m_solver.lastPlaced),
                          target);
}

void CoGameCameraController::SwitchImmediateIdealsOff() {
  // Goes through every active profile, not just the current one, so no leftover ideal wakes up
  // when a waiting slot takes over.
  for (CameraSettings& profile : m_profiles) {
    if (!profile.Active) continue;
    for (TransientIdealSpherical& ideal : profile.ImmediateIdealSettings) {
      ideal.Enabled = false;
      ideal.HoldTime = 0.0f;
      ideal.HeldTime = 0.0f;
    }
  }
}

void CoGameCameraController::SwitchToProfile(s32 slot, bool snap) {
  if (slot < 0 || slot >= kCP_Num) return;
  m_currentProfile = slot;
  CameraSettings& profile = m_profiles[slot];
  snap = snap || profile.AlwaysSnap;
  // Done before the targets are read: an active hint may replace the followed target, and one that
  // holds a place would also block the field of view set at the end.
  if (!profile.AllowCameraHint) CameraHintClear();
  SwitchImmediateIdealsOff();
  for (s32 i = kTARGET_Primary; i <= kTARGET_Secondary; ++i) {
    CameraTarget& tracker = m_trackers[i];
    // The trackers get copies, so a later change to the profile's offset or spring does not reach
    // them by itself; HoverUpdate writes both for that reason.
    tracker.targetOffset = profile.TargetOffsets[i];
    tracker.springEnabled = profile.EnableTargetSpring;
    tracker.verticalOnly = profile.VerticalOnlyTargetSpring;
    tracker.spring.stiffness = profile.TargetSpringK;
    // The secondary target always jumps; the primary only on a snap.
    const bool jump = i == kTARGET_Secondary || snap;
    if (Entity* entity = profile.TargetEntities[i].Get())
      tracker.SetTargetEntity(entity, jump);
    else
      tracker.SetPosition(profile.FallbackTargetPoints[i], jump);
  }
  if (snap) {
    const vec3 target = GetFollowedTargetPoint();
    const SphericalSolverContext context = MakeContext();
    // Puts the camera at its last radius and angles around the new target at once, instead of
    // letting it travel there.
    PlaceCamera(target + m_solver.SphericalToOffset(context, m_solver.lastPlaced), target);
    ClearShakes();
  }
  // The lens blends over a second even when the position snaps.
  SetFieldOfView(this, profile.FieldOfView, kProfileBlendTime);
  m_solver.timeInProfile = 0.0f;
}

// --- field of view ---------------------------------------------------------------

void CoGameCameraController::SetFieldOfView(CoGameCameraController* controller, f32 fieldOfView, f32 blendTime) {
  if (controller == nullptr) return;
  // A camera held at a place keeps the lens it was given.
  if (controller->m_hint.active && controller->m_hint.usePlacePosition) return;
  CoCamera* camera = controller->GetCamera();
  if (camera == nullptr) return;
  const f32 current = camera->FieldOfView;
  if (std::fabs(fieldOfView - current) <= kSameFieldOfView) return;
  if (blendTime > kSameFieldOfView) {
    controller->fieldOfViewBlend.duration = blendTime;
    controller->fieldOfViewBlend.elapsed = 0.0f;
    controller->fieldOfViewBlend.value = 0.0f;
    // The blend runs in zoom, not in degrees: from 90 to 45 degrees the zoom goes from 1 to 2.41,
    // and halfway it is 1.71, about 60.7 degrees rather than 67.5. Starting from the current lens
    // lets a new blend take over from a running one without a jump.
    controller->zoomAtBlendStart = ZoomOf(current);
    controller->zoomAtBlendEnd = ZoomOf(fieldOfView);
    controller->fieldOfViewBlendActive = true;
  } else {
    camera->SetFieldOfView(fieldOfView);
  }
  // Remembers whether the camera is at, or on its way to, the base value, which decides if
  // SetBaseFieldOfView may touch the lens.
  controller->atBaseFieldOfView = std::fabs(fieldOfView - controller->baseFieldOfView) <= kSameFieldOfView;
}

void CoGameCameraController::SetBaseFieldOfView(f32 fieldOfView) {
  baseFieldOfView = fieldOfView;
  // With another field of view in use, or a blend running, the new base is only stored.
  if (!atBaseFieldOfView || fieldOfViewBlendActive) return;
  if (CoCamera* camera = GetCamera()) camera->SetFieldOfView(fieldOfView);
}

f32 CoGameCameraController::GetTargetFieldOfView() const {
  // During a blend the answer is where it will end, not the value of the moment; this is ZoomOf
  // turned around.
  if (fieldOfViewBlendActive) return 2.0f * std::atan(1.0f / zoomAtBlendEnd) * Math::kRadToDeg;
  const CoCamera* camera = GetCamera();
  return camera != nullptr ? camera->FieldOfView : 45.0f;
}

void CoGameCameraController::AdvanceFieldOfViewBlend(f32 dt) {
  if (!fieldOfViewBlendActive) return;
  EaseRamp::Advance(fieldOfViewBlend, dt);
  const f32 e = fieldOfViewBlend.value;
  const f32 zoom = zoomAtBlendStart * (1.0f - e) + zoomAtBlendEnd * e;
  if (CoCamera* camera = GetCamera()) camera->SetFieldOfView(2.0f * std::atan(1.0f / zoom) * Math::kRadToDeg);
  // Tested after the lens was written, so the ramp's last value still reaches the camera.
  if (fieldOfViewBlend.elapsed >= fieldOfViewBlend.duration) fieldOfViewBlendActive = false;
}

// --- stick -------------------------------------------------------------------------

void CoGameCameraController::HandleGamepad(const VirtualGamepad* gamepad) {
  if (gamepad == nullptr) return;
  CameraSettings* profile = GetCurrentProfile();
  const VirtualGamepad::Stick& left = gamepad->sticks[0];
  const VirtualGamepad::Stick& right = gamepad->sticks[1];
  f32 x = right.x;
  f32 y = right.y;
  if (profile != nullptr && profile->EnableLeftStickInput) {
    // Both sticks add up but cannot exceed one full deflection: 0.8 and 0.5 give 1.
    x = Math::Clamp(x + left.x, -1.0f, 1.0f);
    y = Math::Clamp(y + left.y, -1.0f, 1.0f);
  }
  // Covers the left stick and buttons as well as the camera stick. ApplyStickInput uses it to end
  // a hint, not to turn the camera.
  bool active = std::fabs(left.x) > 0.01f || std::fabs(left.y) > 0.01f || std::fabs(right.x) > 0.01f ||
                std::fabs(right.y) > 0.01f || gamepad->WasJustPressed(3);
  for (s32 button : {0, 1, 2, 4, 5, 10, 11}) active = active || gamepad->IsHeld(button);
  ApplyStickInput(active, x, y);
}

f32 CoGameCameraController::StickResponse(f32 c, s32 n) {
  // Zero to a negative power would be 1/0: a stick at rest stays at rest.
  if (c == 0.0f) return 0.0f;
  // The power works on the magnitude and the sign is put back afterwards, since an even power
  // would lose it: -0.5 with n = 2 gives -0.25.
  return Sign(c) * IntegerPower(std::fabs(c), n);
}

void CoGameCameraController::ApplyStickInput(bool active, f32 x, f32 y) {
  CameraSettings* profile = GetCurrentProfile();
  // A sensitivity of 0 turns the stick off for this profile, and input then does not end a hint
  // either.
  if (profile == nullptr || profile->RotationSensitivity == 0.0f) return;
  // A clear diagonal counts as full deflection on both axes, since a round stick does not reach
  // the corners: (0.6, -0.7) becomes (1, -1).
  if (std::fabs(x) > 0.5f && std::fabs(y) > 0.5f) {
    x = Sign(x);
    y = Sign(y);
  } else if (std::sqrt(x * x + y * y) >= 0.9f) {
    // Near the rim only the stronger axis is made full: (0.95, 0.1) becomes (1, 0.1).
    if (std::fabs(x) >= std::fabs(y))
      x = Sign(x);
    else
      y = Sign(y);
  }
  if (m_hint.active) {
    // A hint that may not be interrupted swallows the input until it is on target; after that, or
    // if it is interruptible, activity ends it and the input counts at once.
    if (!m_hint.interruptible && !m_hint.onTarget) return;
    if (active) CameraHintClear();
  }
  const s32 n = profile->AccuracyAdjustment;
  x = StickResponse(x, n);
  y = StickResponse(y, n);
  m_solver.azimuthRate += InvertHorizontalLook ? -x : x;
  m_solver.altitudeRate += InvertVerticalLook ? y : -y;
  // A profile value of -1 stands for the controller's own sensitivity.
  const f32 sensitivity = profile->RotationSensitivity == -1.0f ? RotationSensitivity : profile->RotationSensitivity;
  // Scales the whole rate, including anything left from before, so it counts on ChaseUpdate having
  // cleared the rates since the last call.
  m_solver.azimuthRate *= RotationSpeed * sensitivity;
  m_solver.altitudeRate *= (MovementSensitivity + 1.0f) * MovementSpeed;
  // Tested after the response curve: with n = 3 a deflection of 0.2 becomes 0.008 and does not
  // count as input, while 0.3 becomes 0.027 and does.
  if (std::fabs(x) > 0.01f || std::fabs(y) > 0.01f) {
    m_solver.lastInputTime = MakeContext().worldTime;
    // Once the player steers, the immediate ideals are switched off so that they do not pull
    // against the stick.
    for (TransientIdealSpherical& ideal : profile->ImmediateIdealSettings) {
      ideal.Enabled = false;
      ideal.ReleasedByInput = true;
    }
  }
}

// --- movement ------------------------------------------------------------------------

void CoGameCameraController::UpdateTargets(f32 step, bool snap) {
  // Both regular targets keep moving during a hint, so they are up to date when it ends.
  m_trackers[kTARGET_Primary].Update(step, true, snap);
  m_trackers[kTARGET_Secondary].Update(step, true, snap);
  if (!m_hint.active) return;
  if (!m_hint.usePlacePosition || !m_hint.placeReached || m_hint.hasEntity) {
    m_hint.tracker.Update(step, true, snap);
    return;
  }
  // A camera held at its place looks along its view axis at the depth of
  // the main target.
  CoCamera* camera = GetCamera();
  if (camera == nullptr) return;
  const vec3 p = camera->GetWorldPosition();
  const vec3 f = camera->GetForward();
  // The depth of the main target along the view axis. From the origin looking along (0, 0, -1), a
  // target at (2, 1, -8) has h = 8, and the hint's point becomes (0, 0, -8), straight ahead.
  const f32 h = vec3::Dot(f, m_trackers[kTARGET_Primary].GetTargetPoint() - p);
  if (std::fabs(h - vec3::Dot(f, m_hint.tracker.position - p)) > 0.001f) m_hint.tracker.SetPosition(p + f * h, true);
}

void CoGameCameraController::PlaceCamera(const vec3& eye, const vec3& target) {
  const SphericalSolverContext context = MakeContext();
  vec3 spherical = m_solver.OffsetToSpherical(context, eye - target);
  // Differences below the tolerance keep the old coordinates, so rounding in the conversion does
  // not make the camera creep.
  if (AllWithin(spherical, m_solver.lastPlaced, kSameEye)) spherical = m_solver.lastPlaced;
  m_solver.lastPlaced = spherical;
  // The solver takes over what was really placed, including a collision or floor correction, and
  // the next step goes on from there.
  m_solver.radius = spherical.x;
  m_solver.azimuth = spherical.y;
  m_solver.altitude = spherical.z;
  // An eye on the target gives no direction to look in. Written as a negated test, it also stops
  // on a distance that is not a number.
  if (!((eye - target).LengthSquared() > 2e-5f)) return;
  CoCamera* camera = GetCamera();
  CoTransform* transform = TransformOf(GetOwner());
  if (camera == nullptr || transform == nullptr) return;
  const quat look = AimRotationAlong(target - eye);
  // The shake goes into the view offset and not into the transform written below, so the solved
  // position stays free of it.
  GetShakeOffset(camera->ViewOffsetPosition, camera->ViewOffsetRotation);
  const vec3 at = transform->GetWorldPosition();
  const Euler now = quat::ToEulerDegrees(transform->GetWorldRotation());
  const Euler wanted = quat::ToEulerDegrees(look);
  f32 heading = std::fmod(std::fabs(now.y - wanted.y), 360.0f);
  // Takes the shorter way round: headings of 359.999 and 0.001 differ by 359.998, which is really
  // 0.002 and no movement.
  heading = std::min(heading, 360.0f - heading);
  const bool moved = std::fabs(at.x - eye.x) > kSameEye || std::fabs(at.y - eye.y) > kSameEye ||
                     std::fabs(at.z - eye.z) > kSameEye || std::fabs(now.x - wanted.x) > kSameEye ||
                     std::fabs(now.z - wanted.z) > kSameEye || heading > kSameEye;
  if (moved) transform->SetWorldTransform(eye, look);
}

void CoGameCameraController::ChaseUpdate(f32 dt) {
  dt = std::min(dt, kMaxUpdate);
  // The hinted entity can disappear while the hint runs; the hint ends then instead of holding on
  // to a target that is gone.
  if (m_hint.active && m_hint.hasEntity && m_hint.entity.Get() == nullptr) CameraHintClear();
  m_solver.timeInProfile += dt;
  CameraSettings* profile = GetCurrentProfile();
  CoCamera* camera = GetCamera();
  if (profile == nullptr || camera == nullptr) {
    // Stick input is dropped here too, or it would pile up until a profile and a camera are there
    // again.
    m_solver.azimuthRate = 0.0f;
    m_solver.altitudeRate = 0.0f;
    return;
  }
  m_solver.InputHoldTime = InputHoldTime;
  // Long updates are cut into steps of at most 0.1 s: a dt of 0.25 runs as 0.1, 0.1 and 0.05. Time
  // beyond the first second was already dropped above.
  for (f32 left = dt; left > 0.0f;) {
    const f32 h = std::min(left, kMaxStep);
    left -= h;
    // Read anew in each step, because PlaceCamera moves the camera at the end of the one before.
    const vec3 previousEye = camera->GetWorldPosition();
    UpdateTargets(h, false);
    m_solver.UpdateManualFlags(MakeContext());
    const vec3 target = GetFollowedTargetPoint();
    if (m_hint.active) ComputeHintIdeals();
    // A hint that reached its ideals may have ended just now.
    const SphericalSolverContext context = MakeContext();
    m_solver.UpdateCollisionIdeal(context);
    m_solver.SolveRadius(context, h);
    m_solver.SolveAzimuth(context, h, previousEye, target);
    m_solver.SolveAltitude(context, h);
    m_solver.UpdateHmdPitch(context, h);
    // The solve calls before this line leave their results in the solver; only here do they become
    // a point in the world.
    vec3 eye = target + m_solver.SphericalToOffset(context, vec3(m_solver.radius, m_solver.azimuth, m_solver.altitude));
    if (AllWithin(eye, previousEye, kSameEye)) eye = previousEye;
    // Kept because the collision may pull the eye onto the target, where the direction for the
    // minimum distance would be lost.
    const vec3 unshortened = eye;
    if (profile->EnableCollision) {
      vec3 pulled;
      GameCameraCollide(m_sweep, *profile, camera, target, eye, &pulled);
      eye = pulled;
    }
    // Comes after the collision, so a pulled-in eye is lifted as well. With the ocean at 0 and
    // waves of 1.5, the eye stays at 2.25 or higher.
    eye.y = std::max(eye.y, SceneFloorHeight() + kAboveFloor);
    // A reached place overrules the solver, the collision and the floor; only the minimum distance
    // below can still move the eye.
    if (m_hint.active && m_hint.usePlacePosition && m_hint.placeReached) eye = m_hint.placePosition;
    if ((eye - target).Length() < kClosestEye) {
      vec3 away = unshortened - target;
      // An eye on the target itself backs off along the camera's sphere.
      if (away.Length() < Math::kLengthTolerance)
        away = SphericalCameraSolver::PlainOffset(vec3(1.0f, m_solver.azimuth, m_solver.altitude));
      eye = target + away.Normalized() * kClosestEye;
    }
    PlaceCamera(eye, target);
    // Cleared inside the loop, so one stick input acts in the first step and is not applied again
    // in each of the others.
    m_solver.azimuthRate = 0.0f;
    m_solver.altitudeRate = 0.0f;
  }
}

void CoGameCameraController::HoverUpdate(f32 dt) {
  dt = std::min(dt, kMaxUpdate);
  for (f32 left = dt; left > 0.0f;) {
    const f32 h = std::min(left, kMaxStep);
    left -= h;
    // Remembered before the chase step, so that the offset goes to the profile this step began
    // with.
    const s32 slot = m_currentProfile;
    // With h at most 0.1, ChaseUpdate runs a single step, and the offset is renewed between steps.
    ChaseUpdate(h);
    if (slot < 0 || FollowedTracker().GetTargetEntity() == nullptr) continue;
    // Hovering high, the target point rises and moves ahead of the target.
    const f32 b = -m_solver.lastPlaced.z / 30.0f;
    // At altitude 0 the offset is (0, 3, 0); at 30, b is -1 and it becomes (0, 4, -1).
    const vec3 offset(0.0f, 3.0f - b, b);
    // The profile gets the offset so that a later switch to it starts from there, and the tracker
    // gets it because it works on its own copy. Both take effect with the next step.
    m_profiles[slot].TargetOffsets[kTARGET_Primary] = offset;
    if (slot == m_currentProfile) m_trackers[kTARGET_Primary].targetOffset = offset;
  }
}
