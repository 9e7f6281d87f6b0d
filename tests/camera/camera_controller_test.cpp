/*
 * Checks how camera shakes start, fade, pick the one that drives the camera and turn into an
 * offset, and how they reach the cameras of several viewers. Shakes are built by a small helper
 * and handed to a controller, whose list, current shake and offset are then read back after
 * hand-made time steps. Rumbles go to a recorder instead of a gamepad, so the tests can see which
 * entity would rumble and how strongly. The last tests pin the reflected descriptions, the
 * defaults that the other tests lean on, and the text form of a shake.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/camera_controller.h"
#include "camera/camera_shake_data.h"
#include "object/reflection/attribute.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/object_text.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;
using cameratest::ShakyController;

struct RumbleCall {
  Entity* entity;
  f32 low, high, duration, priority;
};
// Filled by the recorder below, which is passed as a plain function and so has no object to write
// to. Tests that look at several cases clear it before each.
std::vector<RumbleCall> g_rumbles;

void RecordRumble(Entity* entity, f32 low, f32 high, f32 duration, f32 priority) {
  g_rumbles.push_back({entity, low, high, duration, priority});
}

// Fields not named here keep their defaults: frequency 15, movement (0.5, 1, 0.5), rotation (5, 3,
// 2) and a rumble of duration 0, which plays nothing until a test gives it a duration.
CameraShakeData Shake(f32 strength, f32 duration, f32 fadeIn, f32 fadeOut) {
  CameraShakeData data;
  data.Strength = strength;
  data.Duration = duration;
  data.FadeInTime = fadeIn;
  data.FadeOutTime = fadeOut;
  return data;
}

class CameraShakeTest : public CameraWorldTest {
protected:
  // The base sets up the world first and takes it down last, so the recorder is installed only
  // while the world exists.
  void SetUp() override {
    CameraWorldTest::SetUp();
    g_rumbles.clear();
    SetRumbleStarter(&RecordRumble);
  }
  void TearDown() override {
    SetRumbleStarter(nullptr);
    CameraWorldTest::TearDown();
  }
  // Gives null for a camera whose controller is not a ShakyController, which is why the override
  // camera further down has its controller exchanged.
  ShakyController* Controller(Entity* camera) { return camera->GetComponent<ShakyController>(); }
};

TEST(CameraShake, IntensityFadesInHoldsAndFadesOut) {
  const CameraShakeData data = Shake(1.0f, 1.0f, 0.25f, 0.5f);
  // Fading in, 0.1 / 0.25 is 0.4. Fading out, 0.4 s are left at 0.6 s and 0.4 / 0.5 is 0.8. Past
  // the end the result stays 0 and does not turn negative.
  struct Case {
    f32 elapsed, expected;
  } const cases[] = {{0.1f, 0.4f}, {0.3f, 1.0f}, {0.6f, 0.8f}, {1.0f, 0.0f}, {1.5f, 0.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(CoCameraController::ShakeIntensity(data, c.elapsed), c.expected, 1e-5f) << c.elapsed;
  // The fade-out is longer than the shake, so the shake never reaches full strength: 0.25 s left
  // of a 1 s fade-out give 0.25 at the start, and 0.125 halfway.
  const CameraShakeData defaults = Shake(1.0f, 0.25f, 0.0f, 1.0f);
  EXPECT_NEAR(CoCameraController::ShakeIntensity(defaults, 0.0f), 0.25f, 1e-6f) << "the fade-out covers it all";
  EXPECT_NEAR(CoCameraController::ShakeIntensity(defaults, 0.125f), 0.125f, 1e-6f);
}

TEST_F(CameraShakeTest, AShakeIsRemovedByTheUpdateThatReachesItsDuration) {
  ShakyController* controller = Controller(NewCamera(vec3(0, 0, 0)));
  controller->StartShake(Shake(1.0f, 1.0f, 0.25f, 0.5f));
  ASSERT_EQ(controller->GetShakeCount(), 1u);
  // The shake is in the list already but does not drive the camera: a current shake needs an
  // intensity above 0.
  EXPECT_EQ(controller->GetCurrentShake(), -1) << "no intensity at 0 s while fading in";
  controller->UpdateShakes(0.5f);
  EXPECT_EQ(controller->GetCurrentShake(), 0);
  EXPECT_FLOAT_EQ(controller->GetShakeTime(), 0.5f);
  // 0.5 + 0.5 is exactly the duration, so reaching the end is enough and the shake need not pass
  // it.
  controller->UpdateShakes(0.5f);
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  EXPECT_EQ(controller->GetCurrentShake(), -1);
  EXPECT_EQ(controller->GetShakeTime(), 0.0f) << "the next shake's noise starts at 0";
  vec3 position;
  quat rotation;
  // With no shake left the offset is still written, as no movement and no rotation, so callers can
  // apply it without asking first.
  controller->GetShakeOffset(position, rotation);
  EXPECT_EQ(position, vec3(0, 0, 0));
  EXPECT_EQ(rotation, quat::Identity());
}

TEST_F(CameraShakeTest, OfEqualShakesTheFirstStartedDrives) {
  ShakyController* controller = Controller(NewCamera(vec3(0, 0, 0)));
  CameraShakeData first = Shake(1.0f, 2.0f, 0.0f, 0.5f);
  CameraShakeData second = first;
  // The two shakes differ only in movement, so the offset shows which one is in charge: the second
  // alone would leave the position at zero.
  second.Movement = vec3(0, 0, 0);
  controller->StartShake(first);
  controller->StartShake(second);
  EXPECT_EQ(controller->GetCurrentShake(), 0);
  // At 0.3 s both are at full intensity, since the fade-out begins at 1.5 s, so the tie is still
  // there when the offset is read.
  controller->UpdateShakes(0.3f);
  vec3 position;
  quat rotation;
  controller->GetShakeOffset(position, rotation);
  EXPECT_NE(position, vec3(0, 0, 0)) << "the first shake moves the camera";
}

TEST_F(CameraShakeTest, ShakesStartOnlyWithStrengthWhereTheyAreAllowed) {
  Entity* camera = NewCamera(vec3(0, 0, 0));
  ShakyController* controller = Controller(camera);
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  // The rumble goes to a viewer, found through the stack that has this camera. Without this
  // registration there would be no entity to expect.
  cameras->FindViewerStack(viewer)->SetCustomCamera(camera);
  CameraShakeData data = Shake(1.0f, 1.0f, 0.0f, 0.5f);
  // Together with the default strengths of 1 this is enough for a rumble to play, so the empty
  // list further down shows that the ban holds it back.
  data.ControllerRumble.Duration = 0.5f;

  // The default strength is -1, and a shake needs a strength above 0 to start.
  controller->StartShake(CameraShakeData());
  EXPECT_EQ(controller->GetShakeCount(), 0u) << "the defaults start nothing";
  controller->allowShakes = false;
  controller->StartShake(data);
  controller->StartShakeAt(data, vec3(0, 0, 0));
  EXPECT_EQ(controller->GetShakeCount(), 0u);
  EXPECT_TRUE(g_rumbles.empty()) << "and rumble nothing";

  controller->allowShakes = true;
  controller->StartShake(data);
  EXPECT_EQ(controller->GetShakeCount(), 1u);
  ASSERT_EQ(g_rumbles.size(), 1u);
  EXPECT_EQ(g_rumbles[0].entity, viewer) << "the viewer of the camera's stack rumbles";
}

TEST_F(CameraShakeTest, AShakeAtAPositionFallsOffBetweenItsRanges) {
  Entity* camera = NewCamera(vec3(0, 0, 0));
  Entity* viewer = NewViewer();
  cameras->RegisterViewer(viewer);
  cameras->FindViewerStack(viewer)->SetCustomCamera(camera);
  CameraShakeData data = Shake(1.0f, 1.0f, 0.0f, 0.5f);
  data.InnerOuterRange = Range<f32>{5.0f, 15.0f};
  data.ControllerRumble.Duration = 0.5f;
  data.ControllerRumble.LowFrequencyStrength = 0.8f;
  data.ControllerRumble.HighFrequencyStrength = 0.6f;
  struct Case {
    f32 distance;
    // The scale is (15 - distance) / (15 - 5): at 12 that is 0.3. It is held at 1 inside the inner
    // range, and at the outer range it is 0, so nothing starts.
    bool starts;
    f32 scale;
  } const cases[] = {{10.0f, true, 0.5f}, {12.0f, true, 0.3f}, {15.0f, false, 0.0f}, {20.0f, false, 0.0f},
                     {5.0f, true, 1.0f},  {2.0f, true, 1.0f}};
  for (const Case& c : cases) {
    ShakyController* controller = Controller(camera);
    // The same camera serves all the cases; clearing shakes and rumbles makes index 0 and the
    // counts below belong to this case alone.
    controller->ClearShakes();
    g_rumbles.clear();
    // The camera is at the origin, so the x coordinate is the distance.
    controller->StartShakeAt(data, vec3(c.distance, 0, 0));
    ASSERT_EQ(controller->GetShakeCount(), c.starts ? 1u : 0u) << c.distance;
    if (!c.starts) continue;
    // The controller keeps its own scaled data; the shake passed in stays as it was and can be
    // used for the next case.
    const CameraShakeData& started = controller->GetShake(0)->data;
    EXPECT_NEAR(started.Strength, c.scale, 1e-5f) << c.distance;
    EXPECT_EQ(started.Duration, 1.0f) << "durations are not scaled";
    ASSERT_EQ(g_rumbles.size(), 1u);
    EXPECT_NEAR(g_rumbles[0].low, 0.8f * c.scale, 1e-5f);
    EXPECT_NEAR(g_rumbles[0].high, 0.6f * c.scale, 1e-5f);
  }
}

TEST_F(CameraShakeTest, TheOffsetStaysWithinTheMovementAndFollowsTheNoiseConstants) {
  ShakyController* controller = Controller(NewCamera(vec3(0, 0, 0)));
  // Without fades the intensity is the strength, 2, for the whole run: 200 steps of 1/30 s are 6.7
  // s of the 10.
  CameraShakeData data = Shake(2.0f, 10.0f, 0.0f, 0.0f);
  controller->StartShake(data);
  const f32 dt = 1.0f / 30.0f;
  for (int step = 0; step < 200; ++step) {
    controller->UpdateShakes(dt);
    vec3 position;
    quat rotation;
    controller->GetShakeOffset(position, rotation);
    // 1.0 of movement × 6 × 0.1 is 0.6 at most, if the noise stays within -1 and 1. That is 0.3
    // per unit of strength.
    ASSERT_LE(std::fabs(position.y), 0.3f * data.Strength + 1e-5f) << step;
    // c = 3 × intensity; τ = frequency × 2 × shake time.
    const f32 c = 3.0f * 2.0f;
    // With the default frequency of 15 this grows by 1 a step. After the first step x samples the
    // noise at 1.0, y at 1.1 and z at 1.5.
    const f32 tau = data.Frequency * 2.0f * controller->GetShakeTime();
    const PerlinNoise& noise = controller->GetNoise();
    // Movement is in decimeters, and the factor 0.1 makes it meters. Each axis has its own speed
    // and start in the noise, so the axes do not move in step.
    EXPECT_NEAR(position.x, 0.5f * noise.Noise1(tau * 1.0f + 0.0f) * c * 0.1f, 1e-5f);
    EXPECT_NEAR(position.y, 1.0f * noise.Noise1(tau * 0.9f + 0.2f) * c * 0.1f, 1e-5f);
    EXPECT_NEAR(position.z, 0.5f * noise.Noise1(tau * 0.8f + 0.7f) * c * 0.1f, 1e-5f);
    // Rotation uses the same three speeds but other starts, and has no factor 0.1, as it is in
    // degrees.
    const quat expected = quat::FromEulerDegrees(Euler(5.0f * noise.Noise1(tau * 1.0f + 0.5f) * c,
                                                       3.0f * noise.Noise1(tau * 0.9f + 0.7f) * c,
                                                       2.0f * noise.Noise1(tau * 0.8f + 1.2f) * c));
    // A quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped before it is compared with 1.
    EXPECT_NEAR(std::fabs(quat::Dot(rotation, expected)), 1.0f, 1e-5f);
  }
}

TEST_F(CameraShakeTest, TheUpdateAgesShakesAndResetsThePostEffectWeight) {
  Entity* camera = NewCamera(vec3(0, 0, 0));
  CoCamera* lens = camera->GetComponent<CoCamera>();
  lens->PostEffectWeight = 0.2f;
  ShakyController* controller = Controller(camera);
  controller->StartShake(Shake(1.0f, 0.5f, 0.0f, 0.5f));
  // Update does the aging that UpdateShakes does in the other tests and also sets the weight back
  // to 1. Half the duration is left, so the shake time is not reset.
  controller->Update(0.25f);
  EXPECT_EQ(lens->PostEffectWeight, 1.0f);
  EXPECT_EQ(controller->GetShakeTime(), 0.25f);
}

TEST_F(CameraShakeTest, LookAtPlacesAndAimsTheCamera) {
  Entity* camera = NewCamera(vec3(0, 0, 0));
  ShakyController* controller = Controller(camera);
  // Eye and target in one place give no direction to look in, so the whole call is ignored: the
  // camera does not move to (1, 2, 3) either.
  controller->LookAt(vec3(1, 2, 3), vec3(1, 2, 3), vec3(0, 1, 0));
  EXPECT_EQ(camera->GetComponent<CoCamera>()->GetWorldPosition(), vec3(0, 0, 0)) << "eye on the target";
  controller->LookAt(vec3(0, 0, 5), vec3(10, 0, 5), vec3(0, 1, 0));
  CoCamera* lens = camera->GetComponent<CoCamera>();
  EXPECT_EQ(lens->GetWorldPosition(), vec3(0, 0, 5));
  EXPECT_NEAR(lens->GetForward().x, 1.0f, 1e-5f);
}

// ---- Broadcasts and rumble ----------------------------------------------------

TEST_F(CameraShakeTest, ShakingAllCamerasReachesEachViewersActiveCameraByItsOwnDistance) {
  Entity* near = NewCamera(vec3(6, 0, 0));
  Entity* far = NewCamera(vec3(14, 0, 0));
  Entity* first = NewViewer();
  Entity* second = NewViewer();
  cameras->RegisterViewer(first);
  cameras->RegisterViewer(second);
  cameras->FindViewerStack(first)->SetCustomCamera(near);
  cameras->FindViewerStack(second)->SetCustomCamera(far);
  CameraShakeData data = Shake(1.0f, 1.0f, 0.0f, 0.5f);
  // Strengths fall from 1 at 4 to 0 at 24: (24 - 6) / 20 is 0.9 for the near camera and (24 - 14)
  // / 20 is 0.5 for the far one.
  data.InnerOuterRange = Range<f32>{4.0f, 24.0f};

  ShakeAllCameras(vec3(0, 0, 0), data);
  ASSERT_EQ(Controller(near)->GetShakeCount(), 1u);
  ASSERT_EQ(Controller(far)->GetShakeCount(), 1u);
  EXPECT_NEAR(Controller(near)->GetShake(0)->data.Strength, 0.9f, 1e-5f);
  EXPECT_NEAR(Controller(far)->GetShake(0)->data.Strength, 0.5f, 1e-5f);
  // The viewer's stack has a camera of its own in slot 0, which the custom camera keeps inactive.
  // It shows that the shake reaches one camera per viewer and not the whole stack.
  Entity* chase = cameras->FindViewerStack(first)->slots[0].camera.Get();
  ASSERT_NE(chase, nullptr);
  EXPECT_EQ(Controller(chase)->GetShakeCount(), 0u) << "an inactive camera does not shake";

  ShakeAllCamerasUniform(data);
  ASSERT_EQ(Controller(far)->GetShakeCount(), 2u);
  // The shake from the first call is still running at index 0; this one is appended with its full
  // strength.
  EXPECT_NEAR(Controller(far)->GetShake(1)->data.Strength, 1.0f, 1e-5f) << "no distance";

  // With the override flag only the override camera shakes.
  cameras->CreateOverrideCamera();
  Entity* override = cameras->GetOverrideCamera();
  ASSERT_NE(override, nullptr);
  Component* plain = override->GetComponent<CoCameraController>();
  // Removing a component does not free it, so the test deletes it. The ShakyController put in its
  // place is what Controller looks for when the shakes are counted.
  override->RemoveComponent(plain);
  delete plain;
  override->AddComponent(static_cast<Component*>(ShakyController::GetStaticType()->CreateObject()));
  cameras->SetOverrideFlag(true);
  ShakeAllCameras(vec3(0, 0, 0), data);
  EXPECT_EQ(Controller(override)->GetShakeCount(), 1u);
  EXPECT_EQ(Controller(near)->GetShakeCount(), 2u) << "the viewers' cameras are not reached";
  EXPECT_EQ(Controller(far)->GetShakeCount(), 2u);

  // The override flag is still set, so the override camera is the one this call could have
  // reached.
  ShakeAllCameras(vec3(0, 0, 0), CameraShakeData());
  EXPECT_EQ(Controller(override)->GetShakeCount(), 1u) << "the defaults start nothing";
}

TEST_F(CameraShakeTest, ARumblePlaysOnlyWithADurationAndAStrength) {
  Entity* player = NewViewer();
  struct Case {
    f32 duration, low, high;
    bool plays;
  } const cases[] = {
      {0.5f, 0.0f, 0.0f, false}, {0.5f, 0.3f, 0.0f, true}, {0.5f, 0.0f, 0.2f, true}, {0.0f, 1.0f, 1.0f, false}};
  for (const Case& c : cases) {
    g_rumbles.clear();
    RumbleData rumble;
    rumble.Duration = c.duration;
    rumble.LowFrequencyStrength = c.low;
    rumble.HighFrequencyStrength = c.high;
    RumbleData::Play(rumble, player);
    EXPECT_EQ(g_rumbles.size(), c.plays ? 1u : 0u) << c.duration << " " << c.low << " " << c.high;
  }
  g_rumbles.clear();
  // This rumble has a duration and both strengths, so the missing entity is the only thing that
  // can stop it.
  RumbleData::Play(RumbleData{0.5f, 1.0f, 1.0f, 0.5f}, nullptr);
  EXPECT_TRUE(g_rumbles.empty()) << "no entity";
}

// ---- Reflection -----------------------------------------------------------------

std::string Description(const Array<Attribute*>& list, const char* name) {
  // An attribute without a description gives an empty text and an unknown name gives "<missing>",
  // so a failure tells the two apart.
  for (Attribute* attribute : list)
    if (attribute->Name == Name::Intern(name)) return attribute->Description != nullptr ? attribute->Description : "";
  return "<missing>";
}

TEST(CameraShakeData, AttributesCarryTheirNamesAndDescriptions) {
  const Array<Attribute*>& shake = *CameraShakeData::GetAttributes();
  const std::pair<const char*, const char*> shakeTexts[] = {
      {"Strength", "Scales both movement and rotation"},
      {"Frequency", "Number of shakes per second"},
      {"Duration", "The time the camera shake lasts includeing fade in and fade out"},
      {"FadeInTime", "How long it takes for the camera shake to fade into full strength. Included in Duration"},
      {"FadeOutTime",
       "How long it takes for the camera shake to go from full strength to no strength. Included in Duration"},
      {"InnerOuterRange",
       "Full strength and no strength distances. Strength, duration and rumble are lerped at distances between "
       "these values."},
      {"Movement", "Maximum movement of the camera in decimeters."},
      {"Rotation", "Maximum rotation of the camera (eulers)."},
      {"ControllerRumble", "RumbleData describing any gamepad rumble associated with the camera shake.."},
  };
  // Texts are compared character by character, so any change of wording in the reflected data has
  // to be made here too.
  for (const auto& [name, text] : shakeTexts) EXPECT_EQ(Description(shake, name), text) << name;
  const Array<Attribute*>& rumble = *RumbleData::GetAttributes();
  const std::pair<const char*, const char*> rumbleTexts[] = {
      {"Duration", "How long does the rumble last?"},
      {"LowFrequencyStrength", "Strength of the burly shake. (0-1)"},
      {"HighFrequencyStrength", "Strength of the buzzy shake. (0-1)"},
      {"Priority", "Determines if the rumble is more important than an active rumble and thus replaces it"},
  };
  for (const auto& [name, text] : rumbleTexts) EXPECT_EQ(Description(rumble, name), text) << name;

  // Other tests build on these values: the strength of -1 makes a default shake start nothing, and
  // movement and rotation are the constants in the noise test.
  const CameraShakeData defaults;
  EXPECT_EQ(defaults.Strength, -1.0f);
  EXPECT_EQ(defaults.Frequency, 15.0f);
  EXPECT_EQ(defaults.Duration, 0.25f);
  EXPECT_EQ(defaults.FadeOutTime, 1.0f);
  EXPECT_EQ(defaults.Movement, vec3(0.5f, 1.0f, 0.5f));
  EXPECT_EQ(defaults.Rotation, vec3(5.0f, 3.0f, 2.0f));
  EXPECT_EQ(defaults.ControllerRumble.Duration, 0.0f);
  EXPECT_EQ(defaults.ControllerRumble.LowFrequencyStrength, 1.0f);
  EXPECT_EQ(defaults.ControllerRumble.Priority, 0.5f);
}

TEST(CameraShakeData, TheRumbleIsWrittenAsANamedBlockAndReadBack) {
  CameraShakeData data;
  // The values set here differ from the defaults, so a field lost in writing or reading shows.
  // They also have exact binary forms and can be compared exactly.
  data.Strength = 2.0f;
  data.InnerOuterRange = Range<f32>{3.0f, 9.0f};
  data.ControllerRumble.Duration = 0.75f;
  data.ControllerRumble.HighFrequencyStrength = 0.25f;
  TextOutputDataStream out;
  WriteRecordText(out, data);
  const std::string text = out.CopyText().CStr();
  // The nested rumble appears under its type's name, which the reader below has to understand to
  // fill the inner fields.
  EXPECT_NE(text.find("RumbleData"), std::string::npos) << text;
  CameraShakeData back;
  TextInputDataStream in(text.c_str());
  ReadAttributeBlock(in, &back, *CameraShakeData::GetAttributes());
  EXPECT_FALSE(in.HasErrors()) << text;
  EXPECT_EQ(back.Strength, 2.0f);
  EXPECT_EQ(back.InnerOuterRange.max, 9.0f);
  EXPECT_EQ(back.ControllerRumble.Duration, 0.75f);
  EXPECT_EQ(back.ControllerRumble.HighFrequencyStrength, 0.25f);
  CameraShakeData copy;
  // The source comes first and the target second. Checking an inner rumble field shows that the
  // nested record is copied along with the rest.
  CameraShakeData::Assign(back, copy);
  EXPECT_EQ(copy.ControllerRumble.HighFrequencyStrength, 0.25f);
}

}  // namespace
