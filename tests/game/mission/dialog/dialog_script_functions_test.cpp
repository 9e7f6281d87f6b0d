// The "dialog" functions and "SayLine"/"LVSayLine", called from a main
// script state over a pack that holds one DialogSets resource, with voiced
// characters in the game world; and the line and set notifications they
// make fire.
#include "game/mission/dialog/dialog_script_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice.h"
#include "game/mission/voice/voice_line.h"
#include "object/script/script_binding_table.h"
#include "tests/game/mission/mission_script_fixture.h"
#include "tools/kwpack/kwpack.h"
#include "ui/localisation/line_database.h"

// A namespace of its own: unity batches put the mission tests in one unit.
namespace dialog_function_tests {

using missiontest::N;

// One frame at 30 frames a second, so Step(30) is one second of game time and Step(120) is four.
constexpr f32 kStep = 1.0f / 30.0f;

// Fixture that puts a small hand-built DialogSets resource into a pack and lets script text act on
// it. The scripts name resources by path and speakers by entity name; the tests then look at the
// speaker's CoVoice and its library to see what a call did. Lines come from the shared
// LineDatabase, so codes entered by one test must be cleared before the next.
class DialogFunctions : public missiontest::MissionScriptTest {
protected:
  void RegisterTypes() override {
    MissionScriptTest::RegisterTypes();
    RegisterDialogSetTypes();
  }
  void SetUp() override {
    // Registration comes before the base SetUp, so the bindings are already in their table when
    // the base fixture runs.
    RegisterDialogScriptFunctions();
    MissionScriptTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function; without this check the pack
    // would be built on a half-prepared fixture.
    if (HasFatalFailure()) return;
    // "Dialog/Test": "Hello" (one line that does not wait) and "Chat".
    DialogSets sets;
    DialogSet hello;
    // Without kDSF_ReadSequentially the line is picked at random. With a single line of weight 1
    // and no play limit, that gives the same line every time.
    hello.Flags = kDSF_PreserveIndex | kDSF_FinishLine;
    DialogLine line;
    line.Line = Line("HELLO", "Hello there");
    hello.Lines.PushBack(line);
    sets.Sets.Set(N("Hello"), hello);
    // The copy keeps the flags and line defaults of "Hello"; only the code is replaced, so the two
    // sets differ in nothing but name and line.
    DialogSet chat = hello;
    chat.Lines[0].Line = Line("CHAT", "Nice weather");
    sets.Sets.Set(N("Chat"), chat);
    Array<u8> bytes;
    // The binary form is written directly, little-endian, and becomes the entry's main data below,
    // so no source text is compiled for this pack.
    ASSERT_TRUE(WriteDialogSets(sets, bytes, false, nullptr));
    kwpack::PackInput in;
    in.name = "Dialog/Test";
    in.type = RsTypeOf<DialogSets>::Descriptor();
    in.main.assign(bytes.begin(), bytes.end());
    std::string error;
    ASSERT_TRUE(kwpack::WritePack(Path("Win/Packs/Dialog~p"), {in}, kwpack::PackOptions{}, &error)) << error;
    ASSERT_NE(MountPack(Path("Win/Packs/Dialog~p").c_str(), false), nullptr);
  }
  void TearDown() override {
    // This flag is a global. A test that stops halfway while paused would otherwise keep reactions
    // silent in the tests after it.
    NonScriptedDialogPaused = false;
    // The database is shared by the whole process, so the codes entered through Line must go too.
    LineDatabase::Get()->Clear();
    MissionScriptTest::TearDown();
  }

