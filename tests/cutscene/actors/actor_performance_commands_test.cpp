// The actor control, presentation and simulation commands on the fixture's
// actor: what each asks of the world (through the recording service) or
// changes on the actor's components, and what it puts back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/skeleton.h"
#include "core/log/log.h"
#include "core/text/text_output_data_stream.h"
#include "cutscene/actors/actor_anim_command.h"
#include "cutscene/actors/actor_presentation_commands.h"
#include "cutscene/actors/actor_simulation_commands.h"
#include "effects/co_render_mesh.h"
#include "game/player/locomotion/co_locomotion.h"
#include "object/reflection/object_text.h"
#include "object/reflection/rtti_type.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/co_simulation.h"
#include "physics/sim/simulation_data.h"
#include "tests/cutscene/actors/actor_fixture.h"

namespace {

using actortest::WorldCalls;
using Calls = std::vector<std::string>;

// A locomotion that never moves: only its look-at slots matter here.
class StandingLocomotion : public CoLocomotion {
public:
  static constexpr const char* kTypeName = "StandingLocomotion";
  static RTTIType* GetStaticType() {
    // CoLocomotion's record is passed as the parent and its attributes are reused, as the stub
    // adds no fields of its own.
    return StaticTypeRecord<StandingLocomotion>(&CoLocomotion::GetStaticType, &ClassFactory<StandingLocomotion>,
                                                &CoLocomotion::GetAttributes, kMEMTAG_Gameplay);
  }
  // Sets the stub's own record on the object once the base constructor has run.
  StandingLocomotion() : CoLocomotion(750.0f) { Type = GetStaticType(); }
  // Zero for any argument keeps the actor standing.
  f32 GetMaxSpeed(f32) override { return 0.0f; }
};

// Adds to the actor fixture a maker for any command type and one for simulation data. The
// simulation tests derive from it as well.
class ActorPresentation : public actortest::CutsceneActorTest {
protected:
  void RegisterTypes() override {
    CutsceneActorTest::RegisterTypes();
    // Comes after the base's types and covers the SimulationData rows that AddSimulationData puts
    // in the instance table.
    RegisterSimulationDataType();
  }
  template <class C>
  std::unique_ptr<C> Command(const char* actorName = "Vessa") {
    // The actor is given by name alone, so a name that is not bound to the play, such as "Nobody",
    // still yields a command that can be started.
    auto command = std::make_unique<C>();
    command->ActorName = Name::Intern(actorName);
    return command;
  }
  RsRef<SimulationData> AddSimulationData() {
    // The table frees its objects through the engine allocator.
    void* block = MemAlloc(sizeof(SimulationData), 16, kMEMTAG_VerletSim);
    // Builds the object in place in that block and hands it to the table as an external instance.
    // Memory from plain new would not match the way the table frees it.
    const RsRef<SimulationData> data = RsRef<SimulationData>::FromRow(
        table->AddExternalInstance(RsTypeOf<SimulationData>::Descriptor(), new (block) SimulationData()));
    // Takes a counted reference for the test, separate from whatever the commands do with the row.
    data.AddRef();
    return data;
  }
};

// Checks the recorded calls as a whole list, so their order counts: the interaction is stopped
// before the controller is disabled.
TEST_F(ActorPresentation, ControllerAndPhysicsAreTakenThroughTheServiceUnlessTheActorStaysInItsInteraction) {
  struct Case {
    const char* name;
    const char* actorName;
    bool stay;
    Calls calls;
  };
  const Case cases[] = {
      {"controller", "Vessa", false, {"StopInteraction Vessa", "DisableController Vessa"}},
      {"staying in interactions", "Vessa", true, {}},
      {"unknown actor", "Nobody", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is a static shared by all tests of the process and grows until it is cleared, so
    // each row starts it afresh.
    WorldCalls().clear();
    // An unknown actor must lead to no call at all; a call made with a null entity would be
    // recorded with "?" as its name.
    auto command = Command<CcActorDisableController>(c.actorName);
    command->StayInInteractions = c.stay;
    EXPECT_FALSE(Begin(*command)) << "active until the cutscene ends";
    EXPECT_EQ(WorldCalls(), c.calls);
  }
  WorldCalls().clear();
  auto physics = Command<CcActorDisablePhysics>();
  EXPECT_FALSE(Begin(*physics));
  EXPECT_EQ(WorldCalls(), Calls{"DisablePhysics Vessa"});
}

// Compares all calls from Start to destruction. Hiding is paired with one Unhide, showing makes
// its single call and adds nothing later, and a command that never started must not show an actor
// it did not hide.
TEST_F(ActorPresentation, AnActorHiddenByTheCutsceneIsShownAgainWhenItEnds) {
  struct Case {
    bool visible;
    bool start;
    Calls calls;
  };
  const Case cases[] = {
      {false, true, {"Hide Vessa", "Unhide Vessa"}},
      {true, true, {"Unhide Vessa"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.visible ? "showing" : "hiding") + (c.start ? "" : ", never started"));
    WorldCalls().clear();
    auto command = Command<CcActorSetVisible>();
    command->Visible = c.visible;
    if (c.start) EXPECT_TRUE(Begin(*command));
    // Destroyed before the comparison, so that calls made by the destructor are in the list.
    command.reset();
    EXPECT_EQ(WorldCalls(), c.calls);
  }
}

TEST_F(ActorPresentation, AFadeFollowsASmoothStepAndEndsExactlyOnItsEndValue) {
  auto* mesh = new CoRenderMesh();
  // Added before Begin, so that the command finds a mesh to fade when it starts.
  actor->AddComponent(mesh);
  auto fade = Command<CcActorFade>();
  ASSERT_FALSE(Begin(*fade));
  EXPECT_FLOAT_EQ(mesh->GetOpacity(), 1.0f) << "untouched until the first step";
  // 15 of the 30 default steps bring the fade to t = 0.5.
  for (int step = 0; step < 15; ++step) EXPECT_FALSE(Step(*fade));
  // The smooth step gives 3 * 0.25 - 2 * 0.125 = 0.5 at the middle, so the opacity from 1 to 0 is
  // also 0.5.
  EXPECT_NEAR(mesh->GetOpacity(), 0.5f, 1e-5f);
  // The return value counts the steps from here on, so 15 more complete the 30.
  EXPECT_EQ(RunToEnd(*fade), 15);
  // Compared exactly: the last step has to land on the end value, without a rounding remainder
  // that would leave the mesh faintly visible.
  EXPECT_EQ(mesh->GetOpacity(), 0.0f);
  fade.reset();
  EXPECT_EQ(mesh->GetOpacity(), 0.0f) << "a fade is not undone";

  // No length: done at once, straight to the end value.
  auto instant = Command<CcActorFade>();
  instant->StartingValue = 0.0f;
  instant->EndingValue = 0.75f;
  // With no length there is no share of time to work out, so the value has to be set without a
  // step.
  instant->Length = 0;
  EXPECT_TRUE(Begin(*instant));
  // The fade before left the opacity at 0, so 0.75 can only come from this command.
  EXPECT_FLOAT_EQ(mesh->GetOpacity(), 0.75f);
}

TEST_F(ActorPresentation, AFadeOfAnActorWithoutMeshOrWithNonFiniteValuesStaysSafe) {
  // No render mesh: the fade runs its length and touches nothing.
  auto bare = Command<CcActorFade>();
  ASSERT_FALSE(Begin(*bare));
  // The default length of 30 frames is kept even though there is nothing to fade, so the command's
  // timing does not depend on the actor's mesh.
  EXPECT_EQ(RunToEnd(*bare), 30);

  auto* mesh = new CoRenderMesh();
  actor->AddComponent(mesh);
  int warnings = 0;
  const Log::ListenerFn count = [](void* context, int, int severity, const char*) {
    if (severity == kLOG_Warning) ++*static_cast<int*>(context);
  };
  Log::AddListener(count, &warnings);
  // Two bad values in one command are expected to give one warning, raised by the time Begin
  // returns.
  auto fade = Command<CcActorFade>();
  fade->StartingValue = std::nanf("");
  fade->EndingValue = INFINITY;
  ASSERT_FALSE(Begin(*fade));
  // The listener goes before the fade runs, so later messages are not counted and the local
  // counter is no longer referred to.
  Log::RemoveListener(&warnings, count);
  EXPECT_EQ(warnings, 1);
  RunToEnd(*fade);
  // An opacity of 0 shows that neither the NaN nor the infinity reached the mesh.
  EXPECT_EQ(mesh->GetOpacity(), 0.0f) << "the defaults: 1 to 0";
}

// Follows the request the command places in the actor's locomotion: where it points, and when it
// stops being active.
TEST_F(ActorPresentation, ALookAtLastsItsShotOrTheCutscene) {
  CoLocomotion* locomotion = new StandingLocomotion();
  actor->AddComponent(locomotion);
  Entity* lamp = AddActor("Lamp", false);
  // Both passes use the same locomotion, so the second also shows that a slot can be requested
  // after an earlier command let its own go.
  for (bool shotOnly : {true, false}) {
    SCOPED_TRACE(shotOnly ? "current shot only" : "whole cutscene");
    auto look = Command<CcActorLookAt>();
    look->LookAtActor = Name::Intern("Lamp");
    look->Offset = vec3(0, 1, 0);
    look->CurrentShotOnly = shotOnly;
    EXPECT_FALSE(Begin(*look));
    const s32 slot = look->GetRequestSlot();
    // A negative slot means that no request was made, so this has to hold before the slot is used
    // for a lookup.
    ASSERT_GE(slot, 0);
    LocomotionRequest* request = locomotion->GetRequest(slot);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->active, 1);
    EXPECT_EQ(request->target.Get(), lamp);
    EXPECT_EQ(request->channels, 1);
    EXPECT_EQ(request->priority, 8);
    look->LeaveShot();
    // LeaveShot ends the request only for a look-at limited to its shot; the other stays active
    // until the command is destroyed.
    EXPECT_EQ(request->active, shotOnly ? 0 : 1);
    look.reset();
    // Looked up again through the saved slot number, because the command that held the request is
    // gone.
    EXPECT_EQ(locomotion->GetRequest(slot)->active, 0);
  }
  auto nowhere = Command<CcActorLookAt>();
  nowhere->LookAtActor = Name::Intern("Nobody");
  Begin(*nowhere);
  // A target that is not bound to the play takes no slot, which leaves nothing to release later.
  EXPECT_EQ(nowhere->GetRequestSlot(), -1);
}

// The cue does not exist in either pass, so both must end at their first check with a sound handle
// that resolves to nothing.
TEST_F(ActorPresentation, AnActorSoundStartsNothingWhileSkippingOrWithoutACue) {
  for (bool skipping : {true, false}) {
    SCOPED_TRACE(skipping ? "skipping" : "no such cue");
    auto sound = Command<CcActorPlaySound>();
    sound->CueName = Name::Intern("Cutscenes/NoSuchCue");
    sound->StopAtEnd = true;
    sound->skipping = skipping;
    EXPECT_TRUE(Begin(*sound)) << "done at its first check";
    EXPECT_EQ(PoolHandle::Resolve(sound->GetSound()), nullptr);
  }
}

// ---- Simulation ----------------------------------------------------------------------------------

class ActorSimulation : public ActorPresentation {
protected:
  // Chains by base joint: two hair chains on "head" (index 2), one cloth
  // chain on "spine" (index 1).
  CoSimulation* AddSimulation() {
    auto* simulation = new CoSimulation();
    actor->AddComponent(simulation);
    // The two chains on joint 2 are kept apart by one on joint 1, so a command that stopped at the
    // first match, or at the first chain that differs, would miss the last one.
    const u8 joints[] = {2, 1, 2};
    const f32 weights[] = {0.7f, 0.9f, 0.4f};
    for (u32 i = 0; i < 3; ++i) {
      CoSimulation::Chain chain;
      chain.rootJoint = joints[i];
      chain.weight = weights[i];
      simulation->GetChains().PushBack(std::move(chain));
    }
    return simulation;
  }
  // Returns the weights in chain order, so that one comparison also catches a change to a chain
  // that should have been left alone.
  static std::vector<f32> Weights(const CoSimulation* simulation) {
    std::vector<f32> out;
    for (const CoSimulation::Chain& chain : simulation->GetChains()) out.push_back(chain.weight);
    return out;
  }
};

TEST_F(ActorSimulation, TheToggleSwitchesOnlyAStateThatDiffersAndSwitchesItBackAtTheEnd) {
  CoSimulation* simulation = AddSimulation();
  // The passes share one component, so the first has to leave the simulation off for the second to
  // start from the same state.
  for (bool skipping : {false, true}) {
    SCOPED_TRACE(skipping ? "skipping" : "playing");
    auto off = Command<CcActorToggleSimulation>();
    off->SimulationEnabled = false;
    EXPECT_TRUE(Begin(*off));
    off.reset();
    // The presence of a blend node is how the test tells that the simulation is on.
    EXPECT_EQ(simulation->GetBlendNode(), nullptr) << "already off: nothing switched on at the end";

    auto on = Command<CcActorToggleSimulation>();
    on->SimulationEnabled = true;
    // Skipping changes nothing for the toggle: it is switched on and back in both passes.
    on->skipping = skipping;
    EXPECT_TRUE(Begin(*on));
    EXPECT_NE(simulation->GetBlendNode(), nullptr);
    // The change is undone by the destructor, not by End, which Begin has already called.
    on.reset();
    EXPECT_EQ(simulation->GetBlendNode(), nullptr);
  }
}

TEST_F(ActorSimulation, AWeightChangesEveryChainOfItsJointAndRestoresTheFirstOnesWeightOnce) {
  CoSimulation* simulation = AddSimulation();
  auto weight = Command<CcActorSetSimulationWeight>();
  weight->BaseJoint = Name::Intern("head");
  weight->Weight = 0.0f;
  EXPECT_TRUE(Begin(*weight));
  // Both chains on "head" go to 0 while the one on "spine" keeps its 0.9.
  EXPECT_EQ(Weights(simulation), (std::vector<f32>{0.0f, 0.9f, 0.0f}));
  // CurrentShotOnly was not set, so leaving the shot must not restore anything yet.
  weight->LeaveShot();
  EXPECT_EQ(Weights(simulation), (std::vector<f32>{0.0f, 0.9f, 0.0f})) << "kept past its shot";
  weight.reset();
  // One weight is remembered, that of the first matching chain. The third chain therefore comes
  // back at 0.7 and not at the 0.4 it had before.
  EXPECT_EQ(Weights(simulation), (std::vector<f32>{0.7f, 0.9f, 0.7f}));

  auto shot = Command<CcActorSetSimulationWeight>();
  shot->BaseJoint = Name::Intern("spine");
  shot->Weight = 0.25f;
  shot->CurrentShotOnly = true;
  Begin(*shot);
  EXPECT_FLOAT_EQ(simulation->GetChains()[1].weight, 0.25f);
  shot->LeaveShot();
  EXPECT_FLOAT_EQ(simulation->GetChains()[1].weight, 0.9f);
  // A marker value set after the restore: if the destructor restored again, it would turn this
  // back into 0.9.
  simulation->GetChains()[1].weight = 0.5f;
  shot.reset();
  EXPECT_FLOAT_EQ(simulation->GetChains()[1].weight, 0.5f) << "restored once, at the shot's end";
}

TEST_F(ActorSimulation, AWeightCommandThatFindsNothingToChangeRestoresNothing) {
  CoSimulation* simulation = AddSimulation();
  struct Case {
    const char* name;
    const char* joint;
    bool skipping;
  };
  // Three separate reasons to change nothing: the cutscene is being skipped, the joint is not in
  // the rig, or no joint is given.
  const Case cases[] = {{"skipping", "head", true}, {"no such joint", "tail", false}, {"no joint", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto weight = Command<CcActorSetSimulationWeight>();
    weight->BaseJoint = Name::Intern(c.joint);
    weight->Weight = 0.0f;
    weight->skipping = c.skipping;
    Begin(*weight);
    // Changed by the test while the command is alive. A command that had remembered 0.7 would
    // write it back over this 0.3 when destroyed.
    simulation->GetChains()[0].weight = 0.3f;
    weight.reset();
    EXPECT_EQ(Weights(simulation), (std::vector<f32>{0.3f, 0.9f, 0.4f}));
    // Puts the first chain back to its starting weight for the next row.
    simulation->GetChains()[0].weight = 0.7f;
  }
}

TEST_F(ActorSimulation, SimulationDataIsSwappedAndThePendingDataIsWhatComesBack) {
  auto* simulation = new CoCustomSimulation();
  const RsRef<SimulationData> current = AddSimulationData();
  const RsRef<SimulationData> pending = AddSimulationData();
  const RsRef<SimulationData> shot = AddSimulationData();
  // The component has both current and pending data here, so the test can tell which of the two
  // the command remembers.
  simulation->SimData = current;
  actor->AddComponent(simulation);
  simulation->PendingSimData = pending;

  auto data = Command<CcActorSetSimulationData>();
  data->SimData = shot;
  data->CurrentShotOnly = true;
  EXPECT_TRUE(Begin(*data));
  // The new data goes into the pending slot, replacing the data that was waiting there.
  EXPECT_EQ(simulation->PendingSimData, shot);
  data->LeaveShot();
  EXPECT_EQ(simulation->PendingSimData, pending) << "the swap not yet applied is put back";
  // A marker again: a second restore by the destructor would put the old pending data back in its
  // place.
  simulation->PendingSimData = shot;
  data.reset();
  EXPECT_EQ(simulation->PendingSimData, shot) << "restored once";

  // A component without data of its own takes nothing and gets nothing back.
  auto* empty = new CoCustomSimulation();
  // A second actor with its own component, whose SimData is left unset.
  Entity* other = AddActor("Companion", true);
  other->AddComponent(empty);
  auto none = Command<CcActorSetSimulationData>("Companion");
  none->SimData = shot;
  Begin(*none);
  // The pending slot has to stay empty although the command was given valid data.
  EXPECT_FALSE(empty->PendingSimData.IsValid());
  none.reset();
  EXPECT_FALSE(empty->PendingSimData.IsValid());
}

}  // namespace

namespace {

// Searches the list in order for an exact match of the text and returns null if there is none,
// which the caller asserts on before using the result.
const Attribute* FindAttribute(const Array<Attribute*>& list, const char* name) {
  for (const Attribute* attribute : list)
    if (std::strcmp(attribute->Name.Text(), name) == 0) return attribute;
  return nullptr;
}

TEST(ActorCommandAttributes, CarryTheirHintsAndTextsAsAuthorsSeeThem) {
  // Called before the rows are built, since they read the attribute lists of the command types.
  RegisterCutsceneCommandTypes();
  struct Row {
    const Array<Attribute*>* list;
    const char* name;
    const char* hint;
    const char* text;
  };
  const Row rows[] = {
      {CcActorPlayAnim::GetAttributes(), "HoldLastFrame", "Boolean:bool:false",
       "True if the actor should freeze in its final pose.  NOTE: this persists after the cutscene, except for "
       "facial animations."},
      {CcActorPlayAnim::GetAttributes(), "PlaybackSpeed", "Numeric:float:1.0f", "Playback speed of the animation."},
      {CcActorPlayAnim::GetAttributes(), "PriorityIndex", "Numeric:int:0", "0 or 1 with 1 overriding 0."},
      {CcActorPlayAnim::GetAttributes(), "Animation", "AnimFilename:RsRef<AnimResource>",
       "The animation that will play on the actor."},
      {CcActorPlayAnim::GetAttributes(), "TotalDuration", nullptr, nullptr},
      {CcActorPlayAnim::GetAttributes(), "TotalRootRotation", nullptr, nullptr},
      {CcActorDisableController::GetAttributes(), "StayInInteractions", "Boolean:bool",
       "Stay in any interactions the actor is in."},
      {CcActorPlaySound::GetAttributes(), "CueName", "SoundCue:Name", "The name of the sound cue to be played."},
      {CcActorLookAt::GetAttributes(), "LookAtActor", "Actor:Name", "The name of the actor to look at"},
      {CcActorSetVisible::GetAttributes(), "Visible", "Boolean:bool:true", "Whether or not the actor should be visible"},
      {CcActorFade::GetAttributes(), "Length", "Numeric:int:30", "The number of frames to fade over"},
      {CcActorSetSimulationWeight::GetAttributes(), "BaseJoint", "String:Name",
       "Simulation base joint (example: 'Head' to target hair sim)"},
      {CcActorSetSimulationData::GetAttributes(), "SimData", "Filename:RsRef<SimulationData>",
       "Simulation setup data to swap"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Attribute* attribute = FindAttribute(*row.list, row.name);
    ASSERT_NE(attribute, nullptr);
    // A null hint marks the values that Prepare derives. They may have a null or an empty type
    // hint but must have no description.
    if (row.hint == nullptr) {
      EXPECT_TRUE(attribute->TypeHint == nullptr || attribute->TypeHint[0] == '\0');
      EXPECT_EQ(attribute->Description, nullptr);
    } else {
      EXPECT_STREQ(attribute->TypeHint, row.hint);
      EXPECT_STREQ(attribute->Description, row.text);
    }
  }
  // The list must hold 19 entries in all, so adding or dropping an attribute fails here even if no
  // row names it.
  EXPECT_EQ(CcActorPlayAnim::GetAttributes()->Count(), 5u + 14u);
}

TEST(ActorCommandAttributes, AClipsDerivedValuesAreWrittenOnlyWhenSet) {
  RegisterCutsceneCommandTypes();
  CcActorPlayAnim command;
  // Set by hand on this local command, so that the writer has a type record to take the attributes
  // from.
  command.Type = CcActorPlayAnim::GetStaticType();
  command.ActorName = Name::Intern("Vessa");
  // Captures the command by reference, so each call writes the state it has at that moment.
  auto written = [&command] {
    TextOutputDataStream out;
    WriteObjectText(out, &command, 0x4);
    return std::string(out.CopyText().CStr());
  };
  const std::string plain = written();
  EXPECT_NE(plain.find("ActorName=Vessa;"), std::string::npos) << plain;
  // Searching for the shared beginning "Total" covers the duration, the translation and the
  // rotation in one check.
  EXPECT_EQ(plain.find("Total"), std::string::npos) << plain;
  command.TotalDuration = 1.5f;
  command.TotalRootTranslation = vec3(0, 0, 1.4f);
  const std::string derived = written();
  // 1.5 is exact as a float, so its text can be compared whole; for the translation only the name
  // is looked for.
  EXPECT_NE(derived.find("TotalDuration=1.5;"), std::string::npos) << derived;
  EXPECT_NE(derived.find("TotalRootTranslation="), std::string::npos) << derived;
  // The rotation was never set, so it stays out even though the two other derived values are now
  // written: each is decided separately.
  EXPECT_EQ(derived.find("TotalRootRotation"), std::string::npos) << derived;
}

}  // namespace
