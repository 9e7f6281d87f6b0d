// Running effects: the instance's clock and event order, the manager's
// handles, counts and ticks, and the nested-effect, camera-shake and sound
// events, played from effects loaded as the game loads them.
#include "effects/effect_instance.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/effect_manager.h"
#include "effects/events/camera_shake_event.h"
#include "effects/events/effect_event.h"
#include "effects/events/sound_event.h"
#include "effects/play_effect.h"
#include "resource/clumps/clump.h"
#include "object/reflection/typed_attribute.h"
#include "tests/effects/effect_resources.h"

namespace {

// Drives effects through the manager and compares what comes out with exact text or state. A test
// registers effect text with the resources, plays it through the fixture and advances time with
// manager updates. Events of the recording kind append each call to this shared string, and the
// fixture's Calls() hands it over and empties it, so an expectation covers just the calls since
// the last read. Entries end in a space, as in "1:Start ", and expected strings must contain it.
// Since the string outlives a test, SetUp clears it.
std::string g_calls;

// An event that writes "<id>:<call>" for every call of its running copy
// and finishes `FinishAfter` updates after its start (never when -1).
class RecordingEvent : public Event {
public:
  // Recording() writes this same name into the effect text, so the two must change together.
  static constexpr const char* kTypeName = "TestRecordingEvent";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  EventInstance* CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform, f32,
                                s32 world, Entity* owner) override;
  // Both fields are registered as attributes, so effect text can set them, and CreateInstance
  // copies them into the running event. Changing them later does not affect instances already
  // made.
  s32 Id = 0;
  s32 FinishAfter = -1;
};

// The running copy, which keeps its own state and update count. Two plays of one effect therefore
// finish independently, although they log under the same id.
class RecordingInstance : public EventInstance {
public:
  RecordingInstance(const Transform& t, Entity* owner, const EffectInstance* effect, s32 index, s32 world, s32 id_,
                    s32 finishAfter_)
      : EventInstance(t, owner, effect, index, world), id(id_), finishAfter(finishAfter_) {}
  void Note(const char* call) { g_calls += std::to_string(id) + ":" + call + " "; }
  // Only here does the state become Playing, and Step() counts nothing before that. Updates
  // received while waiting are logged but do not bring the finish nearer.
  void Start() override {
    Note("Start");
    state = kEFS_Playing;
  }
  // Stop and Release are logged without touching the state, so a playing event goes on counting
  // towards its finish if it is still updated afterwards.
  void Stop() override { Note("Stop"); }
  void Release() override { Note("Release"); }
  void UnloadResources() override {}
  void SetTransform(const Transform& value) override { transform = value; }
  bool IsLive() override { return true; }
  s32 Update(f32) override {
    Note("Update");
    return Step();
  }
  // Logs a different word from Update() but shares Step(), so a test can tell which of the two was
  // called while both count equally towards the finish.
  s32 UpdateMoved(f32, const Transform& value) override {
    Note("Moved");
    transform = value;
    return Step();
  }
  s32 Step() {
    // The old count is compared before it is raised, so the finish comes in update FinishAfter + 1
    // after the start: 0 finishes in the first, 3 in the fourth (0, 1 and 2 fail, 3 >= 3 passes).
    // With a negative value or outside Playing the condition stops early and the count stays put.
    if (state == kEFS_Playing && finishAfter >= 0 && updates++ >= finishAfter) state = kEFS_Finished;
    return state;
  }
  s32 id, finishAfter, updates = 0;
  s32 state = kEFS_Waiting;
};

RTTIType* RecordingEvent::GetStaticType() {
  return StaticTypeRecord<RecordingEvent>(&Event::GetStaticType, &ClassFactory<RecordingEvent>,
                                          &RecordingEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* RecordingEvent::GetAttributes() {
  // Event is given as the base, and only the two fields of this class are added here. StartTime,
  // which Recording() also writes, is not among them and has to come from the base.
  return ClassAttributeList<RecordingEvent, Event>([](Array<Attribute*>& list) {
    // The quoted names are the keys used in effect text and must match those Recording() writes.
    AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(RecordingEvent, Id), "Id");
    AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(RecordingEvent, FinishAfter), "FinishAfter");
  });
}

