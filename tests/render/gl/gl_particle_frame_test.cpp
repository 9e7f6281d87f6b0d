// ParticleFrame: a point emitter's billboards and a ribbon emitter's strip
// after 30 steps, drawn on the OpenGL device (EGL offscreen) through
// their frame snapshots with the particle effect, compared with their
// reference picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/random/random.h"
#include "platform/gl/gl_api.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/draw_params.h"
#include "render/device/render_context.h"
#include "render/device/shaders/effect_library.h"
#include "render/device/texture.h"
#include "render/device/textures/texture_rs_mgr.h"
#include "render/environment/particle_system_data.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_rs_manager.h"
#include "render/scene/frame/scene_view.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/particles/particle_snapshot.h"
#include "render/scene/scene_frame.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/render/gl/gl_picture_fixture.h"
#include "tests/render/gl/reference_picture.h"
#include "tests/render/gl/sample_effects.h"
#include "tests/support/log_capture.h"

namespace {

// A constant reading stands in for the clock, so whatever is seeded from it repeats from run to
// run and the picture can be compared with a stored one.
u64 g_particleFrameClock = 0x2468ACE1ull;
u64 ParticleFrameClock() { return g_particleFrameClock; }

// Runs from a to b and gives both ends the same spread, so FrameCurve(3.0f, 3.0f, 0.5f) is level
// at 3 with a spread of 0.5 throughout. Equal ends make a constant.
AttributeCurve FrameCurve(f32 a, f32 b, f32 spread = 0.0f) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.SetLinear(a, b, spread, spread);
  return curve;
}

// Sparks: 60 a second living 1 s, thrown up a cone, fading from yellow to
// red, drawn additively.
void MakeSparks(ParticleSystemData& data) {
  data.DurationType = kDURATION_Infinite;
  data.Duration = 2.0f;
  // Run covers one second, so this rate allows for about 60 births, well over the 10 live
  // particles the test asks for.
  data.ParticleRate = FrameCurve(60.0f, 60.0f);
  data.ParticleLifetime = FrameCurve(1.0f, 1.0f);
  data.InitialSpeed = FrameCurve(3.0f, 3.0f, 0.5f);
  data.DirectionCone = vec2(0.0f, 30.0f);
  data.ScaleX = data.ScaleY = FrameCurve(0.3f, 0.15f);
  data.Alpha = FrameCurve(1.0f, 0.2f);
  data.ColorR = FrameCurve(1.0f, 1.0f);
  data.ColorG = FrameCurve(0.9f, 0.2f);
  data.ColorB = FrameCurve(0.3f, 0.05f);
  data.TechniqueProperties.BlendMode = BlendModes(kBLEND_Additive);
  data.SetShaderName("RenderParticleAdditive");
  // Called last, once the curves, blend mode and shader name are all set.
  data.DeriveValues();
}

// A ribbon trailing a moving emitter, blended by alpha.
void MakeRibbon(ParticleSystemData& data) {
  data.DurationType = kDURATION_Infinite;
  data.Duration = 2.0f;
  data.Ribbon = true;
  // Joins the strip to the emitter itself, which is why the test expects one more drawn record
  // than there are live particles.
  data.RibbonToEmitter = true;
  data.RibbonTailLength = 4.0f;
  data.ParticleRate = FrameCurve(30.0f, 30.0f);
  // Outlasts the one second that Run simulates, so no ribbon particle reaches the end of its life
  // before the picture is taken.
  data.ParticleLifetime = FrameCurve(1.5f, 1.5f);
  data.InitialSpeed = FrameCurve(0.0f, 0.0f);
  data.ScaleX = FrameCurve(0.4f, 0.1f);
  data.Alpha = FrameCurve(1.0f, 0.0f);
  data.ColorR = FrameCurve(0.2f, 0.2f);
  data.ColorG = FrameCurve(0.6f, 0.9f);
  data.ColorB = FrameCurve(1.0f, 1.0f);
  data.TechniqueProperties.BlendMode = BlendModes(kBLEND_Alpha);
  data.TechniqueProperties.RibbonOrientation = ShaderVars::RIBBONORIENTATION_View;
  data.SetShaderName("RenderRibbonAdvanced");
  data.DeriveValues();
}

