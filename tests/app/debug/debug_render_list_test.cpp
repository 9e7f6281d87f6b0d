// Debug overlays: the list's groups and slots over real entities, panel
// placement, the panel text through a fake view, and the static control.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/debug/debug_controls.h"
#include "app/debug/debug_render_list.h"
#include "core/text/name.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"

namespace {

// Answers what a camera, physics and animation would, from fields.
class OverlayTestView : public DebugOverlayView {
public:
  // World x and y come back unchanged as screen coordinates, so a test picks a screen position by
  // placing its entity. Success follows `viewer`.
  bool Project(const vec3& point, f32& sx, f32& sy) override {
    sx = point.x;
    sy = point.y;
    return viewer;
  }
  bool HasViewer() override { return viewer; }
  bool IsBoxVisible(const Box3&) override { return visible; }
  void DrawBox(const Box3&) override { ++boxes; }
  bool GetVelocity(Entity*, vec3& out) override {
    out = velocity;
    return true;
  }
  const char* GetStateName(Entity*, s32 slot) override { return slot == kSLOT_Controller ? "Walking" : nullptr; }
  const char* GetStateDetail(Entity*, s32) override { return "WalkData"; }
  const char* GetPhysicsStateName(Entity*) override { return "Grounded"; }
  s32 GetPhysicsCharacterMarker(Entity*) override { return marker; }
  void ListAnimations(Entity*, std::vector<DebugAnimationEntry>& out) override { out = animations; }
  void GetScreenSize(f32& width, f32& height) override {
    width = 1280.0f;
    height = 720.0f;
  }
  // A set bit adds a component the entity doesn't really have; a clear bit falls back to the
  // base's answer, so real components such as the transform are still found.
  bool HasComponent(Entity* entity, s32 slot) override {
    return (components >> slot & 1) != 0 || DebugOverlayView::HasComponent(entity, slot);
  }

  bool viewer = true;
  bool visible = true;
  int boxes = 0;
  vec3 velocity;
  s32 marker = 0;
  u32 components = 0;  // bit s: the entity has the component of slot s
  std::vector<DebugAnimationEntry> animations;
};

// SetUp resets this to 0, so a test can count how many overlays its own adds created.
int g_overlayTestMade = 0;
EntityDebugRenderInfo* OverlayTestMake() {
  ++g_overlayTestMade;
  return MakeLVDebugRenderInfo();
}

// Group g holds the entities whose name starts with the digit g.
bool OverlayTestGroups(Entity* entity, s32 group) {
  // "3Hero" is in group 3 and "Hero" is in none. A name without text belongs to no group.
  // Comparing one character works for groups 0 to 9.
  const char* name = entity->GetName().Text();
  return name != nullptr && name[0] == char('0' + group);
}

// The list, the settings, the view pointer and the global manager outlive a test, so SetUp brings
// them to a known state and TearDown undoes each change.
class DebugOverlays : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before the world is constructed, so the world is built with no workers. TearDown sets
    // the count to 2 after the shutdown.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    list.Clear();
    // Groups are switched off while no entity of this test exists yet, so a group left on
    // elsewhere can't add overlays to unforced entities here.
    for (s32 group = 0; group < DebugRenderList::kGroupCount; ++group) list.SetGroupEnabled(group, false);
    list.SetMakeFunction(&OverlayTestMake);
    list.SetGroupTest(&OverlayTestGroups);
    g_overlayTestMade = 0;
    SetDebugOverlayView(&view);
    // This is a copy. Tests write to the global settings through the reference that the getter
    // returns, and TearDown assigns the copy back.
    settings = GetDebugOverlaySettings();
  }
  void TearDown() override {
    GetDebugOverlaySettings() = settings;
    // The view is a member of the fixture, so the global pointer has to be dropped before the
    // fixture is destroyed.
    SetDebugOverlayView(nullptr);
    list.Clear();
    for (s32 group = 0; group < DebugRenderList::kGroupCount; ++group) list.SetGroupEnabled(group, false);
    list.SetMakeFunction(nullptr);
    list.SetGroupTest(nullptr);
    // The global pointer is cleared before the manager shuts down, so nothing can reach a manager
    // that is halfway through it. Destroyed components are flushed after the worlds have gone.
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  Entity* Make(const char* name, bool transform = true) {
    // The prototype name is the same for all these entities. The entity's own name, set next,
    // carries the digit that OverlayTestGroups reads.
    Entity* entity = Entity::Create(Name::Intern("OverlayProto", kNAME_Copy), manager.GetWorld(WORLD_Game),
                                    GetKnownDomain(kKD_Player));
    entity->SetName(Name::Intern(name, kNAME_Copy));
    if (transform) entity->AddComponentOfType(CoTransform::GetStaticType());
    return entity;
  }
  // Count() includes slots that were emptied, so tests about removal count the entries whose
  // entity reference still resolves.
  u32 LiveOverlays() {
    u32 live = 0;
    for (u32 i = 0; i < list.Count(); ++i) live += list.At(i)->entity.Get() != nullptr ? 1 : 0;
    return live;
  }

  SimulationManager manager;
  DebugRenderList& list = DebugRenderList::Get();
  OverlayTestView view;
  DebugOverlaySettings settings;
};