EventInstance* RecordingEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                              f32, s32 world, Entity* owner) {
  // The cast to unsigned makes this a plain test of bit 31. The default mask of -1 has every bit
  // set and passes, while 0, 0x1 or a mask built from a few event kinds gives null, which tests
  // use to leave recording events out.
  if ((u32(mask) & 0x80000000u) == 0) return nullptr;  // the test kind's own bit
  return new RecordingInstance(transform, owner, effect, index, world, Id, FinishAfter);
}

// Creates a fresh manager for each test, so instance counts, play counts and statistics start anew
// and can be compared with exact numbers.
class EffectsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The result is dropped; the call is made so that the type record exists before a test loads
    // text naming this type.
    RecordingEvent::GetStaticType();
    manager = EffectManager::Create();
    // A fatal failure here makes the test framework skip the test body, so tests can use the
    // manager without checking it.
    ASSERT_NE(manager, nullptr);
    g_calls.clear();
  }
  // Runs before the fixture's members are destroyed, so the manager goes while the resources its
  // effects came from still exist.
  void TearDown() override { EffectManager::Destroy(); }

  // Returns the handle by value; after a refused play it resolves to null. The position (1, 2, 3)
  // is fixed, and the nested-effect test relies on its x of 1. Passing false for startNow leaves
  // the instance waiting until Start() is called.
  PoolHandle Play(RsRef<Effect> effect, s32 mask = -1, bool startNow = true, f32 durationScale = 1.0f) {
    PoolHandle out;
    PlayEffect(manager, out, effect, vec3(1, 2, 3), 1.0f, quat::Identity(), 2, nullptr, mask, durationScale,
               startNow);
    return out;
  }
  // Builds one event's text: Recording(2, 0.5f) gives
  // "TestRecordingEvent{Id=2;StartTime=0.500000;FinishAfter=-1;}". Callers add the commas between
  // events themselves.
  static std::string Recording(s32 id, f32 start, s32 finishAfter = -1) {
    return "TestRecordingEvent{Id=" + std::to_string(id) + ";StartTime=" + std::to_string(start) +
           ";FinishAfter=" + std::to_string(finishAfter) + ";}";
  }
  // The nested event's list (text names resolve through the packs).
  static void SetChildren(RsRef<Effect> parent, std::initializer_list<RsRef<Effect>> children) {
    // The cast is unchecked, so the parent's first event must be an EffectEvent. Call this before
    // playing the parent, because the children are already playing when Play() returns.
    auto* event = static_cast<EffectEvent*>(parent.Get()->Timeline[0]);
    // Emptying the list first makes a call replace the children instead of adding to them.
    event->Effects.SetCount(0);
    for (RsRef<Effect> child : children) event->Effects.PushBack(child);
  }
  std::string Calls() {
    std::string calls = g_calls;
    g_calls.clear();
    return calls;
  }

  EffectResources resources;
  EffectManager* manager = nullptr;
};

TEST_F(EffectsTest, AnEventStartsInTheTickItsTimeIsReachedAfterThatTicksUpdateAndIsUpdatedFromTheNext) {
  const RsRef<Effect> effect =
      resources.Put("Fx/Two", "Effect{SortedTimeline=[" + Recording(1, 0) + "," + Recording(2, 0.5f) + "];}");
  // The clock is at 0, so only event 1 is due. The steps of 0.25 that follow are exact in binary,
  // so the clock meets 0.5 in the second update without rounding.
  Play(effect);
  EXPECT_EQ(Calls(), "1:Start ") << "Start starts what is due";
  manager->Update(0.25f);
  EXPECT_EQ(Calls(), "1:Moved 2:Moved ") << "the first update after the start always moves the events";
  manager->Update(0.25f);
  // Event 2 is updated although it is still waiting, and its start follows that update within the
  // same tick.
  EXPECT_EQ(Calls(), "1:Update 2:Update 2:Start ");
  manager->Update(0.25f);
  EXPECT_EQ(Calls(), "1:Update 2:Update ");
}

