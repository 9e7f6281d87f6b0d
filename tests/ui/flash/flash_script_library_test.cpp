// The "flash" script table from a real Lua state: the video requests a
// movie makes during its advance, the blur switch, the wide-screen test,
// and the voiced lines SayLine plays and StopLastLine stops on the running
// audio system; wrong counts and types do nothing.
#include "ui/flash/flash_script_library.h"

#include <gtest/gtest.h>

#include <string>

#include "app/script/script_namespaces.h"
#include "object/script/script_binding_table.h"
#include "tests/audio/test_audio.h"
#include "tests/ui/flash/movie_test_files.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace flash_library_test {

// Runs the script text in `call` once at its next frame, with the results
// in `result`.
constexpr const char* kCaller =
    "Stage{width=64,height=32,frameRate=30}\n"
    "call = ''\n"
    "result = 'none'\n"
    "function onEnterFrame() if call ~= '' then fscommand(call, 'result') call = '' end end\n";

// Two ways into the script table are set up here: Eval, from the base fixture, runs a chunk while
// no movie is being advanced, and InMovie hands the call to a loaded movie that runs it inside its
// own advance. The video functions act on the movie being advanced, so the same call gives
// different results by the two routes.
class FlashLibraryTest : public MovieManagerFixture {
protected:
  // The base comes first because it makes the script state and the manager used below. The closing
  // advance lasts one frame at the stage's 30 frames per second, so the movie has been advanced
  // once before a test sends it a call. A failed assertion here keeps the test body from running.
  void SetUp() override {
    MovieManagerFixture::SetUp();
    RegisterFlashScriptFunctions();
    RegisterScriptTable(state, g_flashScriptBindings, "flash");
    files.PutMovieSource("Caller", kCaller);
    movie = manager->AddMovie(manager->LoadMovie("UI/Flash/Caller/Caller"), 0);
    ASSERT_NE(movie, nullptr);
    manager->AdvanceMovie(movie, 1.0f / 30.0f);
  }
  // The call made from inside the movie's advance; its first result.
  std::string InMovie(const std::string& call) {
    // The reset keeps an earlier call's answer from passing for this one's. The movie empties
    // `call` after running it, so a later advance does not repeat the call.
    movie->SetVariableText("result", "none");
    movie->SetVariableText("call", call.c_str());
    manager->AdvanceMovie(movie, 1.0f / 30.0f);
    // Numbers come back printed with %g, so a script boolean reads as "1" or "0" here, while Eval
    // gives "true" or "false".
    return ViewValue(movie, "result");
  }

  FlashMovie* movie = nullptr;
};

TEST_F(FlashLibraryTest, RunVideoFillsTheMoviesRequestWithDefaultsForAbsentOrNilArguments) {
  struct Case {
    const char* call;
    const char* name;
    bool start;
    s32 parameter;
    // The expected `secondFlag`, the fifth script argument; `video.second` is a separate field,
    // checked on its own below. The cases show the conversions: 7.9 becomes 7 and -3.5 becomes -3,
    // cut toward zero, while 1e40 does not fit an s32 and gives the default -1, as 'seven' does. A
    // 0 for `start` counts as true, as in Lua, and the number 12 as a name gives an empty name.
    bool second;
  } cases[] = {
      {"flash.runVideo('intro')", "intro", false, -1, false},
      {"flash.runVideo('intro', true, 7.9)", "intro", true, 7, false},
      {"flash.runVideo('intro', nil, nil, nil, true)", "intro", false, -1, true},
      {"flash.runVideo('intro', true, -3.5, 'x', 1)", "intro", true, -3, true},
      {"flash.runVideo(12, 0, 'seven')", "", true, -1, false},
      {"flash.runVideo('outro', false, 1e40)", "outro", false, -1, false},
  };
  for (const Case& c : cases) {
    // Both flags are set beforehand, so finding them false afterwards proves that runVideo clears
    // them.
    movie->video.paused = true;
    movie->video.stop = true;
    InMovie(c.call);
    EXPECT_EQ(movie->video.name, c.name) << c.call;
    EXPECT_EQ(movie->video.start, c.start) << c.call;
    EXPECT_EQ(movie->video.parameter, c.parameter) << c.call;
    EXPECT_EQ(movie->video.secondFlag, c.second) << c.call;
    // Stays 0 in each case because the fourth argument is absent, nil or the text 'x', none of
    // them a number.
    EXPECT_EQ(movie->video.second, 0) << c.call;
    EXPECT_FALSE(movie->video.paused) << c.call;
    EXPECT_FALSE(movie->video.stop) << c.call;
  }
}

