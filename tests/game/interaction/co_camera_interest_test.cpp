/*
 * Checks how camera interest spheres narrow the player's lens: full effect within the inner
 * radius, none from the outer radius on, and a power curve in between. LensWith sets up a camera
 * and the spheres, ticks the player's controller once, reads the resulting lens and takes the
 * setup down again, so one test can compare several calls. Expected values come from ExpectedLens,
 * or are written out where the curve's end points make them plain.
 */
#include "game/interaction/co_camera_interest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/camera_manager.h"
#include "camera/camera_settings.h"
#include "camera/co_camera.h"
#include "camera/game_camera_controller.h"
#include "game/player/co_controller_wisp_player.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "tests/game/player/locomotion/locomotion_world.h"

namespace {

using locomotiontest::LocomotionWorld;

// Has no radii: LensWith leaves those at the component's defaults of 1.5 and 9, the same numbers
// ExpectedLens has built in. Changing the component's defaults therefore means changing the
// formula below as well.
struct InterestSphere {
  vec3 at;
  f32 fieldOfView = 10.0f;
  f32 curvePower = 2.0f;
};

// The lens the formula gives for one sphere of radii 1.5 and 9 at
// distance d, from a profile of 45 degrees, worked out independently in
// double precision.
double ExpectedLens(double d, double fov, double power) {
  // Blends 1 / tan(half angle), not the angles themselves; fov * pi / 360 is half the lens in
  // radians. Half way at d = 5.25, t is 0.5. Power 2 gives w = 0.25, z of about 4.67 and a lens of
  // about 24.2 degrees, while power 1 gives w = 0.5, z of about 6.92 and about 16.4 degrees. The
  // final max keeps z from dropping below the profile's value, so the result can't be wider than
  // 45 degrees.
  const double pi = 3.14159265358979;
  const double t = std::clamp((d - 1.5) / 7.5, 0.0, 1.0);
  const double w = std::pow(1.0 - t, power);
  const double z = w / std::tan(fov * pi / 360.0) + (1.0 - w) / std::tan(45.0 * pi / 360.0);
  const double zProfile = 1.0 / std::tan(45.0 * pi / 360.0);
  return 2.0 * std::atan2(1.0, std::max(z, zProfile)) * 180.0 / pi;
}

class CameraInterestTest : public ::testing::Test {
protected:
  void SetUp() override {
    player = ground.Character(vec3(0, 0, 0));
    controller =
        static_cast<CoControllerWispPlayer*>(player->AddComponentOfType(CoControllerWispPlayer::GetStaticType()));
  }

  // The lens the controller's tick sets with these spheres in the world.
  f32 LensWith(const std::vector<InterestSphere>& spheres) {
    // Created anew for each call and destroyed at the end, so the viewer and camera slot of one
    // call don't carry over to the next. The checks here are EXPECT because a fatal ASSERT can't
    // be used in a function that returns a value.
    CameraManager* cameras = CameraManager::Create();
    EXPECT_NE(cameras, nullptr);
    cameras->RegisterViewer(player);
    Entity* cameraEntity = new Entity();
    cameraEntity->SetWorld(ground.world.get());
    cameraEntity->AddComponent(static_cast<CoCamera*>(CoCamera::GetStaticType()->CreateObject()));
    auto* camera =
        static_cast<CoGameCameraController*>(cameraEntity->AddComponentOfType(CoGameCameraController::GetStaticType()));
    cameras->FindViewerStack(player)->slots[0].camera.Assign(cameraEntity);
    cameras->FindViewerStack(player)->slots[0].enabled = true;
    CameraSettings settings;
    s32 profile = CoGameCameraController::ActivateProfile(&settings, camera, 0, player, true);
    EXPECT_GE(profile, 0);
    std::vector<Entity*> made;
    for (const InterestSphere& sphere : spheres) {
      Entity* entity = ground.Character(sphere.at + vec3(0, 0, 0));
      auto* interest = static_cast<CoCameraInterest*>(entity->AddComponentOfType(CoCameraInterest::GetStaticType()));
      interest->FieldOfView = sphere.fieldOfView;
      interest->CurvePower = sphere.curvePower;
      made.push_back(entity);
    }
    // A single tick must be enough to reach the final lens, since the value is read straight after
    // it.
    controller->Update(1.0f / 30.0f);
    // Copied out before the profile is deactivated and the camera entity is deleted.
    const f32 lens = camera->baseFieldOfView;
    CoGameCameraController::DeactivateProfile(camera, &profile);
    for (Entity* entity : made) entity->QueueDelete();
    cameraEntity->QueueDelete();
    // QueueDelete only marks the entities. Flushing here removes the spheres before the next call,
    // where a leftover one could still narrow the lens.
    ground.world->FlushDeletions();
    CameraManager::Destroy();
    return lens;
  }