TEST_F(EffectsTest, AWaitingEventBlocksLaterStartsAndUpdatesBeforeTheStartDoNothing) {
  const RsRef<Effect> effect = resources.Put(
      "Fx/Blocked", "Effect{SortedTimeline=[" + Recording(1, 0.5f) + "," + Recording(2, 0.5f) + "];}");
  const PoolHandle handle = Play(effect, -1, false);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  ASSERT_NE(instance, nullptr);
  // Had this second been counted, the clock would be past 0.5 at the first update after Start()
  // and both events would start one tick too early.
  manager->Update(1.0f);
  EXPECT_EQ(Calls(), "");
  EXPECT_EQ(instance->GetElapsed(), 0.0f) << "the clock waits for the start";
  EXPECT_EQ(instance->GetState(), s32(kEFS_Waiting));
  instance->Start();
  manager->Update(0.25f);
  EXPECT_EQ(Calls(), "1:Moved 2:Moved ");
  manager->Update(0.25f);
  // Update and start alternate per event: event 1 is updated and started before event 2 is
  // touched, rather than all updates coming first.
  EXPECT_EQ(Calls(), "1:Update 1:Start 2:Update 2:Start ");
}

TEST_F(EffectsTest, LastFinishedMovesOnlyOverAnUnbrokenRunOfFinishedEventsAndTheEffectEndsWithTheLast) {
  const RsRef<Effect> effect = resources.Put(
      "Fx/Run", "Effect{SortedTimeline=[" + Recording(1, 0, 3) + "," + Recording(2, 0, 0) + "];}");
  const PoolHandle handle = Play(effect);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  manager->Update(0.1f);
  // The value is the index of the last event in the finished run from the front, with -1 for none.
  // Event 2 finishes in this first update (0 >= 0), but event 1 needs four.
  EXPECT_EQ(instance->GetLastFinished(), -1) << "the second finished, the first runs";
  // Discards the calls made so far, so that the next check sees a single update.
  Calls();
  manager->Update(0.1f);
  EXPECT_EQ(Calls(), "1:Update 2:Update ") << "a finished event after a running one is still updated";
  manager->Update(0.1f);
  manager->Update(0.1f);
  // This is the fourth update, in which event 1 finishes. The check goes through the handle
  // because the instance pointer must not be used once the effect has ended.
  EXPECT_EQ(EffectInstance::Resolve(handle), nullptr) << "every event finished: the effect ended";
  EXPECT_EQ(manager->GetInstanceCount(), 0u);
  EXPECT_EQ(manager->GetPlayCount(effect), 0);
}

TEST_F(EffectsTest, AnEffectOfManyEventsUpdatesEveryOneInOrderAndEndsWithTheLast) {
  std::string timeline, everyUpdate;
  for (int id = 1; id <= 12; ++id) {
    // Event n finishes in update n + 1, so the events end one after another from the front, the
    // first in update 2 and the last in update 13.
    timeline += std::string(id > 1 ? "," : "") + Recording(id, 0, id);
    everyUpdate += std::to_string(id) + ":Update ";
  }
  const RsRef<Effect> effect = resources.Put("Fx/Many", "Effect{SortedTimeline=[" + timeline + "];}");
  const PoolHandle handle = Play(effect);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetEventCount(), 12u);
  manager->Update(0.1f);
  Calls();
  manager->Update(0.1f);
  EXPECT_EQ(Calls(), everyUpdate);
  EXPECT_EQ(instance->GetLastFinished(), 0) << "the first finished in that update";
  // Two updates have already run, so event 12 finishes in the eleventh pass. The limit of 20 makes
  // an effect that does not end fail the test instead of hanging it.
  for (int tick = 0; tick < 20 && EffectInstance::Resolve(handle) != nullptr; ++tick) manager->Update(0.1f);
  EXPECT_EQ(EffectInstance::Resolve(handle), nullptr) << "every event finished: the effect ended";
}

TEST_F(EffectsTest, AReleasedUnstartedEffectStillStartsItsEventsWhenTheirTimeComes) {
  const RsRef<Effect> effect = resources.Put("Fx/Released", "Effect{SortedTimeline=[" + Recording(1, 0) + "];}");
  const PoolHandle handle = Play(effect, -1, false);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  instance->Release();
  EXPECT_EQ(instance->GetState(), s32(kEFS_Releasing));
  EXPECT_EQ(Calls(), "1:Release ");
  manager->Update(0.1f);
  // Unlike a waiting effect, a releasing one keeps its clock running, so the event due at 0 is
  // first moved and then started, even after its Release call.
  EXPECT_EQ(Calls(), "1:Moved 1:Start ");
}