TEST_F(FlashLibraryTest, PauseStopAndThePausedFlagActOnTheMovieBeingAdvancedAndCountTheirArguments) {
  InMovie("flash.runVideo('intro')");
  EXPECT_EQ(InMovie("flash.isVideoPaused()"), "0") << "false after runVideo";
  InMovie("flash.pauseVideo(true)");
  EXPECT_EQ(InMovie("flash.isVideoPaused()"), "1");
  // With no argument or two the call is ignored. The flag is still true from the earlier
  // pauseVideo(true), so a wrongly accepted `false` would show.
  InMovie("flash.pauseVideo()");
  InMovie("flash.pauseVideo(false, 1)");
  EXPECT_TRUE(movie->video.paused) << "wrong counts change nothing";
  // An explicit nil counts as one argument and reads as false, unlike the empty call above.
  InMovie("flash.pauseVideo(nil)");
  EXPECT_FALSE(movie->video.paused);
  InMovie("flash.stopVideo(1)");
  EXPECT_FALSE(movie->video.stop);
  InMovie("flash.stopVideo()");
  EXPECT_TRUE(movie->video.stop);
  // One argument too few and one too many: runVideo takes one to five. The name stays the 'intro'
  // set at the start.
  for (const char* bad : {"flash.runVideo()", "flash.runVideo('a', 1, 2, 3, 4, 5)"}) {
    InMovie(bad);
    EXPECT_EQ(movie->video.name, "intro") << bad;
  }
}

TEST_F(FlashLibraryTest, OutsideAMoviesAdvanceTheVideoFunctionsDoNothing) {
  EXPECT_EQ(Eval("flash.runVideo('elsewhere', true)"), "nil");
  EXPECT_EQ(Eval("flash.pauseVideo(true)"), "nil");
  EXPECT_EQ(Eval("flash.stopVideo()"), "nil");
  // This one still answers with a boolean when no movie is being advanced, where the other three
  // return nothing.
  EXPECT_EQ(Eval("flash.isVideoPaused()"), "false");
  EXPECT_EQ(movie->video.name, "");
  EXPECT_FALSE(movie->video.paused);
  EXPECT_FALSE(movie->video.stop);
}

TEST_F(FlashLibraryTest, TheWideScreenTestAndTheBlurSwitch) {
  struct Case {
    s32 width, height;
    const char* wide;
  } cases[] = {{1280, 720, "true"}, {1680, 1050, "true"}, {1024, 768, "false"}, {0, 0, "true"}};
  // Width over height is 1.78 for 1280x720 and 1.6 for 1680x1050, both wide, and 1.33 for
  // 1024x768, which is not. A target of 0x0 counts as wide.
  for (const Case& c : cases) {
    manager->SetTargetSize(c.width, c.height);
    EXPECT_EQ(Eval("flash.isNativeResolution()"), c.wide) << c.width << "x" << c.height;
  }
  EXPECT_EQ(Eval("flash.isNativeResolution(1)"), "nil");
  Eval("flash.setBlurBackBuffer(true)");
  EXPECT_TRUE(manager->blurRequested);
  Eval("flash.setBlurBackBuffer()");
  // The flag is true at this point, so an accepted `false` would have cleared it.
  Eval("flash.setBlurBackBuffer(false, 2)");
  EXPECT_TRUE(manager->blurRequested);
  Eval("flash.setBlurBackBuffer(nil)");
  EXPECT_FALSE(manager->blurRequested);
}

// ---------------------------------------------------------------- lines

