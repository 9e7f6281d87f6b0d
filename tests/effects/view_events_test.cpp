// The event kinds that change the whole view or the owner's look: the post
// and time events read from effect text, the time event's world speeds and
// the material event's slots, overrides and weights on the owner's meshes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "effects/co_render_mesh.h"
#include "effects/events/material_event.h"
#include "effects/events/time_event.h"
#include "effects/post_event.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

// Every instance in these tests sits at the origin, so a camera placed at (0, 0, z) is exactly z
// away from it.
Transform ViewOrigin() { return Transform{vec3(0, 0, 0), quat::Identity()}; }

// An effect read from text, destroyed with the helper.
struct ViewTextEffect {
  // The effect and modifier types are registered before the read, because the text names its
  // classes. The read starts from a null `object`, which ReadText fills in, and the stream's error
  // flag is copied because the stream ends with the constructor.
  explicit ViewTextEffect(const std::string& text) {
    RegisterEffectType();
    RegisterAttributeModifiers();
    TextInputDataStream in(text.c_str(), text.size());
    RsTypeOf<Effect>::Descriptor()->ReadText(&object, in);
    errors = in.HasErrors();
  }
  // The object is held as a void pointer, so it goes back through its type's manager rather than
  // through delete. A read that made nothing leaves it null and there is nothing to destroy.
  ~ViewTextEffect() {
    if (object != nullptr) RsTypeOf<Effect>::Descriptor()->Manager->DestroyObject(RsTypeOf<Effect>::Descriptor(), object);
  }
  Effect* Get() const { return static_cast<Effect*>(object); }
  // Gives null both for a failed read and for an empty timeline, so one null check in a test
  // covers both.
  Event* First() const { return Get() != nullptr && Get()->Timeline.Count() != 0 ? Get()->Timeline[0] : nullptr; }
  // The text form of the effect, which a second helper can read to check the round trip. It does
  // not check `object`, so use it after a read that produced an effect.
  std::string Written() const {
    TextOutputDataStream out;
    RsTypeOf<Effect>::Descriptor()->WriteText(object, out);
    return out.GetText();
  }
  void* object = nullptr;
  bool errors = false;
};

// Reads every field from text with a value that differs from its default, then passes the written
// text through a second read. The values are compared rather than the text, so the layout of the
// output does not matter.
TEST(ViewEventText, APostEventReadsItsListsTimesAndRangesAndWritesThemBack) {
  ViewTextEffect effect(
      "Effect{SortedTimeline=[PostEvent{PostModifiers=[FloatAttributeModifier{AttributeName=Exposure;Value=2;}];"
      "FogModifiers=[Vec3AttributeModifier{AttributeName=FogColor;},FloatAttributeModifier{AttributeName=FogDensity;"
      "}];Duration=2;FadeInTime=0.5;FadeOutTime=0.25;Distance=<10,20>;FacingRange=<0,1>;}];}");
  ASSERT_FALSE(effect.errors);
  auto* post = static_cast<PostEvent*>(effect.First());
  ASSERT_NE(post, nullptr);
  // The cast above checks nothing at run time, so the type is compared before any PostEvent field
  // is read.
  ASSERT_EQ(post->GetType(), PostEvent::GetStaticType());
  ASSERT_EQ(post->PostModifiers.Count(), 1u);
  EXPECT_EQ(post->FogModifiers.Count(), 2u);
  EXPECT_EQ(post->Duration, 2.0f);
  EXPECT_EQ(post->FadeInTime, 0.5f);
  EXPECT_EQ(post->FadeOutTime, 0.25f);
  EXPECT_EQ(post->Distance.min, 10.0f);
  EXPECT_EQ(post->Distance.max, 20.0f);
  EXPECT_EQ(post->FacingRange.min, 0.0f);
  EXPECT_EQ(post->FacingRange.max, 1.0f);

  ViewTextEffect back(effect.Written());
  auto* again = static_cast<PostEvent*>(back.First());
  ASSERT_NE(again, nullptr) << effect.Written();
  EXPECT_EQ(again->PostModifiers.Count(), 1u);
  EXPECT_EQ(again->FogModifiers.Count(), 2u);
  EXPECT_EQ(again->Distance.max, 20.0f);

  // Empty bodies leave the constructors' values in place: a FacingRange with both ends at -1, and
  // a TimeScale of 1, which asks for normal speed.
  ViewTextEffect defaults("Effect{SortedTimeline=[PostEvent{},TimeEvent{}];}");
  ASSERT_EQ(defaults.Get()->Timeline.Count(), 2u);
  const auto* fresh = static_cast<PostEvent*>(defaults.Get()->Timeline[0]);
  EXPECT_EQ(fresh->Distance.min, 0.0f);
  EXPECT_EQ(fresh->FacingRange.min, -1.0f);
  EXPECT_EQ(fresh->FacingRange.max, -1.0f);
  EXPECT_EQ(static_cast<TimeEvent*>(defaults.Get()->Timeline[1])->TimeScale, 1.0f);
}