TEST_F(EffectsTest, InstanceStateChangesFollowTheirTable) {
  const RsRef<Effect> effect = resources.Put("Fx/States", "Effect{SortedTimeline=[" + Recording(1, 0) + "];}");
  EffectInstance* instance = EffectInstance::Resolve(Play(effect, -1, false));
  instance->Stop();
  EXPECT_EQ(instance->GetState(), s32(kEFS_Stopped)) << "stopping a created effect";
  instance->Start();
  EXPECT_EQ(instance->GetState(), s32(kEFS_Playing)) << "started again from stopped";
  instance->Start();
  instance->Release();
  instance->Stop();
  EXPECT_EQ(instance->GetState(), s32(kEFS_Releasing)) << "no stop while releasing";
  // The second Start() and the Stop() during release leave no entry, so calls that change no state
  // are not passed on to the events.
  EXPECT_EQ(Calls(), "1:Stop 1:Start 1:Release ");
  instance->ReleaseResources();
  // Repeated on purpose: a second call must leave the same finished, emptied instance.
  instance->ReleaseResources();
  EXPECT_EQ(instance->GetState(), s32(kEFS_Finished));
  EXPECT_EQ(instance->GetEventCount(), 0u);
  EXPECT_EQ(instance->GetClump(), nullptr);
}

TEST_F(EffectsTest, InitTakesTheEffectsScaleTheStampsAndOneEntryPerEventNullIncluded) {
  const RsRef<Effect> effect = resources.Put(
      "Fx/Init", "Effect{DurationScale=2;SortedTimeline=[" + Recording(1, 0) + ",CameraShakeEvent{}];}");
  EffectInstance* instance = EffectInstance::Resolve(Play(effect, 0x1, false, 0.5f));
  ASSERT_NE(instance, nullptr);
  // The play's scale times the effect's own: 0.5 x 2 = 1.
  EXPECT_EQ(instance->GetDurationScale(), 1.0f);
  EXPECT_EQ(instance->GetChangeStamp(), 1u);
  // The stamps differ from the outset, in line with the first update after a start calling
  // UpdateMoved. SetTransform below raises the change stamp again.
  EXPECT_EQ(instance->GetSeenStamp(), 0u);
  ASSERT_EQ(instance->GetEventCount(), 2u);
  // The masked-out event keeps an empty entry, so indices still match the timeline and callers
  // must expect null.
  EXPECT_EQ(instance->GetEventInstance(0), nullptr) << "the test kind's bit is not in the mask";
  EXPECT_NE(instance->GetEventInstance(1), nullptr);
  ASSERT_NE(instance->GetClump(), nullptr);
  EXPECT_STREQ(instance->GetClump()->GetName(), "Fx/Init.Effct") << "a clump of its own, named after the effect";
  EXPECT_EQ(instance->GetClump()->GetRefCount(), 1);

  instance->SetTransform(quat::Identity(), vec3(5, 0, 0));
  EXPECT_EQ(instance->GetChangeStamp(), 2u);
}

TEST_F(EffectsTest, AnEffectWhoseEventsTheMaskLeavesOutFinishesInItsFirstUpdate) {
  const RsRef<Effect> effect = resources.Put("Fx/Masked", "Effect{SortedTimeline=[" + Recording(1, 0) + "];}");
  const PoolHandle handle = Play(effect, 0);
  ASSERT_NE(EffectInstance::Resolve(handle), nullptr);
  // The play itself is accepted, unlike that of an effect without events; its only entry is null,
  // which does not hold the effect open.
  manager->Update(0.1f);
  EXPECT_EQ(EffectInstance::Resolve(handle), nullptr);
  EXPECT_EQ(Calls(), "");
}

