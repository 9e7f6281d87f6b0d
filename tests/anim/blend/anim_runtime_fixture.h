// What the blend-node, blend-stack and skeleton tests share: a fresh
// instance table with the rig and animation types, tool-made rigs and
// animation resources added to it as rows, and an animation event that
// records what the skeleton does with its instances.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "anim/clip/compressed_clip.h"
#include "anim/resource/anim_event.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "core/memory/memory.h"
#include "resource/handles/rs_handle.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tools/kwanim/clip_encoder.h"

namespace animtest {

// Root(0) ─ spine(1) ─ head(2)
//        │          └ arm(3) ─ hand(4)
//        └ leg(5) ─ foot(6)
// Levels of detail: 7, 5 and 3 joints.
inline RigLayout RuntimeLayout() {
  RigLayout layout = BranchingLayout();
  layout.joints[0].name = "Root";
  return layout;
}

// Whether two joint transforms agree lane by lane within `tolerance`
// (mixing renormalises rotations, so the bind pose comes back within
// rounding).
inline bool NearJoint(const JointTransform& a, const JointTransform& b, f32 tolerance = 1e-6f) {
  const f32* x = reinterpret_cast<const f32*>(&a);
  const f32* y = reinterpret_cast<const f32*>(&b);
  for (u32 i = 0; i < sizeof(JointTransform) / sizeof(f32); ++i)
    if (!(std::fabs(x[i] - y[i]) <= tolerance)) return false;
  return true;
}

// Records, in order, what happened to the instances of one event.
struct EventLog {
  std::vector<std::string> lines;
  // Updates each instance answers true to before it lets go.
  int updatesAlive = 0;
};

class RecordingEvent : public AnimEvent {
public:
  RecordingEvent(EventLog* log_, const char* tag_) : log(log_), tag(tag_) {}
  AnimEvent* Clone() const override {
    auto* copy = new RecordingEvent(log, tag);
    CopyFrom(*copy, *this);
    return copy;
  }
  bool Update(Skeleton*, Entity*, f32) override {
    log->lines.push_back(std::string("update ") + tag);
    return ++updates <= log->updatesAlive;
  }
  void Fire(Skeleton*, Entity*) override { log->lines.push_back(std::string("fire ") + tag); }
  void End(Skeleton*) override { log->lines.push_back(std::string("end ") + tag); }

  EventLog* log;
  const char* tag;
  int updates = 0;
};

struct EventRecipe {
  f32 time;
  const char* joint;  // "" for the owner (joint 0)
  const char* tag;
};

struct AnimRecipe {
  f32 length = 1.0f;
  std::vector<u8> tracks;  // the rig joint of each clip channel, ascending
  std::vector<AnimLoopWindow> windows;
  std::vector<EventRecipe> events;
  EventLog* log = nullptr;
  // When set, a compressed clip of these channels (root motion included
  // when it has root tracks) is played.
  const kwanim::ClipSource* source = nullptr;
};

class AnimRuntimeTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterRigType();
    RegisterAnimResourceType();
  }

  // Rows are referenced, as a prototype naming them would, so that they
  // stay loaded when the last node or skeleton lets go.
  RsRef<Rig> AddRig(const RigLayout& layout = RuntimeLayout()) {
    const RsRef<Rig> rig =
        RsRef<Rig>::FromRow(table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
    rig.AddRef();
    return rig;
  }

  RsRef<AnimResource> AddAnim(const AnimRecipe& recipe) {
    void* block = MemAlloc(sizeof(AnimResource), 16, kMEMTAG_AnimData);
    auto* resource = new (block) AnimResource();
    resource->playLength = recipe.length;
    resource->inverseLength = recipe.length > 0 ? 1.0f / recipe.length : 0.0f;
    resource->jointCount = u8(recipe.tracks.size());
    resource->tables = static_cast<u8*>(MemAlloc(AnimResource::MorphTableOffset(resource->jointCount) + 16, 16,
                                                 kMEMTAG_AnimData));
    std::memset(resource->tables, 0, AnimResource::MorphTableOffset(resource->jointCount) + 16);
    for (size_t i = 0; i < recipe.tracks.size(); ++i) resource->tables[i] = recipe.tracks[i];
    for (const AnimLoopWindow& window : recipe.windows) resource->loopWindows.PushBack(window);
    for (const EventRecipe& e : recipe.events) {
      auto* event = new RecordingEvent(recipe.log, e.tag);
      event->JointName = Name::Intern(e.joint);
      AnimEventKey key;
      key.Time = e.time;
      key.Event = event;
      resource->events.PushBack(key);
    }
    if (recipe.source != nullptr) {
      std::vector<u8> image;
      std::string error;
      EXPECT_TRUE(kwanim::EncodeCompressedClip(*recipe.source, kwanim::ClipEncoding{}, &image, &error)) << error;
      auto* bytes = static_cast<u8*>(MemAlloc(image.size() + 64, 16, kMEMTAG_AnimData));
      std::memset(bytes, 0, image.size() + 64);
      std::memcpy(bytes, image.data(), image.size());
      resource->clip = CreateCompressedClip(bytes, u32(image.size()), bytes);
      EXPECT_NE(resource->clip, nullptr);
    }
    const RsRef<AnimResource> anim =
        RsRef<AnimResource>::FromRow(table->AddExternalInstance(RsTypeOf<AnimResource>::Descriptor(), resource));
    anim.AddRef();
    return anim;
  }
};

}  // namespace animtest
