// Object data with placed meshes and trees over loaded mesh sets, a work
// clock that stands still unless a test steps it, and a frame looking down -Z from the
// origin, for the object cache and scene command tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/time/timer.h"
#include "render/device/meshes/mesh.h"
#include "render/scene/objects/object_cache.h"
#include "render/scene/scene_frame.h"
#include "resource/types/rs_descriptor_registry.h"
#include "tests/render/scene/scene_resources.h"
#include "world/objects/object_data.h"

// Every read of the time-stamp counter moves it on by `step` seconds.
class SteppingClock : public ClockSource {
public:
  explicit SteppingClock(f64 step) : m_step(step) {}
  s64 PerformanceCounter() override { return 0; }
  s64 PerformanceFrequency() override { return 1; }
  u64 TimeStampCounter() override {
    m_seconds += m_step;
    return u64(m_seconds / CpuClock::SecondsPerTick());
  }
  void SetStep(f64 step) { m_step = step; }

private:
  f64 m_seconds = 1000.0;
  f64 m_step;
};

class ObjectCacheTest : public SceneResourceTest {
protected:
  void SetUp() override {
    SceneResourceTest::SetUp();
    RegisterObjectDataType();
    CpuClock::SecondsPerTick();  // calibrated before the stepping clock is in
    // A still clock unless a test steps it: a build's time budget then
    // never runs out on a slow or loaded machine.
    UseClock(0.0);
    set = AddSet({{}, {}, {}}, &setObject);
    for (u32 i = 0; i < 3; ++i) setObject->lods[i].Mesh = AddObject<Mesh>(new Mesh());
    setObject->boundingSphere.radius = 1.0f;
    setObject->boundingBox = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
    view.position = vec3(0, 0, 0);
    view.forward = vec3(0, 0, -1);
    view.sizeFactor = 1.0f;
    view.worldFrustum = Frustum::ComputeCorners(mat4::PerspectiveInverse(90.0f, 1.0f, 1.0f, 5000.0f));
    frame->cullingView = view;
  }
  void TearDown() override {
    CpuClock::SetSource(nullptr);
    frame.reset();
    SceneResourceTest::TearDown();
  }
  void UseClock(f64 step) {
    clock.SetStep(step);
    CpuClock::SetSource(&clock);
  }
  static void Place(PlacementHeader& header, const vec3& position, f32 scale = 2.0f, u32 flags = 0) {
    header.position[0] = position.x;
    header.position[1] = position.y;
    header.position[2] = position.z;
    header.scale = scale;
    header.flags = flags;
  }
  // `count` meshes of visual type `type` in a row in front of the camera.
  void AddMeshes(ObjectData& data, u32 type, u32 count, f32 z = -50.0f) {
    for (u32 i = 0; i < count; ++i) {
      MeshPlacement& placement = data.meshes[type][data.meshes[type].AddDefault(1)];
      Place(placement.header, vec3(f32(i % 20) - 10.0f, 0.0f, z - f32(i / 20)));
      placement.meshSet = set;
    }
  }
  void AddTrees(ObjectData& data, u32 type, u32 count) {
    for (u32 i = 0; i < count; ++i) {
      TreePlacement& placement = data.trees[type][data.trees[type].AddDefault(1)];
      Place(placement.header, vec3(f32(i % 20) - 10.0f, 0.0f, -60.0f - f32(i / 20)));
      placement.meshSet = set;
    }
  }
  ObjectCache* NewCache(const ObjectData& data, u32 key = 7) {
    const s32 id[2] = {1, 2};
    return new ObjectCache(id, vec3(0, 0, 0), &data, key);
  }

  RsRef<MeshSet> set;
  MeshSet* setObject = nullptr;
  SteppingClock clock{0.0};
  SceneView view;
  std::unique_ptr<SceneFrame> frame{new SceneFrame()};
  Array<TextureSet* const*> demand;
};