// CreateInstance takes a mask of allowed kinds, and each event answers to its own bit alone. The
// table pairs each event with its bit and with the running type it must produce.
TEST(ViewEventText, EachKindMakesItsRunningObjectOnlyWhenItsMaskBitIsSet) {
  PostEvent post;
  TimeEvent time;
  MaterialEvent material;
  struct Case {
    Event* event;
    u32 bit;
    RTTIType* (*instanceType)();
  } cases[] = {
      {&post, kEVK_Post, &PostEventInstance::GetStaticType},
      {&time, kEVK_Time, &TimeEventInstance::GetStaticType},
      {&material, kEVK_Material, &MaterialEventInstance::GetStaticType},
  };
  for (const Case& c : cases) {
    // The complement sets all the other bits, so the null result shows that the event tests its
    // own bit and not merely a mask that is not zero.
    EXPECT_EQ(c.event->CreateInstance(nullptr, 0, s32(~c.bit), ViewOrigin(), 1.0f, 0, nullptr), nullptr) << c.bit;
    EventInstance* made = c.event->CreateInstance(nullptr, 0, s32(c.bit), ViewOrigin(), 1.0f, 0, nullptr);
    ASSERT_NE(made, nullptr) << c.bit;
    EXPECT_EQ(made->GetType(), c.instanceType()) << c.bit;
    // The caller owns the instance. It goes before the events above, which are locals of the test.
    delete made;
  }
}

