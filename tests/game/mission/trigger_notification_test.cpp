// The trigger notification over a volume whose occupants the test sets
// and whose changes it announces itself: what holds at creation fires
// during the creating call, the rest through the volume's listener call.
#include "game/mission/trigger_notification.h"

#include "tests/game/mission/mission_script_fixture.h"

namespace mt = missiontest;

namespace {

// A volume that holds whoever the test puts inside.
class HandTriggerVolume : public CoTriggerVolume {
public:
  static constexpr const char* kTypeName = "HandTriggerVolume";
  static RTTIType* GetStaticType() {
    // The record names CoTriggerVolume's type as the parent and supplies a class factory, so SetUp
    // can have the component made from its type alone.
    return StaticTypeRecord<HandTriggerVolume>(&CoTriggerVolume::GetStaticType, &ClassFactory<HandTriggerVolume>,
                                               nullptr, kMEMTAG_Gameplay);
  }
  // The base constructors have already run here, so this assignment decides the Type the finished
  // object carries.
  HandTriggerVolume() { Type = GetStaticType(); }
  bool HasEntitiesInside() override { return inside.Count() > 0; }
  const Array<EntityInfo>& GetEntitiesInside() override { return inside; }
  void OnShapeChanged() override {}
  void OnActiveChanged() override {}

  // Moves the entity in or out and tells the listeners.
  void Enter(Entity* entity) {
    Array<EntityInfo> entered;
    Array<EntityInfo> none;
    EntityInfo info;
    info.entity.Assign(entity);
    // The occupant list changes before the announcement, so a listener that asks the volume during
    // its callback already counts the newcomer.
    inside.PushBack(info);
    entered.PushBack(info);
    NotifyListeners(entered, none);
  }
  void Leave(Entity* entity) {
    Array<EntityInfo> left;
    Array<EntityInfo> none;
    for (u32 i = 0; i < inside.Count(); ++i) {
      // Takes out the first entry for the entity and stops. An entity that is not inside leaves
      // the list as it was, and the listeners are still called, with two empty arrays.
      if (inside[i].entity.Get() != entity) continue;
      left.PushBack(inside[i]);
      inside.RemoveAt(i);
      break;
    }
    // The entity is out of the list by now, so when the last occupant leaves, HasEntitiesInside
    // answers false during this call.
    NotifyListeners(none, left);
  }

  Array<EntityInfo> inside;
};

class TriggerNotifications : public mt::MissionScriptTest {
protected:
  void SetUp() override {
    MissionScriptTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // mission would start on a half-built fixture.
    if (HasFatalFailure()) return;
    StartMission("Quest", "m");
    Entity* box = MakeEntity("box");
    // The cast keeps a null result null, so the assertion on the next line still catches a
    // component that was not created.
    volume = static_cast<HandTriggerVolume*>(box->AddComponentOfType(HandTriggerVolume::GetStaticType()));
    ASSERT_NE(volume, nullptr);
    hero = MakeEntity("hero");
    friendly = MakeEntity("friendly");
  }

  HandTriggerVolume* volume = nullptr;
  Entity* hero = nullptr;
  Entity* friendly = nullptr;
};

}  // namespace

TEST_F(TriggerNotifications, AWatchedEntityAlreadyInsideFiresDuringTheCreatingCall) {
  volume->Enter(hero);
  // The script assigns handle only after the creating call returns, so a hook that still finds it
  // nil must have run inside that call.
  Run("Hook = function() firedBeforeReturn = (handle == nil) end");
  Run("handle = game.NotifyOnTriggerEntered('box', m, hero)");
  EXPECT_EQ(TakeLog(), "OnTriggerEntered box hero");
  EXPECT_EQ(Eval("firedBeforeReturn"), "true");
  // A notification satisfied at creation does not stay registered with the volume.
  EXPECT_EQ(volume->GetListenerCount(), 0u);
}

TEST_F(TriggerNotifications, EnteringAndLeavingAreReportedForTheWatchedEntityOnly) {
  ASSERT_NE(Pointer("game.NotifyOnTriggerEntered('box', m, hero)"), nullptr);
  EXPECT_EQ(volume->GetListenerCount(), 1u);
  // This entry does reach the notification, as the listener count of 1 shows, but the entity is
  // not the watched one.
  volume->Enter(friendly);
  EXPECT_EQ(TakeLog(), "");
  volume->Enter(hero);
  EXPECT_EQ(TakeLog(), "OnTriggerEntered box hero");
  EXPECT_EQ(volume->GetListenerCount(), 0u) << "fired: it left the volume";
  // Both entities are still inside, so the exit condition does not hold yet and creating the
  // notification logs nothing.
  ASSERT_NE(Pointer("game.NotifyOnTriggerExited('box', m, hero)"), nullptr);
  volume->Leave(friendly);
  EXPECT_EQ(TakeLog(), "");
  volume->Leave(hero);
  EXPECT_EQ(TakeLog(), "OnTriggerExited box hero");
}