  LocomotionWorld ground;
  Entity* player = nullptr;
  CoControllerWispPlayer* controller = nullptr;
};

TEST(CameraInterestRecord, DefaultsAndDescribedAttributes) {
  CoCameraInterest interest;
  EXPECT_EQ(interest.PositionOffset, vec3(0, 0, 0));
  EXPECT_FLOAT_EQ(interest.InnerRadius, 1.5f);
  EXPECT_FLOAT_EQ(interest.OuterRadius, 9.0f);
  EXPECT_FLOAT_EQ(interest.FieldOfView, 10.0f);
  EXPECT_FLOAT_EQ(interest.CurvePower, 2.0f);
  for (const char* name : {"PositionOffset", "InnerRadius", "OuterRadius", "FieldOfView", "CurvePower"}) {
    // Looked up by name, so renaming an attribute fails here even if the field itself still works.
    // The ASSERT guards the dereference that follows.
    Attribute* attribute = FindAttribute(Name::Intern(name), *CoCameraInterest::GetAttributes());
    ASSERT_NE(attribute, nullptr) << name;
    EXPECT_NE(attribute->Description, nullptr) << name;
  }
}

TEST_F(CameraInterestTest, TheLensFollowsTheCurveBetweenTheRadii) {
  struct Case {
    const char* what;
    f32 distance;
    f32 power;
  };
  const Case cases[] = {
      {"well inside the inner radius", 0.5f, 2.0f},
      {"exactly at the inner radius", 1.5f, 2.0f},
      {"half way, linear curve", 5.25f, 1.0f},
      {"half way, default curve", 5.25f, 2.0f},
      {"near the outer radius", 8.5f, 2.0f},
      {"exactly at the outer radius", 9.0f, 2.0f},
      {"beyond the outer radius", 12.0f, 2.0f},
  };
  for (const Case& c : cases) {
    InterestSphere sphere;
    sphere.at = vec3(0, 0, c.distance);
    sphere.curvePower = c.power;
    const f32 lens = LensWith({sphere});
    // The tolerance leaves room for the f32 arithmetic in the controller against the double
    // precision of the expected value.
    EXPECT_NEAR(lens, ExpectedLens(c.distance, 10.0, c.power), 2e-3) << c.what;
  }
  EXPECT_NEAR(LensWith({InterestSphere{vec3(0, 0, 1.5f)}}), 10.0f, 1e-3f) << "the sphere's lens, exactly";
  EXPECT_NEAR(LensWith({InterestSphere{vec3(0, 0, 9.0f)}}), 45.0f, 1e-4f) << "no effect at the outer radius";
  // The default curve zooms in later than the linear one.
  EXPECT_GT(LensWith({InterestSphere{vec3(0, 0, 5.25f), 10.0f, 2.0f}}), LensWith({InterestSphere{vec3(0, 0, 5.25f), 10.0f, 1.0f}}));
}

TEST_F(CameraInterestTest, OnlyNarrowerViewsWinAndOverlapsDoNotAddUp) {
  // At distance 1 the sphere has full weight, but 60 degrees gives z of about 1.73, below the
  // profile's 2.41, so the profile's 45 degrees stay.
  EXPECT_NEAR(LensWith({InterestSphere{vec3(0, 0, 1), 60.0f}}), 45.0f, 1e-4f) << "a wider wish never widens the view";
  const f32 one = LensWith({InterestSphere{vec3(0, 0, 5)}});
  const f32 two = LensWith({InterestSphere{vec3(0, 0, 5)}, InterestSphere{vec3(0, 0, 5)}});
  EXPECT_NEAR(two, one, 1e-5f) << "two equal spheres zoom as one";
  // The first sphere alone would give about 22.7 degrees at distance 5, and the second gives its
  // full 20 within the inner radius. The result is the smaller of the two, not a blend.
  EXPECT_NEAR(LensWith({InterestSphere{vec3(0, 0, 5)}, InterestSphere{vec3(0, 0, 1), 20.0f}}), 20.0f, 1e-3f) << "the narrowest wins";
}

}  // namespace