// The four worlds, created for the test and made the global manager.
class TimeEvents : public ::testing::Test {
protected:
  // The worker count is set to 0 before any world is created. The manager becomes global only once
  // all four worlds are in it, since a time event instance is handed no manager of its own.
  void SetUp() override {
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    for (s32 type : {WORLD_Game, WORLD_FX, WORLD_Debug, WORLD_Anvilworks})
      manager.AddWorld(new SimWorld(WorldType(type), nullptr));
    SimulationManager::SetGlobal(&manager);
  }
  // Instances are locals of the test bodies, so their destructors have already put the speeds back
  // through the global manager by the time it is cleared here. The worker count is then set to 2
  // for later tests.
  void TearDown() override {
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // The requested multipliers of worlds 0 to 3.
  std::vector<f32> Scales() {
    std::vector<f32> out;
    // The requested multiplier is read, not the applied one, because no test here steps a world.
    // The index is the world type, so results can be looked up with the WORLD_ values.
    for (s32 i = 0; i < 4; ++i) out.push_back(manager.GetWorld(i)->GetRequestedTimeMultiplier());
    return out;
  }
  bool Pending(s32 world) { return manager.GetWorld(world)->IsTimeChangePending(); }

  SimulationManager manager;
  TimeEvent event;
};

// The requested speed is 1 + (TimeScale - 1) * weight. With TimeScale 0.25 and half weight that is
// 1 - 0.75 * 0.5 = 0.625. An update applies the weight for the elapsed time before its own step,
// so the first one still asks for 1.
TEST_F(TimeEvents, TheScaleFollowsTheWeightOnEveryWorldButTheDebugOneAndReturnsToOneAtTheEnd) {
  event.Duration = 1.0f;
  event.FadeInTime = 0.5f;
  event.TimeScale = 0.25f;
  TimeEventInstance instance(event, 1.0f, ViewOrigin());
  EXPECT_EQ(instance.StartWith(nullptr), kEFS_Playing);
  struct Step {
    f32 scale;  // at the update's elapsed time
  } steps[] = {{1.0f}, {0.625f}, {0.25f}};  // elapsed 0, 0.25 (half weight), 0.5 (full)
  for (const Step& step : steps) {
    EXPECT_EQ(instance.UpdateWith(0.25f, nullptr), kEFS_Playing);
    const std::vector<f32> scales = Scales();
    EXPECT_FLOAT_EQ(scales[WORLD_Game], step.scale);
    EXPECT_FLOAT_EQ(scales[WORLD_FX], step.scale);
    EXPECT_FLOAT_EQ(scales[WORLD_Anvilworks], step.scale);
    EXPECT_EQ(scales[WORLD_Debug], 1.0f);
    // The change is pending even after the first step, which asks for the normal speed of 1. The
    // debug world gets no request at all.
    EXPECT_TRUE(Pending(WORLD_Game));
    EXPECT_FALSE(Pending(WORLD_Debug));
  }
  instance.UpdateWith(0.25f, nullptr);  // elapsed 0.75
  instance.UpdateWith(0.25f, nullptr);  // elapsed 1: still within
  EXPECT_FLOAT_EQ(Scales()[WORLD_Game], 0.25f);
  // Five updates of 0.25 have brought the elapsed time to 1.25, so this sixth one ends the event.
  // No fade-out was set, so the speed goes from 0.25 straight back to 1.
  EXPECT_EQ(instance.UpdateWith(0.25f, nullptr), kEFS_Finished) << "elapsed is past 1";
  EXPECT_EQ(Scales()[WORLD_Game], 1.0f);
  EXPECT_EQ(Scales()[WORLD_Anvilworks], 1.0f);
}

// Distance weight falls from the range's near end to its far end, and a camera beyond the far end
// finishes the event at its start. Two running events do not combine: each update overwrites the
// requested speed.
TEST_F(TimeEvents, DistanceWeakensAndEndsItAndTheLastUpdatedOfTwoDecides) {
  event.Duration = 10.0f;
  event.TimeScale = 0.5f;
  event.Distance = {10.0f, 20.0f};
  PostEventCamera camera;
  camera.position = vec3(0, 0, 25);
  TimeEventInstance far(event, 1.0f, ViewOrigin());
  EXPECT_EQ(far.StartWith(&camera), kEFS_Finished);
  EXPECT_EQ(Scales()[WORLD_Game], 1.0f) << "nothing written";

  // 15 is halfway between 10 and 20, so the weight is 0.5 and the speed 1 + (0.5 - 1) * 0.5 =
  // 0.75.
  camera.position = vec3(0, 0, 15);
  TimeEventInstance near(event, 1.0f, ViewOrigin());
  ASSERT_EQ(near.StartWith(&camera), kEFS_Playing);
  near.UpdateWith(0.1f, &camera);
  EXPECT_NEAR(Scales()[WORLD_Game], 0.75f, 1e-4f) << "half the distance weight";

  TimeEvent other;
  other.Duration = 10.0f;
  other.TimeScale = 2.0f;
  TimeEventInstance second(other, 1.0f, ViewOrigin());
  second.StartWith(nullptr);
  second.UpdateWith(0.1f, nullptr);
  // The second event has no distance range or fade, so it asks for its full scale of 2. Had the
  // two been multiplied, the result would be 1.5.
  EXPECT_FLOAT_EQ(Scales()[WORLD_Game], 2.0f);
  near.UpdateWith(0.1f, &camera);
  EXPECT_NEAR(Scales()[WORLD_Game], 0.75f, 1e-4f);
}

// Covers the ways back to normal speed other than running out: destruction while playing and an
// explicit Stop. It also covers the duration scale and the handling of unusable speeds.
TEST_F(TimeEvents, StopTheDestructorAndADurationScaleBehaveAsTheirNamesSay) {
  event.Duration = 3.0f;
  event.TimeScale = 0.5f;
  {
    TimeEventInstance scaled(event, 2.0f, ViewOrigin());
    // The constructor's second argument multiplies the event's duration: 3 * 2 = 6.
    EXPECT_EQ(scaled.GetDuration(), 6.0f);
    scaled.StartWith(nullptr);
    scaled.UpdateWith(0.1f, nullptr);
    EXPECT_EQ(Scales()[WORLD_FX], 0.5f);
  }
  EXPECT_EQ(Scales()[WORLD_FX], 1.0f) << "the destructor restores normal speed";
  TimeEventInstance stopped(event, 1.0f, ViewOrigin());
  stopped.StartWith(nullptr);
  stopped.UpdateWith(0.1f, nullptr);
  // Stop resets the speed itself, so no further update is needed before the checks.
  stopped.Stop();
  EXPECT_EQ(stopped.GetState(), kEFS_Finished);
  EXPECT_EQ(Scales()[WORLD_Game], 1.0f);

  // Data asking for no number or a negative speed gets normal speed or a
  // standstill, never a broken clock.
  const f32 asked[] = {NAN, -2.0f};
  const f32 given[] = {1.0f, 0.0f};
  // The arrays pair up by index: NaN gives 1 and -2 gives 0. `odd` ends with each pass and
  // restores normal speed, so the next pass starts from 1.
  for (u32 i = 0; i < 2; ++i) {
    event.TimeScale = asked[i];
    TimeEventInstance odd(event, 1.0f, ViewOrigin());
    odd.StartWith(nullptr);
    odd.UpdateWith(0.1f, nullptr);
    EXPECT_EQ(Scales()[WORLD_Game], given[i]) << asked[i];
  }
}

// An owner with a child, each with a render mesh, and an item hung on a
// joint (reached through the joint look-up), in the game world.
class MaterialEvents : public ::testing::Test {
protected:
  // The scene graph and the known domains come first, because the entities made afterwards carry
  // render meshes and are created in a known domain.
  void SetUp() override {
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    CreateKnownDomains();
    world = new SimWorld(WORLD_Game, nullptr);
    owner = MakeEntity("Owner", true);
    child = MakeEntity("Child", true);
    item = MakeEntity("Item", true);
    bare = MakeEntity("Bare", false);
    // Only the child and the bare entity are attached below the owner. The item stays unattached,
    // so the joint look-up is the one way an event can reach it.
    Place(child)->SetParent(Place(owner));
    Place(bare)->SetParent(Place(owner));
    s_item = Place(item);
    SetMaterialEventJointLookup(&JointItems);
    MaterialModifierEntry entry;
    // The entry has a handle but no modifier definitions. These tests look only at which event
    // overrides a mesh and how strongly.
    entry.material = RsRef<Material>(0x40);
    event.MaterialModifiers.PushBack(entry);
  }
  // The look-up is removed before the item it hands out disappears. The world goes next, then the
  // domains its entities used, then the destroyed components, and the scene graph last. Swapping
  // these would leave users behind without what they use.
  void TearDown() override {
    SetMaterialEventJointLookup(nullptr);
    s_item = nullptr;
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    DestroySceneGraph();
  }
  // The hook is a plain function pointer and cannot carry the fixture, so the item is kept in a
  // static. The same item is given whichever entity is asked about.
  static void JointItems(Entity*, Array<CoTransform*>& out) {
    if (s_item != nullptr) out.PushBack(s_item);
  }
  // Every entity made here has a transform, and the mesh is optional, which gives the walk over
  // children a target without a mesh.
  Entity* MakeEntity(const char* name, bool withMesh) {
    Entity* entity = Entity::Create(Name::Intern(name), world, GetKnownDomain(kKD_Player));
    entity->AddComponent(static_cast<Component*>(CoTransform::GetStaticType()->CreateObject()));
    if (withMesh) entity->AddComponent(static_cast<Component*>(CoRenderMesh::GetStaticType()->CreateObject()));
    return entity;
  }
  static CoTransform* Place(Entity* entity) { return entity->GetComponent<CoTransform>(); }
  static CoRenderMesh* Mesh(Entity* entity) { return entity->GetComponent<CoRenderMesh>(); }
  // The weight the event shows on a mesh: its override's strength when the
  // override comes from `from`, else -1.
  static f32 Shown(Entity* entity, const MaterialEvent& from) {
    const MeshInstance::ModifierRecord* record = Mesh(entity)->instance.GetModifiers();
    // An override is recognised by the address of the event's own modifier list, so two events
    // with equal contents are still told apart. The -1 stays distinct from an override that is
    // present with weight 0.
    return record != nullptr && record->source == &from.MaterialModifiers ? record->strength : -1.0f;
  }