TEST_F(DebugOverlays, WithoutAMakeFunctionNothingIsAdded) {
  Entity* hero = Make("0Hero");
  // Even a forced add needs the make function, because that function supplies the overlay object.
  list.SetMakeFunction(nullptr);
  list.AddEntity(hero, true);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(DebugOverlays, UnforcedEntitiesNeedAnEnabledGroupAndAreAddedOnce) {
  Entity* hero = Make("3Hero");
  list.AddEntity(hero, false);
  EXPECT_EQ(list.Count(), 0u);
  // Switching the group on picks up an entity that already exists, without another AddEntity call.
  list.SetGroupEnabled(3, true);
  EXPECT_EQ(list.Count(), 1u);
  list.AddEntity(hero, false);
  // A forced add of an entity already in the list changes nothing: no second entry appears, and
  // the first one stays unforced.
  list.AddEntity(hero, true);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_FALSE(list.At(0)->forced);
}

TEST_F(DebugOverlays, SwitchingAGroupOnCoversEveryGameWorldEntityInIt) {
  Make("2A");
  Make("2B");
  Make("5C");
  list.SetGroupEnabled(2, true);
  // "2A" and "2B" match and "5C" doesn't. The mask holds one bit per group, so group 2 alone gives
  // 4.
  EXPECT_EQ(LiveOverlays(), 2u);
  EXPECT_TRUE(list.IsGroupEnabled(2));
  EXPECT_EQ(list.GetGroupMask(), 1 << 2);
}

TEST_F(DebugOverlays, AForcedEntrySurvivesItsGroupBeingSwitchedOff) {
  Entity* forced = Make("1Forced");
  Make("1Plain");
  list.AddEntity(forced, true);
  // The forced entity is already listed, so switching the group on adds just "1Plain", which makes
  // two.
  list.SetGroupEnabled(1, true);
  EXPECT_EQ(LiveOverlays(), 2u);
  list.SetGroupEnabled(1, false);
  ASSERT_EQ(LiveOverlays(), 1u);
  // The forced entry was added first and keeps slot 0 after the plain one goes.
  EXPECT_EQ(list.At(0)->entity.Get(), forced);
}

TEST_F(DebugOverlays, AnEntityInAnotherEnabledGroupKeepsItsOverlay) {
  // A lambda without captures converts to the plain function pointer that SetGroupTest takes. It
  // puts the entity into groups 4 and 6 at once.
  list.SetGroupTest([](Entity*, s32 group) { return group == 4 || group == 6; });
  Make("Both");
  list.SetGroupEnabled(4, true);
  list.SetGroupEnabled(6, true);
  // Group 6 is still on and still claims the entity, so the overlay stays until 6 goes off too.
  list.SetGroupEnabled(4, false);
  EXPECT_EQ(LiveOverlays(), 1u);
  list.SetGroupEnabled(6, false);
  EXPECT_EQ(LiveOverlays(), 0u);
}

TEST_F(DebugOverlays, ARemovedEntitysSlotIsReusedByTheNextAdd) {
  Entity* first = Make("First");
  Entity* second = Make("Second");
  Entity* third = Make("Third");
  list.AddEntity(first, true);
  list.AddEntity(second, true);
  list.RemoveEntity(first);
  // Removal empties slot 0 but doesn't shorten the list, so the count is still 2.
  EXPECT_EQ(list.Count(), 2u);
  list.AddEntity(third, true);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0)->entity.Get(), third);
  // The slot is reused, not the overlay object: three adds made three overlays for two slots.
  EXPECT_EQ(g_overlayTestMade, 3);
}