class GlParticleFrame : public GlPictureTest {
protected:
  static void SetUpTestSuite() { CompileEffects({"Image", "Mesh", "Sky", "Particle"}); }
  void SetUp() override {
    // Must come before any instance is made, which is why the test body creates the instances and
    // the fixture does not hold them by value.
    SetParticleClock(&ParticleFrameClock);
    RegisterParticleSystemType();
    OpenDevice(64, 64);
    // A fatal assertion inside OpenDevice returns only from OpenDevice, so SetUp has to stop here
    // itself or it would go on without a device.
    if (HasFatalFailure()) return;
    manager = ParticleManager::Create(nullptr, 0, 0);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The frame goes first because its snapshots were made from the two instances, and the
    // instances go before the manager whose ring and noise they were updated with.
    frame.reset();
    sparks.reset();
    ribbon.reset();
    EndFrame();
    ParticleManager::Destroy();
    // The table's rows point at the fixture's own data: it goes before the
    // manager, whose shut-down frees the rows it finds.
    table.reset();
    CloseDevice();
    // Puts the clock hook back so that later suites in the same program do not inherit the fixed
    // time.
    SetParticleClock(nullptr);
  }

  // Starts the instance on the data at `position` and runs it 30 steps.
  void Run(ParticleSystemInstance& instance, ParticleSystemData& data, const vec3& position, const vec3& drift) {
    // The row holds the address of the caller's data, not ownership of it, so the data must
    // outlive the table. Passing the fixture's members meets this.
    const RsRef<ParticleSystemData> reference =
        RsRef<ParticleSystemData>::FromRow(table->AddExternalInstance(RsTypeOf<ParticleSystemData>::Descriptor(), &data));
    Random generator;
    // The seed is part of the reference picture: another value would scatter the particles
    // differently.
    generator.Init(11);
    ParticleSystemInstance::StartParams params;
    params.position = position;
    // The emitter's z axis turned to the world's up.
    params.orientation = quat::FromAxisAngle({vec3(1.0f, 0.0f, 0.0f), -90.0f});
    instance.StartOnData(params, &data, generator);
    instance.Resource = reference;
    instance.PendingState = kPSS_Emitting;
    ParticleRandomRing ring;
    ring.ring = manager->GetRandomRing();
    const f32 dt = 1.0f / 30.0f;
    for (u32 step = 0; step < 30; ++step) {
      // The drift is spread over the steps from 0/30 to 29/30, so the emitter stops just short of
      // the full drift: 2.0 to the right ends at about 1.93.
      instance.SetTransform(params.orientation, position + drift * (f32(step) / 30.0f));
      // The emitter advances only on steps where PreUpdate returns true.
      if (instance.PreUpdate(position, dt)) instance.UpdateEmitter(&data, dt, ring, &manager->GetNoise());
    }
    instance.Fade = 1.0f;
  }

  // Not owned through this pointer; TearDown releases it with ParticleManager::Destroy.
  ParticleManager* manager = nullptr;
  std::unique_ptr<SceneFrame> frame;
  ParticleSystemData sparksData, ribbonData;
  // Made once the fixed clock is in: an instance's generator starts from it.
  std::unique_ptr<ParticleSystemInstance> sparks, ribbon;
};