  static CoTransform* s_item;
  SimWorld* world = nullptr;
  Entity* owner = nullptr;
  Entity* child = nullptr;
  Entity* item = nullptr;
  Entity* bare = nullptr;
  MaterialEvent event;
};
CoTransform* MaterialEvents::s_item = nullptr;

// The fade-in covers elapsed 0 to 0.25 and the fade-out 0.5 to 1. The updates start at 0, 0.25,
// 0.5, 0.75 and 1, which gives weights 0, 1, 1, 0.5 and 0; the sixth starts at 1.25 and finishes.
TEST_F(MaterialEvents, TheWeightFadesInAndOutOnEveryMeshOfTheOwnerItsChildrenAndItsJointItems) {
  event.Duration = 1.0f;
  event.FadeInTime = 0.25f;
  event.FadeOutTime = 0.5f;
  MaterialEventInstance instance(event, 1.0f, ViewOrigin(), owner);
  instance.Start();
  EXPECT_EQ(instance.GetState(), kEFS_Playing);
  for (Entity* target : {owner, child, item}) EXPECT_EQ(Shown(target, event), 0.0f) << "the start's update";
  // Updates of 0.25 s: each shows the weight at the elapsed time before it.
  const f32 weights[] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f};
  for (f32 weight : weights) {
    EXPECT_EQ(instance.Update(0.25f), kEFS_Playing);
    for (Entity* target : {owner, child, item}) EXPECT_FLOAT_EQ(Shown(target, event), weight) << instance.GetElapsed();
  }
  EXPECT_EQ(instance.Update(0.25f), kEFS_Finished) << "the duration has passed";
  for (Entity* target : {owner, child, item}) {
    // The record itself outlives the override, so the check is for an empty source and not for a
    // null record.
    EXPECT_EQ(Mesh(target)->instance.GetModifiers()->source, nullptr) << "its override is cleared";
    EXPECT_EQ(Mesh(target)->instance.GetModifierSlotMask(), 0u) << "its slot is given back";
  }
}