TEST_F(DebugOverlays, AnOverlayOfADeletedEntityIsReusedToo) {
  Entity* gone = Make("Gone");
  list.AddEntity(gone, true);
  gone->QueueDelete();
  // QueueDelete just queues the entity. After this flush its reference no longer resolves, which
  // frees slot 0 for "Next" and keeps the count at 1.
  manager.GetWorld(WORLD_Game)->FlushDeletions();
  list.AddEntity(Make("Next"), true);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(DebugPanelPlacement, WidthRoundsUpToSixteenAndThePanelStaysThirtyTwoInside) {
  // Width 17 becomes 32, so right is 132; height isn't rounded. At -50, 5 the corner is held at
  // 32, 32 and width 40 becomes 48, so right is 80. At 1270, 715 width 100 becomes 112, right
  // stops at 1280 - 32 = 1248 and left is 1136. Negative sizes count by their magnitude.
  struct Case {
    f32 x, y, width, height;
    DebugRect expected;
  } cases[] = {
      {100, 100, 1, 20, {100, 100, 116, 120}},
      {100, 100, 16, 20, {100, 100, 116, 120}},
      {100, 100, 17, 20, {100, 100, 132, 120}},
      {-50, 5, 40, 20, {32, 32, 80, 52}},
      {1270, 715, 100, 40, {1136, 648, 1248, 688}},
      {100, 100, -17, -20, {100, 100, 132, 120}},
  };
  for (const Case& c : cases) {
    const DebugRect r = PlaceDebugPanel(c.x, c.y, c.width, c.height, 1280, 720);
    EXPECT_EQ(r.left, c.expected.left) << c.x << "," << c.y;
    EXPECT_EQ(r.top, c.expected.top) << c.x << "," << c.y;
    EXPECT_EQ(r.right, c.expected.right) << c.x << "," << c.y;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.x << "," << c.y;
  }
}

TEST(DebugPanelPlacement, OverlapsMoveLeftThenUpButNotPastTwentyFive) {
  const DebugRect other{400, 300, 500, 400};
  // Second case: right becomes 400 - 5 = 395 and the width of 100 puts left at 295. Third: a width
  // of 400 would put left at -5, so it stops at 25, and bottom becomes 300 - 10 - 5 = 285. Fourth:
  // bottom 285 would put top at -15, so top stops at 25, and the result may still overlap.
  struct Case {
    DebugRect rect;
    bool moved;
    DebugRect expected;
  } cases[] = {
      // Apart: stays.
      {{600, 300, 700, 400}, false, {600, 300, 700, 400}},
      // Moved left to end 5 before the other.
      {{450, 350, 550, 380}, true, {295, 350, 395, 380}},
      // No room on the left: left stops at 25, still overlaps, moves up
      // above the caption.
      {{100, 320, 500, 360}, true, {25, 245, 425, 285}},
      // Up as far as 25.
      {{100, 50, 500, 350}, true, {25, 25, 425, 325}},
  };
  for (const Case& c : cases) {
    // The function moves the rectangle in place, so it gets a copy and the case keeps its input
    // for comparison.
    DebugRect r = c.rect;
    EXPECT_EQ(ResolveDebugRectOverlap(r, other, 10), c.moved);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST_F(DebugOverlays, PanelTextShowsLocationSpeedStatesPhysicsAndAnimations) {
  Entity* hero = Make("Hero");
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(1.5f, -2.0f, 300.25f));
  // This vector has length 5, which the panel is expected to show as 11.187 mph.
  view.velocity = vec3(3.0f, 0.0f, 4.0f);
  // Marker 2 is what puts [X] after the physics state in the expected text.
  view.marker = 2;
  view.animations = {{0, 1.0f, 0.25f, "Idle"}, {12, 0.5f, 1.125f, "Wave"}};
  DebugOverlaySettings shown;
  shown.showAnimations = true;
  // Without a physics or skeleton component only the location shows.
  EXPECT_EQ(BuildDebugOverlayText(hero, shown, view), "L(    1.500,    -2.000,   300.250)\n");
  // These bits make the view claim three components that the entity lacks. The velocity, state,
  // physics and animation parts then join the location line.
  view.components = 1u << kSLOT_Physics | 1u << kSLOT_Controller | 1u << kSLOT_Skeleton;
  const std::string text = BuildDebugOverlayText(hero, shown, view);
  EXPECT_EQ(text,
            "L(    1.500,    -2.000,   300.250)\n"
            "V(    3.000,     0.000,     4.000)    11.187 mph"
            "\nC[Walking]\n(WalkData)"
            "\nP[Grounded][X]"
            "[ 0]: (1.0)<0.250> Idle\n[12]: (0.5)<1.125> Wave");
}

TEST_F(DebugOverlays, APanelIsShownOnlyWhenOnAllowedAndInView) {
  Entity* hero = Make("Hero");
  hero->GetComponent<CoTransform>()->SetWorldPosition(vec3(0.0f, 0.0f, 0.0f));
  list.AddEntity(hero, true);
  // The cast relies on OverlayTestMake, which takes its overlays from MakeLVDebugRenderInfo.
  auto* overlay = static_cast<LVDebugRenderInfo*>(list.At(0));
  GetDebugOverlaySettings().on = false;
  list.Update(1.0f / 30.0f);
  EXPECT_FALSE(overlay->IsPanelVisible());
  GetDebugOverlaySettings().on = true;
  // A changed setting reaches the panel at the next Update, so each change below is followed by
  // one.
  list.Update(1.0f / 30.0f);
  ASSERT_TRUE(overlay->IsPanelVisible());
  EXPECT_EQ(view.boxes, 1);
  // Centre of a 1280 x 720 screen, 30 pixels up.
  EXPECT_EQ(overlay->rect.left, 640);
  EXPECT_EQ(overlay->rect.top, 330);
  // The width depends on the text, so the test checks just the rounding to a multiple of 16.
  EXPECT_EQ((overlay->rect.right - overlay->rect.left) % 16, 0);
  // 2000 is the id AddStaticControl gives to the first control of a dialog.
  auto* text = static_cast<Static*>(overlay->Panel()->FindControl(2000));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText().rfind("L(", 0), 0u);
  // Mode 1 needs a damageable component.
  GetDebugOverlaySettings().mode = 1;
  list.Update(1.0f / 30.0f);
  EXPECT_FALSE(overlay->IsPanelVisible());
  // Mode goes back to 0 first, so that the hidden box is the one reason left for the panel to
  // disappear.
  GetDebugOverlaySettings().mode = 0;
  view.visible = false;
  list.Update(1.0f / 30.0f);
  EXPECT_FALSE(overlay->IsPanelVisible());
}

TEST(DebugControls, StaticBlendsItsColourAndDrawsAShadowFirst) {
  // Rendering a control adds text draws to the scene graph, so one must exist first. The inner
  // block destroys the dialog before the graph is destroyed.
  ASSERT_NE(CreateSceneGraph(0), nullptr);
  {
    DebugDialog dialog;
    Static* text = AddStaticControl(&dialog);
    EXPECT_EQ(text->Id(), 2000);
    EXPECT_EQ(text->Width(), 50);
    EXPECT_EQ(text->Right(), 50);
    text->SetText("hello");
    ControlElement* element = text->Element(0);
    ASSERT_NE(element, nullptr);
    // The blend runs from `fontCurrent` towards this state's colour, here from all zeros to all
    // ones.
    element->fontStates[0] = ControlColor{1.0f, 1.0f, 1.0f, 1.0f};
    element->fontCurrent = ControlColor{0.0f, 0.0f, 0.0f, 0.0f};
    // With this step dt * 30 is 1, so one Render moves the colour by 1 - 0.7 = 0.3 of the way.
    const f32 dt = 1.0f / 30.0f;
    text->Render(dt);
    EXPECT_NEAR(element->fontCurrent.r, 1.0f - std::pow(0.7f, dt * 30.0f), 1e-5f);
    EXPECT_NEAR(element->fontCurrent.a, 0.3f, 1e-5f);
    TextDrawList draws = SceneGraph::Get()->GetTextDrawList();
    ASSERT_EQ(draws.Count(), 2u);
    // The first draw is the shadow: black, one unit to the right, with the blended alpha of 0.3.
    // The text itself follows at x 0.
    EXPECT_EQ(draws.Get(0).x, 1.0f);
    EXPECT_EQ(draws.Get(0).color[0], 0.0f);
    EXPECT_NEAR(draws.Get(0).color[3], 0.3f, 1e-5f);
    EXPECT_EQ(draws.Get(1).x, 0.0f);
    EXPECT_EQ(draws.Get(1).text, "hello");
    text->SetVisible(false);
    text->Render(dt);
    // The count stays at the 2 draws from before, so a hidden control adds none.
    EXPECT_EQ(SceneGraph::Get()->GetTextDrawList().Count(), 2u);
    // The hit test ignores visibility, as the control is still hidden here. The right edge is
    // outside: at width 50, x 0 hits and x 50 doesn't.
    EXPECT_TRUE(text->ContainsPoint(0, 49));
    EXPECT_FALSE(text->ContainsPoint(50, 10));
  }
  DestroySceneGraph();
}

TEST(DebugControls, TextColourPacksIntoFourBitsAChannel) {
  DebugDialog dialog;
  Static* text = AddStaticControl(&dialog);
  text->SetTextColor(ControlColor{1.0f, 0.0f, 0.5f, 1.0f});
  // Alpha and red at 1.0 fill the two high digits with F, green gives 0, and blue is 0.5 * 15 =
  // 7.5, rounded to 8.
  EXPECT_EQ(text->Element(0)->textColor4444, 0xFF08);
}

}  // namespace