  // Enters a line that has text but no sound cue and returns its code, so the caller can put it
  // into a set or name it in a script.
  static LineCode Line(const char* code, const char* text) {
    const LineCode line = LineCode::Intern(code);
    LineCodeData entry;
    entry.SetText(text);
    LineDatabase::Get()->Set(line, entry);
    return line;
  }
  // A named entity of the game world with a voice.
  Entity* Speaker(const char* name) {
    Entity* entity = MakeEntity(name);
    // The voice is what the dialogue functions look for. An entity from MakeEntity alone, such as
    // "mute" below, counts as no speaker.
    entity->AddComponentOfType(CoVoice::GetStaticType());
    return entity;
  }
  static CoVoice* Voice(Entity* entity) { return entity->GetComponent<CoVoice>(); }
  // Each step moves the game world first and the fixture second by the same kStep, so both clocks
  // stay level: n steps are n/30 seconds for each.
  void Step(u32 steps = 1) {
    for (u32 i = 0; i < steps; ++i) {
      world.GetWorld(0)->Tick(kStep);
      Tick(kStep);
    }
  }
};

TEST_F(DialogFunctions, TheDialogTableHoldsTheElevenFunctionsInOrder) {
  const char* expected[] = {"StartChatter",           "StopChatter",         "ShutUp",
                            "PlayNextLineInSet",      "PlayNextLineInSetByName", "AddDialogSetByName",
                            "SetChatterDialogSet",    "SetGenericReactionsFor",  "SetDialogSetForDialogType",
                            "PauseAllNonScriptedDialog", "TeamCheer"};
  // A fatal check, because the loop below reads entries 0 to 10 and must not run past a shorter
  // table.
  ASSERT_EQ(g_dialogScriptBindings.EntryCount(), 11u);
  for (u32 i = 0; i < 11; ++i) EXPECT_STREQ(g_dialogScriptBindings.entries[i].name, expected[i]) << i;
  // These two live in the "game" table and not in the dialog table, so they are checked through
  // the script state.
  for (const char* name : {"SayLine", "LVSayLine"}) EXPECT_EQ(Eval(std::string("type(game.") + name + ")"), "function");
}

// A refused call returns nothing, which Results shows as "#0"; a call with one value reads like
// "#1,false". Since a successful call may also return nothing, the voice is examined afterwards to
// prove that no call left a trace.
TEST_F(DialogFunctions, WrongCountsNonEntitiesAndVoicelessEntitiesDoNothing) {
  Entity* hero = Speaker("hero");
  MakeEntity("mute");
  // The address of a plain int stands for a pointer that is no entity. It is static so that the
  // address stays valid for as long as the script state holds it.
  static int foreignThing = 0;
  lua_pushlightuserdata(state, &foreignThing);
  lua_setglobal(state, "foreign");
  // Where a function takes a range of counts, both sides of it are tried: StartChatter accepts one
  // or two arguments, so it is called with none and with three; SetDialogSetForDialogType accepts
  // three or four, so it is called with two and with five.
  const char* calls[] = {
      // wrong counts
      "dialog.StartChatter()", "dialog.StartChatter(hero, 1, 2)", "dialog.StopChatter()",
      "dialog.StopChatter(hero, 1, 2)", "dialog.ShutUp()", "dialog.ShutUp(hero, 1)",
      "dialog.PlayNextLineInSet(hero)", "dialog.PlayNextLineInSet(hero, 'DT_Cheer', 1)",
      "dialog.PlayNextLineInSetByName(hero, 'Dialog/Test')",
      "dialog.PlayNextLineInSetByName(hero, 'Dialog/Test', 'Hello', 1)", "dialog.AddDialogSetByName(hero, 'Dialog/Test')",
      "dialog.SetChatterDialogSet(hero, 'Dialog/Test')", "dialog.SetGenericReactionsFor(hero)",
      "dialog.SetDialogSetForDialogType(hero, 'DT_Cheer')",
      "dialog.SetDialogSetForDialogType(hero, 'DT_Cheer', 'Dialog/Test', 'Hello', 1)",
      "dialog.PauseAllNonScriptedDialog()", "dialog.PauseAllNonScriptedDialog(true, 1)", "dialog.TeamCheer()",
      "dialog.TeamCheer(0, 1)", "game.SayLine()", "game.SayLine('HELLO', hero, 5, 1)", "game.LVSayLine()",
      "game.LVSayLine('HELLO', hero, 5, 1)",
      // no entity, a foreign pointer, an entity without a voice
      "game.SayLine('HELLO')", "game.LVSayLine('HELLO', 'nobody')", "game.SayLine('HELLO', foreign)",
      "game.SayLine('HELLO', mute)", "dialog.StartChatter('nobody')", "dialog.StopChatter(foreign)",
      "dialog.ShutUp(mute)", "dialog.PlayNextLineInSet({}, 'DT_Cheer')",
      "dialog.PlayNextLineInSetByName(mute, 'Dialog/Test', 'Hello')",
      "dialog.PlayNextLineInSetByName(foreign, 'Dialog/Test', 'Hello')",
      "dialog.AddDialogSetByName('nobody', 'Dialog/Test', 'Hello')",
      "dialog.SetChatterDialogSet(mute, 'Dialog/Test', 'Chat')", "dialog.SetGenericReactionsFor(5, 'Dialog/R')",
      "dialog.SetDialogSetForDialogType(mute, 'DT_Cheer', 'Dialog/Test', 'Hello')",
      // resource names that do not resolve
      "dialog.PlayNextLineInSetByName(hero, 'Dialog/Nowhere', 'Hello')",
      "dialog.AddDialogSetByName(hero, 5, 'Hello')", "dialog.SetChatterDialogSet(hero, 'Dialog/Nowhere', 'Chat')",
      "dialog.SetGenericReactionsFor(hero, 'Dialog/Nowhere')",
  };
  for (const char* call : calls) EXPECT_EQ(Results(call), "#0") << call;
  // A few frames give a wrongly accepted call the time to start a line or a set before the voice
  // is examined.
  Step(3);
  CoVoice* voice = Voice(hero);
  EXPECT_FALSE(voice->HasActiveVoiceLine());
  EXPECT_TRUE(voice->GetCurrentSet().IsEmpty());
  EXPECT_TRUE(voice->GetChatterSet().IsEmpty());
  // Zero states shows that the refused add, chatter and play calls did not put a set into the
  // library either.
  EXPECT_EQ(voice->GetLibrary().GetStateCount(), 0u);
  EXPECT_FALSE(NonScriptedDialogPaused);
}

TEST_F(DialogFunctions, PlayNextLineInSetByNameAnswersWhetherTheSetStarted) {
  Entity* hero = Speaker("hero");
  EXPECT_EQ(Results("dialog.PlayNextLineInSetByName(hero, 'Dialog/Nowhere', 'Hello')"), "#0")
      << "an unknown resource gives no value at all";
  // The resource resolves but has no set of this name, so the call does answer, with false.
  // Scripts can tell this apart from the unknown resource, which gives no value.
  EXPECT_EQ(Results("dialog.PlayNextLineInSetByName(hero, 'Dialog/Test', 'Nothing')"), "#1,false");
  // A resource may also be given as a table of the form {'Resource', name}, with the same result
  // as the plain string.
  EXPECT_EQ(Results("dialog.PlayNextLineInSetByName(hero, {'Resource', 'Dialog/Test'}, 'Hello')"), "#1,true");
  EXPECT_EQ(Voice(hero)->GetCurrentSet(), N("Hello"));
  EXPECT_EQ(Results("dialog.PlayNextLineInSetByName(hero, 'Dialog/Test', 'Hello')"), "#1,false")
      << "the set is already playing";
}

TEST_F(DialogFunctions, AddingSettingChatterAndMappingTypes) {
  Entity* hero = Speaker("hero");
  DialogSetLibrary& library = Voice(hero)->GetLibrary();
  // Success also returns no value, so only the library shows that the set was added.
  EXPECT_EQ(Results("dialog.AddDialogSetByName(hero, 'Dialog/Test', 'Hello')"), "#0");
  EXPECT_NE(library.Find(N("Hello")), nullptr);
  EXPECT_TRUE(Voice(hero)->GetCurrentSet().IsEmpty()) << "added, not played";

  EXPECT_EQ(Results("dialog.SetChatterDialogSet(hero, 'Dialog/Test', 'Chat')"), "#0");
  EXPECT_EQ(Voice(hero)->GetChatterSet(), N("Chat"));
  // The second argument is accepted but has no say in what plays: the set started is the chatter
  // set chosen just before.
  EXPECT_EQ(Results("dialog.StartChatter(hero, 'ignored')"), "#0");
  EXPECT_EQ(Voice(hero)->GetCurrentSet(), N("Chat"));
  EXPECT_EQ(Results("dialog.StopChatter(hero)"), "#0");
  EXPECT_TRUE(Voice(hero)->GetCurrentSet().IsEmpty());
  EXPECT_TRUE(Voice(hero)->IsChatterStopped());

  EXPECT_EQ(Results("dialog.SetDialogSetForDialogType(hero, 'DT_Wave', 'Dialog/Test', 'Hello')"), "#0");
  EXPECT_EQ(library.GetSetForDialogType(N("DT_Wave")), N("Hello"));
  // An explicit nil still counts as a fourth argument, so this is the four-argument form with an
  // empty set name.
  EXPECT_EQ(Results("dialog.SetDialogSetForDialogType(hero, 'DT_Wave', 'Dialog/Test', nil)"), "#0");
  EXPECT_TRUE(library.GetSetForDialogType(N("DT_Wave")).IsEmpty()) << "a nil set name removes the mapping";
  // The mapping is restored first, so that the three-argument call has something to remove.
  Run("dialog.SetDialogSetForDialogType(hero, 'DT_Wave', 'Dialog/Test', 'Hello')");
  EXPECT_EQ(Results("dialog.SetDialogSetForDialogType(hero, 'DT_Wave', 'Dialog/Test')"), "#0");
  EXPECT_TRUE(library.GetSetForDialogType(N("DT_Wave")).IsEmpty()) << "three arguments remove the mapping";

  Run("dialog.SetDialogSetForDialogType(hero, 'DT_Wave', 'Dialog/Test', 'Hello')");
  // The number 1 is true in Lua, so the pause is not limited to a real boolean.
  EXPECT_EQ(Results("dialog.PauseAllNonScriptedDialog(1)"), "#0");
  EXPECT_TRUE(NonScriptedDialogPaused);
  EXPECT_EQ(Results("dialog.PlayNextLineInSet(hero, 'DT_Wave')"), "#0");
  EXPECT_TRUE(Voice(hero)->GetCurrentSet().IsEmpty()) << "reactions wait while paused";
  Run("dialog.PauseAllNonScriptedDialog(false)");
  EXPECT_FALSE(NonScriptedDialogPaused);
  // The same call now starts the set, which shows that the pause alone held it back before.
  Run("dialog.PlayNextLineInSet(hero, 'DT_Wave')");
  EXPECT_EQ(Voice(hero)->GetCurrentSet(), N("Hello"));
}

TEST_F(DialogFunctions, SayLineNeedsTheEntityAndSaysAtPriorityFiveByDefault) {
  Entity* hero = Speaker("hero");
  Line("HELLO", "Hello there");
  EXPECT_EQ(Results("game.SayLine('HELLO')"), "#0");
  EXPECT_FALSE(Voice(hero)->HasActiveVoiceLine());
  EXPECT_EQ(Results("game.SayLine('', hero)"), "#0");
  EXPECT_FALSE(Voice(hero)->HasActiveVoiceLine()) << "the empty code is refused";
  EXPECT_EQ(Results("game.SayLine('HELLO', hero)"), "#0");
  ASSERT_TRUE(Voice(hero)->HasActiveVoiceLine());
  // Priority 5 is kSLP_ScriptHigh in the enum's order, which is what SayLine uses when no third
  // argument is given.
  EXPECT_EQ(Voice(hero)->GetActiveLine()->priority, kSLP_ScriptHigh);
  // 3 is kSLP_ScriptDefault, below the 5 of the active line, so that line keeps its place and the
  // call still returns nothing.
  EXPECT_EQ(Results("game.LVSayLine('HELLO', hero, 3)"), "#0");
  EXPECT_EQ(Voice(hero)->GetActiveLine()->priority, kSLP_ScriptHigh) << "a lower priority is refused";
  // 7 is kSLP_Cutscene, above 5, so this request replaces the active line.
  EXPECT_EQ(Results("game.LVSayLine('HELLO', hero, 7)"), "#0");
  EXPECT_EQ(Voice(hero)->GetActiveLine()->priority, kSLP_Cutscene);
}

TEST_F(DialogFunctions, ShutUpLetsASoundingLineFinish) {
  Entity* hero = Speaker("hero");
  ASSERT_EQ(Results("dialog.PlayNextLineInSetByName(hero, 'Dialog/Test', 'Hello')"), "#1,true");
  // Two frames bring the set's line to sound; the set and its line are then two separate things
  // that ShutUp treats differently.
  Step(2);
  ASSERT_TRUE(Voice(hero)->HasActiveVoiceLine());
  EXPECT_EQ(Results("dialog.ShutUp(hero)"), "#0");
  EXPECT_TRUE(Voice(hero)->GetCurrentSet().IsEmpty()) << "the set stops";
  EXPECT_TRUE(Voice(hero)->HasActiveVoiceLine()) << "the line is not cut";
  // One second is enough for this short line to run out.
  Step(30);
  EXPECT_FALSE(Voice(hero)->HasActiveVoiceLine()) << "it ends on its own";
}

// 0/0 is NaN in Lua: it is a number but fits no integer, so a plain conversion in C++ would be
// undefined. The string, the foreign pointer and the table are no numbers at all.
TEST_F(DialogFunctions, TeamCheerTakesANumberAndAnythingElseAsTeamZero) {
  // No rules with teams here: the calls only must not fail or be read as
  // something else.
  for (const char* call : {"dialog.TeamCheer('one')", "dialog.TeamCheer(2)", "dialog.TeamCheer(0/0)",
                           "dialog.TeamCheer(foreign)", "dialog.TeamCheer({})"}) {
    // Being static, this is one object for all passes of the loop, so "foreign" is the same
    // pointer each time.
    static int foreignThing = 0;
    lua_pushlightuserdata(state, &foreignThing);
    lua_setglobal(state, "foreign");
    EXPECT_EQ(Results(call), "#0") << call;
  }
}

TEST_F(DialogFunctions, TheLineAndSetNotificationsFireFromAScript) {
  Speaker("hero");
  StartMission("Quest", "m");
  Line("CHAT", "Nice weather");
  // The notification is requested in the same script run that starts the line, before any frame
  // passes, so the line cannot end before someone listens.
  Run("game.SayLine('CHAT', hero) game.NotifyOnSayLineDone('CHAT', hero, m)");
  Step(2);
  // After 2/30 of a second the line is still sounding. An entry here would mean that the
  // notification fired at the start and not at the end.
  EXPECT_EQ(TakeLog(), "");
  Step(30);
  EXPECT_EQ(TakeLog(), "OnSayLineDone CHAT");

  ASSERT_EQ(Results("dialog.PlayNextLineInSetByName(hero, 'Dialog/Test', 'Hello')"), "#1,true");
  Run("game.NotifyOnDialogSetDone('Hello', hero, m)");
  Step(2);
  // Empty again although a line was logged above: TakeLog hands the log over and clears it.
  EXPECT_EQ(TakeLog(), "");
  // Four seconds leave room for the line and for the set to finish after it.
  Step(120);
  EXPECT_EQ(TakeLog(), "OnDialogSetDone Hello");
}

}  // namespace dialog_function_tests