TEST_F(MaterialEvents, WithoutAFadeOutTheWeightHoldsUntilTheEndAndReleaseStartsTheFadeOut) {
  event.Duration = 1.0f;
  MaterialEventInstance held(event, 1.0f, ViewOrigin(), owner);
  held.Start();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(held.Update(0.25f), kEFS_Playing);
    EXPECT_EQ(Shown(owner, event), 1.0f) << i;
  }
  EXPECT_EQ(held.Update(0.25f), kEFS_Finished);
  held.Release();  // as a releasing effect does to all its events
  EXPECT_EQ(held.Update(0.25f), kEFS_Finished) << "an ended event stays ended";
  EXPECT_EQ(Mesh(owner)->instance.GetModifierSlotMask(), 0u);

  // A negative duration means the event plays until it is released, and the duration scale of 2
  // does not change that.
  event.Duration = -1.0f;
  event.FadeInTime = 0.5f;
  event.FadeOutTime = 1.0f;
  MaterialEventInstance lasting(event, 2.0f, ViewOrigin(), owner);
  EXPECT_TRUE(lasting.IsUntilReleased());
  lasting.Start();
  lasting.Update(10.0f);
  lasting.Update(0.5f);
  EXPECT_EQ(Shown(owner, event), 1.0f);
  lasting.Release();
  EXPECT_EQ(lasting.GetState(), kEFS_Releasing);
  // Release gives the event a new duration of fade-in plus fade-out, 0.5 + 1 = 1.5, without the
  // scale of 2. The weights below match a clock set to the end of the fade-in: 1 at elapsed 0.5,
  // then (1.5 - 1) / 1 = 0.5.
  EXPECT_EQ(lasting.GetDuration(), 1.5f);
  EXPECT_EQ(lasting.Update(0.5f), kEFS_Releasing);
  EXPECT_EQ(Shown(owner, event), 1.0f);
  lasting.Update(0.5f);
  EXPECT_EQ(Shown(owner, event), 0.5f);
}