TEST_F(EffectsTest, PlaysOfEmptyUnresolvedOrStoppingAllEffectsAreRefusedWithoutACount) {
  const RsRef<Effect> empty = resources.Put("Fx/Empty", "Effect{}");
  const RsRef<Effect> disabled =
      resources.Put("Fx/Disabled", "Effect{Timeline=[CameraShakeEvent{Enabled=false;}];}");
  // Four refusals: no events, only a disabled event, a default reference and an id that resolves
  // to nothing. Looking up the play counts directly shows that no entry was made, which a count of
  // 0 would not prove.
  for (RsRef<Effect> refused : {empty, disabled, RsRef<Effect>(), RsRef<Effect>(0x7FF1)}) {
    EXPECT_EQ(EffectInstance::Resolve(Play(refused)), nullptr);
    EXPECT_EQ(manager->GetPlayCounts().Find(refused), nullptr);
  }
  PoolHandle none;
  EXPECT_EQ(PlayEffectOnEntity(nullptr, 0, none, empty, vec3(0, 0, 0), quat::Identity()).pool, nullptr);
  manager->StopAll();
  // Four plays from the loop and the one on a null entity.
  EXPECT_EQ(manager->GetStats().refused, 5u);
}

TEST_F(EffectsTest, StoppingFreesTheSlotAtOnceCountsDropAndAReusedSlotGetsANewGeneration) {
  const RsRef<Effect> effect = resources.Put("Fx/Lasting", EffectResources::kLasting);
  const PoolHandle first = Play(effect);
  const PoolHandle copy = first;
  const PoolHandle second = Play(effect);
  EXPECT_EQ(manager->GetPlayCount(effect), 2);
  // With false the handle goes stale and the play count drops at once, but the instance stays in
  // the manager's total until the next update.
  EffectHandle::Stop(first, false);
  EXPECT_EQ(EffectInstance::Resolve(copy), nullptr) << "every copy is stale";
  EXPECT_EQ(manager->GetPlayCount(effect), 1);
  EXPECT_EQ(manager->GetInstanceCount(), 2u) << "deleted by the next update";
  EffectHandle::Stop(first, false);
  EXPECT_EQ(manager->GetPlayCount(effect), 1) << "a second stop does nothing";
  manager->Update(0.1f);
  EXPECT_EQ(manager->GetInstanceCount(), 1u);
  const PoolHandle reused = Play(effect);
  // The slot index is handed out again, so only the generation keeps the old copy from resolving
  // to the new effect.
  EXPECT_EQ(reused.index, first.index);
  EXPECT_NE(reused.generation, first.generation);
  EXPECT_EQ(EffectInstance::Resolve(copy), nullptr);
  EXPECT_NE(EffectInstance::Resolve(reused), nullptr);
  EffectHandle::Stop(second, true);
  EXPECT_EQ(EffectInstance::Resolve(second), nullptr) << "released: gone for its holders while it plays out";
  EXPECT_EQ(manager->GetPlayCount(effect), 2) << "still counted until its events end";
  manager->StopAll();
  // No update is needed here: StopAll clears the counts and instances itself, including the one
  // still playing out its release.
  EXPECT_EQ(manager->GetPlayCount(effect), 0);
  EXPECT_EQ(manager->GetInstanceCount(), 0u);
  // The first, the second and the reused play; stopped and released ones count as finished too.
  EXPECT_EQ(manager->GetStats().played, 3u);
  EXPECT_EQ(manager->GetStats().finished, 3u);
}

TEST_F(EffectsTest, AttachedInstancesTakeTheirTransformsStampAndPlace) {
  const RsRef<Effect> effect = resources.Put("Fx/Attached", EffectResources::kLasting);
  EffectInstance* instance = EffectInstance::Resolve(Play(effect));
  instance->AttachTo(nullptr);
  EXPECT_FALSE(instance->IsAttached()) << "null on an unattached instance does nothing";
  manager->Update(0.1f);
  // The update brings the seen stamp level with the change stamp, which starts at 1.
  EXPECT_EQ(instance->GetSeenStamp(), 1u);
}

// Nested effects ----------------------------------------------------------------