TEST_F(GlParticleFrame, APointEmitterAndARibbonAfterThirtyStepsMatchTheirReference) {
  // Starts capturing before the emitters run, so messages from the simulation and the drawing both
  // reach the checks at the end.
  LogCapture log;
  MakeSparks(sparksData);
  MakeRibbon(ribbonData);
  sparks = std::make_unique<ParticleSystemInstance>();
  ribbon = std::make_unique<ParticleSystemInstance>();
  frame = std::make_unique<SceneFrame>();
  SceneViewCamera camera;
  camera.width = Width();
  camera.height = Height();
  camera.nearPlane = 0.1f;
  camera.farPlane = 100.0f;
  camera.fieldOfView = 60.0f;
  const f32 aspect = f32(Width()) / f32(Height());
  camera.projection = mat4::Perspective(60.0f, aspect, 0.1f, 100.0f);
  // Takes the same angle, aspect and planes as the projection above; change them together or the
  // two stop being inverses.
  camera.inverseProjection = mat4::PerspectiveInverse(60.0f, aspect, 0.1f, 100.0f);
  frame->renderView.Build(camera);
  const SceneView& view = frame->renderView;
  // Both emitters eight units ahead, the sparks below the middle and left,
  // the ribbon sweeping across on the right.
  const vec3 ahead = view.position + view.forward * 8.0f;
  // Zero drift keeps this emitter in place, while the ribbon's needs movement to stretch its
  // strip.
  Run(*sparks, sparksData, ahead - view.right * 1.5f - view.up * 1.5f, vec3());
  Run(*ribbon, ribbonData, ahead + view.right * 0.5f - view.up * 1.0f, view.right * 2.0f + view.up * 2.5f);
  // Guards against a nearly empty picture and stops before any snapshot is made.
  ASSERT_GT(sparks->LiveCount, 10u);
  ASSERT_GT(ribbon->LiveCount, 10u);

  // The order matters below: index 0 is the sparks and index 1 the ribbon.
  ParticleSnapshot* drawn[2] = {frame->CreateParticleSnapshot(sparks.get()), frame->CreateParticleSnapshot(ribbon.get())};
  for (ParticleSnapshot* snapshot : drawn) {
    ASSERT_NE(snapshot, nullptr);
    snapshot->Prepare(*frame, view, nullptr, frame->memory);
    ASSERT_GT(snapshot->DrawCount, 0u);
  }
  EXPECT_EQ(drawn[1]->IsRibbon, 1u);
  EXPECT_EQ(drawn[1]->DrawCount, ribbon->LiveCount + 1u) << "the ribbon reaches the emitter";

  context->SetRenderTarget(graphics->GetBackBuffer(), nullptr, false);
  gfx::Device* device = graphics->GetGfxDevice();
  const gfx::Viewport viewport{0, 0, Width(), Height(), 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&viewport), gfx::kOK);
  // Both blend modes mix with what is already in the target, so this background colour shows in
  // the compared pixels.
  ASSERT_EQ(device->Clear(0xFF102030u), gfx::kOK);
  SetViewCameraConstants(view, *context);
  frame->DrawParticles(*context);
  EXPECT_EQ(frame->drawCounts.particleSnapshots, 2u);
  // The records of both snapshots add up to the frame's count, so neither may be dropped or drawn
  // twice.
  EXPECT_EQ(frame->drawCounts.particleRecords, u32(drawn[0]->DrawCount) + drawn[1]->DrawCount);

  EXPECT_EQ(log.CountContaining("did not compile"), 0);
  EXPECT_EQ(log.CountContaining("effect program"), 0);
  // Any captured line fails the test and carries its own text into the report, beyond the two
  // messages counted above.
  for (const std::string& line : log.lines) ADD_FAILURE() << line;
  // Four bytes a pixel, which for the 64 by 64 device is 16384 bytes.
  std::vector<u8> pixels(size_t(Width()) * Height() * 4);
  // Presenting comes first because the read-back takes the presented frame.
  ASSERT_EQ(device->Present(), gfx::kOK);
  ASSERT_EQ(device->ReadPresentedFrame(pixels.data(), Width(), Height()), gfx::kOK);
  ExpectMatchesReference(pixels, Width(), Height(), "particle_frame");
}

}  // namespace