TEST_F(MaterialEvents, TheLaterEventMasksTheEarlierWhichTakesOverAgainWhenItEnds) {
  event.Duration = 10.0f;
  event.FadeInTime = 1.0f;
  MaterialEvent later;
  later.Duration = 10.0f;
  MaterialEventInstance first(event, 1.0f, ViewOrigin(), owner);
  first.Start();
  first.Update(0.5f);
  // An update shows the weight from before its own step, so a step of zero length is needed to
  // make the weight at 0.5 visible.
  first.Update(0.0f);
  EXPECT_EQ(Shown(owner, event), 0.5f);
  {
    MaterialEventInstance second(later, 1.0f, ViewOrigin(), owner);
    second.Start();
    EXPECT_EQ(Shown(owner, later), 1.0f);
    // The masked event still advances its clock, from 0.5 to 0.75, which is the weight it shows
    // once it is on top again.
    first.Update(0.25f);
    EXPECT_EQ(Shown(owner, later), 1.0f) << "the earlier one is not topmost and leaves the mesh alone";
    // Bits 0 and 1: each event holds a slot of its own on the mesh, masked or not.
    EXPECT_EQ(Mesh(owner)->instance.GetModifierSlotMask(), 3u);
  }
  // The end of the later event leaves the mesh without an override. The earlier one puts its own
  // back at its next update and not before.
  EXPECT_EQ(Mesh(owner)->instance.GetModifiers()->source, nullptr) << "the later one cleared its own override";
  first.Update(0.0f);
  EXPECT_EQ(Shown(owner, event), 0.75f) << "rebuilt at its current weight";
}

// Each update looks for meshes again, so targets may join while the event runs. GetSlot answers -2
// for a mesh the instance does not hold, and the slot number otherwise.
TEST_F(MaterialEvents, MeshesAttachedLaterArePickedUpAndMeshlessOrOwnerlessTargetsAreSkipped) {
  event.Duration = -1.0f;
  MaterialEventInstance instance(event, 1.0f, ViewOrigin(), owner);
  instance.Start();
  EXPECT_EQ(instance.GetSlot(Mesh(child)), 0);
  Entity* late = MakeEntity("Late", true);
  EXPECT_EQ(instance.GetSlot(Mesh(late)), -2);
  // Attached below the child, not the owner, so the event has to walk more than one level down to
  // find it.
  Place(late)->SetParent(Place(child));
  instance.Update(0.1f);
  EXPECT_EQ(instance.GetSlot(Mesh(late)), 0);
  EXPECT_EQ(Shown(late, event), 1.0f);

  // This entity has no transform, which is where the walk over children begins, so the event plays
  // on without touching a mesh.
  Entity* loose = Entity::Create(Name::Intern("Loose"), world, GetKnownDomain(kKD_Player));
  MaterialEventInstance nothing(event, 1.0f, ViewOrigin(), loose);
  nothing.Start();
  EXPECT_EQ(nothing.Update(0.1f), kEFS_Playing) << "an owner without a transform is never modified";
  instance.Stop();
  EXPECT_EQ(instance.GetSlot(Mesh(owner)), -2) << "the table is emptied";
}