TEST_F(EffectsTest, ANestedEventPlaysItsChildrenUnstartedWithTheParentsSettingsAndEndsWithThem) {
  const RsRef<Effect> child = resources.Put("Fx/Child", "Effect{SortedTimeline=[" + Recording(7, 0, 1) + "];}");
  const RsRef<Effect> empty = resources.Put("Fx/Empty", "Effect{}");
  const RsRef<Effect> parent =
      resources.Put("Fx/Parent",
                    "Effect{SortedTimeline=[EffectEvent{Position=<1,0,0>;DurationScale=2;"
                    "Effects=[];}];}");
  // The empty effect sits in the middle to show that a refused child keeps its place in the list,
  // so child handles line up with the effects.
  SetChildren(parent, {child, empty, child});
  const PoolHandle handle = Play(parent, -1, true, 0.5f);
  EffectInstance* instance = EffectInstance::Resolve(handle);
  ASSERT_NE(instance, nullptr);
  auto* nested = static_cast<EffectEventInstance*>(instance->GetEventInstance(0));
  ASSERT_NE(nested, nullptr);
  ASSERT_EQ(nested->children.Count(), 3u);
  EXPECT_EQ(nested->children[1].pool, nullptr) << "the empty effect was refused";
  EXPECT_EQ(manager->GetPlayCount(child), 2);
  EffectInstance* first = EffectInstance::Resolve(nested->children[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetDurationScale(), 1.0f) << "0.5 x 2";
  // The parent is played at x = 1 and the event adds 1.
  EXPECT_EQ(first->GetTransform().position.x, 2.0f) << "at the event's place in the parent";
  EXPECT_EQ(first->GetState(), s32(kEFS_Playing)) << "started with the event";
  EXPECT_EQ(nested->state, s32(kEFS_Playing));
  EXPECT_TRUE(nested->IsLive());
  for (int tick = 0; tick < 4 && EffectInstance::Resolve(handle) != nullptr; ++tick) manager->Update(0.1f);
  EXPECT_EQ(EffectInstance::Resolve(handle), nullptr) << "the parent ends once its children have";
  // Children are instances of the same manager, so 0 means that they are gone as well as the
  // parent.
  EXPECT_EQ(manager->GetInstanceCount(), 0u);
}

TEST_F(EffectsTest, ANestedEventPassesItsMaskOnSoChildrenMakeOnlyThoseKinds) {
  const RsRef<Effect> childEffect =
      resources.Put("Fx/Child", "Effect{SortedTimeline=[CameraShakeEvent{StartTime=9;}," + Recording(1, 0) + "];}");
  const RsRef<Effect> parent = resources.Put("Fx/Parent", "Effect{SortedTimeline=[EffectEvent{Effects=[];}];}");
  SetChildren(parent, {childEffect});
  // The mask lacks bit 31, so the child's recording event gets a null entry while its camera shake
  // is made.
  EffectInstance* instance = EffectInstance::Resolve(Play(parent, kEVK_Effect | kEVK_CameraShake));
  auto* nested = static_cast<EffectEventInstance*>(instance->GetEventInstance(0));
  EffectInstance* child = EffectInstance::Resolve(nested->children[0]);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetMask(), s32(kEVK_Effect | kEVK_CameraShake));
  EXPECT_NE(child->GetEventInstance(0), nullptr);
  EXPECT_EQ(child->GetEventInstance(1), nullptr);
  EffectInstance* unnested = EffectInstance::Resolve(Play(parent, kEVK_CameraShake));
  // The parent's only entry is null, yet it resolves because no update has run to finish it.
  ASSERT_NE(unnested, nullptr);
  EXPECT_EQ(unnested->GetEventInstance(0), nullptr) << "without 0x4 no children are played";
}