class SayLineTest : public FlashLibraryTest {
protected:
  // Both line records name the same cue slot, but each code gets its own voice wave, so the two
  // lines can play as separate sounds. The slot has to be stored first because the records keep
  // its number.
  void SetUp() override {
    FlashLibraryTest::SetUp();
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{{"VO/Line", 10.0f, false, false, -1.0f, "Voice"}});
    SoundCue cue;
    cue.Name = Name::Intern("VO/Line");
    const u8 slot = LineCueTable::Store(cue);
    std::vector<HandMadeWave> waves;
    for (const char* code : {"FLSH001TEXT", "FLSH002TEXT"}) {
      LineCodeData record;
      record.SetText(code);
      record.SoundCue = slot;
      LineDatabase::Get()->Set(LineCode::Intern(code), record);
      waves.push_back({LineCode::Intern(code), 10.0f});
    }
    LoadHandMadeVoiceWaves(waves.data(), u32(waves.size()));
  }
  // Takes things down in the reverse order of SetUp: the audio system goes before the cue table it
  // plays from, and the manager and script state go last.
  void TearDown() override {
    audio.reset();
    LineCueTable::Clear();
    FlashLibraryTest::TearDown();
  }
  std::unique_ptr<TestAudio> audio;
};

TEST_F(SayLineTest, ALineCutsThePreviousOffUnlessToldNotToAndStopLastLineStopsOnlyTheLast) {
  Eval("flash.SayLine('FLSH001TEXT')");
  const PoolHandle first = GetLastSaidLine();
  ASSERT_TRUE(IsSoundPlaying(first));
  Eval("flash.SayLine('FLSH002TEXT')");
  const PoolHandle second = GetLastSaidLine();
  EXPECT_TRUE(IsSoundPlaying(second));
  EXPECT_FALSE(IsSoundPlaying(first)) << "cut off";

  // The second argument `false` turns off the cut, so the line said before goes on playing beside
  // the new one.
  Eval("flash.SayLine('FLSH001TEXT', false)");
  const PoolHandle third = GetLastSaidLine();
  EXPECT_TRUE(IsSoundPlaying(second)) << "both play";
  EXPECT_TRUE(IsSoundPlaying(third));
  // Unlike the other functions, StopLastLine does not mind extra arguments. Only the newest handle
  // is remembered, so `second` keeps playing.
  Eval("flash.StopLastLine('any', 'arguments')");
  EXPECT_FALSE(IsSoundPlaying(third));
  EXPECT_TRUE(IsSoundPlaying(second));
  // A stopped instance may already be gone from its pool or may linger without its sound handle;
  // either counts as stopped.
  EXPECT_EQ(SoundInstance::Resolve(third) == nullptr || !SoundInstance::Resolve(third)->HasHandle(), true);
}

TEST_F(SayLineTest, AnUnknownLineOrBadArgumentsKeepTheLastLineAndALineThatCannotPlayReplacesIt) {
  Eval("flash.SayLine('FLSH001TEXT')");
  const PoolHandle first = GetLastSaidLine();
  ASSERT_TRUE(IsSoundPlaying(first));
  // Zero and three arguments are turned away before the previous line is cut, so neither the sound
  // nor the stored handle changes.
  for (const char* call : {"flash.SayLine()", "flash.SayLine('FLSH002TEXT', true, 3)"}) {
    Eval(call);
    EXPECT_EQ(GetLastSaidLine().index, first.index) << call;
    EXPECT_TRUE(IsSoundPlaying(first)) << call;
  }
  Eval("flash.SayLine('NOPE999TEXT', false)");
  EXPECT_EQ(GetLastSaidLine().index, first.index) << "no line, no change";
  // The generation is compared as well because a reused pool place could have the same index and
  // yet be another sound.
  EXPECT_EQ(GetLastSaidLine().generation, first.generation);
  // One argument is an accepted count and leaves the cut on, so the playing line is stopped even
  // though 42 names no line.
  Eval("flash.SayLine(42)");
  EXPECT_FALSE(IsSoundPlaying(first)) << "the stop comes before the look-up";

  // A line whose cue cannot play leaves the invalid handle as the last.
  LineCodeData silent;
  silent.SetText("silent");
  // The record exists, so the look-up succeeds and only the playing fails. That is what sets this
  // case apart from the unknown code above.
  silent.SoundCue = 0;
  LineDatabase::Get()->Set(LineCode::Intern("FLSH003TEXT"), silent);
  Eval("flash.SayLine('FLSH002TEXT')");
  ASSERT_TRUE(IsSoundPlaying(GetLastSaidLine()));
  Eval("flash.SayLine('FLSH003TEXT', false)");
  EXPECT_EQ(GetLastSaidLine().pool, nullptr);
  EXPECT_EQ(GetLastSaidLine().index, -1);
}

}  // namespace flash_library_test