// Bit i of the mask stands for slot base + i. Releasing slot 1 of three leaves 0b101; releasing
// slot 0 then moves the base to 2 and the mask to 1, while slot 2 keeps its number for its holder.
TEST(ModifierSlots, SlotsStackOverABaseThatFollowsTheLowestTakenSlot) {
  MeshInstance mesh;
  EXPECT_EQ(mesh.GetTopModifierSlot(), -1);
  EXPECT_EQ(mesh.AllocModifierSlot(), 0);
  EXPECT_EQ(mesh.AllocModifierSlot(), 1);
  EXPECT_EQ(mesh.AllocModifierSlot(), 2);
  EXPECT_EQ(mesh.GetTopModifierSlot(), 2);
  mesh.ReleaseModifierSlot(1);
  EXPECT_EQ(mesh.GetModifierSlotMask(), 0b101u) << "a gap in the middle stays";
  mesh.ReleaseModifierSlot(0);
  EXPECT_EQ(mesh.GetModifierSlotMask(), 1u);
  EXPECT_EQ(mesh.GetModifierSlotBase(), 2) << "the base moves up to the lowest taken slot";
  EXPECT_EQ(mesh.GetTopModifierSlot(), 2);
  // A new slot goes one above the highest taken one, so the latest event is topmost.
  EXPECT_EQ(mesh.AllocModifierSlot(), 3);
  mesh.ReleaseModifierSlot(40);
  mesh.ReleaseModifierSlot(-1);
  EXPECT_EQ(mesh.GetModifierSlotMask(), 3u) << "slots outside the stack change nothing";
  mesh.ReleaseModifierSlot(3);
  mesh.ReleaseModifierSlot(2);
  EXPECT_EQ(mesh.GetModifierSlotMask(), 0u);
  EXPECT_EQ(mesh.AllocModifierSlot(), 0) << "an empty stack starts again at 0";
  EXPECT_EQ(mesh.GetModifierSlotBase(), 0);
}

TEST(MaterialEventText, PairsAreKeptInMaterialOrderAndARepeatedMaterialKeepsTheLaterList) {
  // Handles by row: no resource table resolves these names, so the text
  // form is driven through the value directly.
  MaterialEvent event;
  MaterialModifierTable table;
  // The definitions are plain new objects, and the event that receives the table takes them over.
  // Lists differ only in length, which is how the tests tell which one was kept.
  auto entry = [](s32 handle, u32 modifiers) {
    MaterialModifierEntry made;
    made.material = RsRef<Material>(handle);
    for (u32 i = 0; i < modifiers; ++i) made.definitions.PushBack(new FloatAttributeModifier());
    return made;
  };
  table.entries.PushBack(entry(0x30, 1));
  table.entries.PushBack(entry(0x10, 2));
  table.entries.PushBack(entry(0x20, 1));
  event.SetMaterialModifiers(table);
  ASSERT_EQ(event.MaterialModifiers.Count(), 3u);
  EXPECT_EQ(event.MaterialModifiers[0].material.Handle(), 0x10);
  EXPECT_EQ(event.MaterialModifiers[2].material.Handle(), 0x30);

  MaterialModifierTable repeated;
  repeated.entries.PushBack(entry(0x10, 1));
  repeated.entries.PushBack(entry(0x10, 3));
  event.SetMaterialModifiers(repeated);  // the old lists and the dropped repeat go (the leak check sees them)
  ASSERT_EQ(event.MaterialModifiers.Count(), 1u);
  EXPECT_EQ(event.MaterialModifiers[0].definitions.Count(), 3u);
}

// An `@` without a name gives an empty material reference, so both pairs in this text share one
// key.
TEST(MaterialEventText, TheMapReadsFromEffectTextWithItsModifierLists) {
  ViewTextEffect effect(
      "Effect{SortedTimeline=[MaterialEvent{MaterialModifiers={@=[FloatAttributeModifier{AttributeName=Glow;},"
      "FloatAttributeModifier{}];@=[FloatAttributeModifier{}];};ModifyAllMaterials=true;Duration=-1;"
      "FadeInTime=0.5;}];}");
  ASSERT_FALSE(effect.errors) << effect.Written();
  auto* material = static_cast<MaterialEvent*>(effect.First());
  ASSERT_NE(material, nullptr);
  // Both pairs name no material: one key, the later list kept.
  ASSERT_EQ(material->MaterialModifiers.Count(), 1u);
  // The first list had two modifiers and the second one, so a count of 1 shows that the later list
  // replaced the earlier instead of joining it.
  EXPECT_EQ(material->MaterialModifiers[0].definitions.Count(), 1u);
  EXPECT_TRUE(material->ModifyAllMaterials);
  EXPECT_EQ(material->Duration, -1.0f);
  EXPECT_EQ(material->FadeInTime, 0.5f);
  ViewTextEffect back(effect.Written());
  auto* again = static_cast<MaterialEvent*>(back.First());
  ASSERT_NE(again, nullptr) << effect.Written();
  EXPECT_EQ(again->MaterialModifiers.Count(), 1u) << effect.Written();
}

}  // namespace