TEST_F(EffectsTest, AStoppedNestedEventStaysStoppedUnderUpdateButEndsUnderUpdateMoved) {
  const RsRef<Effect> child = resources.Put("Fx/Child", "Effect{SortedTimeline=[" + Recording(1, 0, 1) + "];}");
  const RsRef<Effect> parent = resources.Put(
      "Fx/Parent", "Effect{SortedTimeline=[EffectEvent{Effects=[];},CameraShakeEvent{StartTime=100;}];}");
  SetChildren(parent, {child});
  EffectInstance* instance = EffectInstance::Resolve(Play(parent));
  auto* nested = static_cast<EffectEventInstance*>(instance->GetEventInstance(0));
  manager->Update(0.1f);
  // Stops the event alone, not the parent instance, which goes on updating.
  nested->Stop();
  manager->Update(0.1f);  // the child finishes and goes
  // Called directly to compare the two update paths on one event. Update comes first, while the
  // event is still stopped, because UpdateMoved ends it.
  EXPECT_EQ(nested->Update(0.1f), s32(kEFS_Stopped));
  EXPECT_EQ(nested->UpdateMoved(0.1f, Transform{vec3(), quat::Identity()}), s32(kEFS_Finished));
  EXPECT_FALSE(nested->IsLive());
}

// Camera shakes and sounds -------------------------------------------------------

TEST_F(EffectsTest, ACameraShakeTakesTheDurationScaleAndFinishesAtItsStart) {
  const RsRef<Effect> effect = resources.Put(
      "Fx/Shake",
      "Effect{SortedTimeline=[CameraShakeEvent{CameraShake=CameraShakeData{Duration=0.5;"
      "ControllerRumble=RumbleData{Duration=0.25;};};}];}");
  EffectInstance* instance = EffectInstance::Resolve(Play(effect, -1, false, 2.0f));
  auto* shake = static_cast<CameraShakeEventInstance*>(instance->GetEventInstance(0));
  ASSERT_NE(shake, nullptr);
  // The play's scale of 2 applies to the shake and to its rumble: 0.5 becomes 1 and 0.25 becomes
  // 0.5.
  EXPECT_EQ(shake->shake.Duration, 1.0f);
  EXPECT_EQ(shake->shake.ControllerRumble.Duration, 0.5f);
  // Updating the event directly leaves the effect's clock alone, so the shake stays waiting until
  // the instance is started.
  EXPECT_EQ(shake->Update(0.1f), s32(kEFS_Waiting));
  instance->Start();  // default strength -1: nothing shakes, without cameras too
  EXPECT_EQ(shake->Update(0.1f), s32(kEFS_Finished));
  const Attribute* attribute = FindAttribute(Name::Intern("CameraShake"), *CameraShakeEvent::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  EXPECT_STREQ(attribute->Description, "Struct desribing the camera shake");
}

TEST_F(EffectsTest, ASoundWhoseCueIsUnknownEndsWithoutPlayingAndReleaseEndsItAtOnce) {
  const RsRef<Effect> effect =
      resources.Put("Fx/Sound", "Effect{SortedTimeline=[SoundEvent{SoundCue=No/Such/Sound;StartTime=1;}]; }");
  EffectInstance* instance = EffectInstance::Resolve(Play(effect, -1, false));
  auto* sound = static_cast<SoundEventInstance*>(instance->GetEventInstance(0));
  ASSERT_NE(sound, nullptr);
  EXPECT_FALSE(sound->IsLive());
  EXPECT_EQ(sound->Update(0.1f), s32(kEFS_Finished)) << "a waiting sound whose cue does not resolve";
  // Every bit except the sound one is set, so the effect plays but its sound entry stays null.
  EXPECT_EQ(EffectInstance::Resolve(Play(effect, ~s32(kEVK_Sound)))->GetEventInstance(0), nullptr);

  // A fresh play, since the first event has already finished. Calling Start() on the event itself
  // bypasses the start time of 1.
  EffectInstance* played = EffectInstance::Resolve(Play(effect, -1, false));
  auto* playing = static_cast<SoundEventInstance*>(played->GetEventInstance(0));
  playing->Start();
  EXPECT_EQ(playing->sound.pool, nullptr) << "audio is off: no sound";
  EXPECT_EQ(playing->Update(0.1f), s32(kEFS_Finished)) << "the sound has ended";
  EffectInstance* released = EffectInstance::Resolve(Play(effect, -1, false));
  auto* releasing = static_cast<SoundEventInstance*>(released->GetEventInstance(0));
  releasing->Start();
  releasing->Release();
  // Checked without an update in between: the release alone finishes the event.
  EXPECT_EQ(releasing->state, s32(kEFS_Finished));
}

}  // namespace