TEST_F(TriggerNotifications, LeavingWithNeitherEntityNorTypeFiresOnlyOnceTheVolumeIsEmpty) {
  volume->Enter(hero);
  volume->Enter(friendly);
  ASSERT_NE(Pointer("game.NotifyOnTriggerExited('box', m)"), nullptr);
  // One occupant of two is gone and friendly remains, so the volume is not empty and nothing may
  // fire.
  volume->Leave(hero);
  EXPECT_EQ(TakeLog(), "");
  volume->Leave(friendly);
  EXPECT_EQ(TakeLog(), "OnTriggerExited box nil") << "nobody in particular was watched";
}

TEST_F(TriggerNotifications, AnyoneEnteringFiresAndAnyoneInsideFiresAtOnce) {
  ASSERT_NE(Pointer("game.NotifyOnTriggerEntered('box', m)"), nullptr);
  volume->Enter(friendly);
  EXPECT_EQ(TakeLog(), "OnTriggerEntered box nil") << "nobody in particular was watched";
  // Friendly never left, so this second notification finds its condition true at creation and
  // needs no further entry.
  ASSERT_NE(Pointer("game.NotifyOnTriggerEntered('box', m)"), nullptr);
  EXPECT_EQ(TakeLog(), "OnTriggerEntered box nil") << "somebody is inside: no one in particular";
}

TEST_F(TriggerNotifications, ATypeNameWaitsForAnEntityOfThatType) {
  // Entities are of the type "Entity"; no entity is of the type "Door".
  ASSERT_NE(Pointer("game.NotifyOnEntOfTypeEnteredTrigger('box', m, 'Door')"), nullptr);
  // The hero's entry is announced while only the Door notification waits, so a type that does not
  // match must keep it silent.
  volume->Enter(hero);
  EXPECT_EQ(TakeLog(), "");
  ASSERT_NE(Pointer("game.NotifyOnEntOfTypeEnteredTrigger('box', m, 'Entity')"), nullptr);
  EXPECT_EQ(TakeLog(), "OnTriggerEntered box hero") << "one of the type is inside already";
  // The exit form asks whether any entity of the type is inside. The hero is there but is no Door,
  // so the condition holds at once.
  ASSERT_NE(Pointer("game.NotifyOnEntOfTypeExitedTrigger('box', m, 'Door')"), nullptr);
  EXPECT_EQ(TakeLog(), "OnTriggerExited box nil") << "none of the type is inside";
}

TEST_F(TriggerNotifications, ATriggerNameWithoutAVolumeNeverFires) {
  Mission* quest = Mission::FindMissionByName(rules.root, mt::N("Quest"));
  // Two ways to have no volume: hero is an entity without a trigger component, and nobody names no
  // entity at all. Both calls still return a notification.
  ASSERT_NE(Pointer("game.NotifyOnTriggerEntered('hero', m)"), nullptr);
  ASSERT_NE(Pointer("game.NotifyOnTriggerEntered('nobody', m, hero)"), nullptr);
  volume->Enter(hero);
  Tick();
  EXPECT_EQ(TakeLog(), "");
  // Both stay active and waiting; a missing volume neither fires them nor retires them.
  EXPECT_EQ(quest->GetActiveNotificationCount(), 2u);
}

TEST_F(TriggerNotifications, ARemovedNotificationLeavesTheVolumeWhenItGoes) {
  Run("handle = game.NotifyOnTriggerEntered('box', m, hero)");
  EXPECT_EQ(volume->GetListenerCount(), 1u);
  // Removal only retires the notification. It stays on the volume's listener list until the
  // mission's next tick, so the entry below must find it silent.
  Run("game.RemoveNotification(handle, m)");
  volume->Enter(hero);
  EXPECT_EQ(TakeLog(), "") << "retired: it does not fire";
  Tick();
  EXPECT_EQ(volume->GetListenerCount(), 0u);
}
