// The music state machine over real MusicSet files: making a set current,
// requests carried out at once or on the beat grid of the playing state,
// looping and sequencing states, and what entering a state sets on the
// music.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/music_service.h"
#include "audio/music_set.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "core/memory/memory.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/audio/test_audio.h"
#include "tests/support/log_capture.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// Drives the music service with small set files written into a test folder, over a TestAudio that
// has three sounds of known length. A typical test makes a set current, which only requests the
// state "Normal", and then calls TestAudio::Step, which enters it and starts its cue. Later
// requests go through GotoMusicState and are again carried out by a step. The tests therefore read
// GetMusicPlayback between steps to see what is requested, what is playing and how long the state
// has lasted.
Name MusicTestName(const char* text) { return Name::Intern(text, kNAME_Copy); }

class MusicTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterMusicSetType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Music");
    ResetMusicService();
    // Theme: ten seconds; Blip: a tenth of a second; Hum loops.
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{
        {"Theme", 10.0f, false, false, -1.0f, "music"},
        {"Blip", 0.1f, false, false, -1.0f, "music"},
        {"Hum", 1.0f, true, false, -1.0f, "music"}});
  }
  // Takes things down in the reverse order of SetUp: the kit and its sounds go before the service
  // state and the folder that the sets were read from.
  void TearDown() override {
    audio.reset();
    ResetMusicService();
    ResourceFolderTest::TearDown();
  }

  // "Music/<name>.Music" holding the set's attributes.
  RsRef<MusicSet> AddSet(const std::string& name, const std::string& body) {
    // The file is a four-byte length in the machine's byte order followed by that many characters
    // of text. An empty body gives "1 MusicSet{}", so the count is 12 and the file 16 bytes long.
    const std::string text = "1 MusicSet{" + body + "}";
    const u32 count = u32(text.size());
    PutFile("Music/" + name + ".Music", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    RsFile* file = CreateIndieFile(("Music/" + name + ".Music").c_str(), RsTypeOf<MusicSet>::Descriptor());
    EXPECT_NE(file, nullptr) << name;
    // ASSERT can't be used in a function that returns a value, so a file that fails to load is
    // recorded as a failure and the test carries on with row 0.
    return RsRef<MusicSet>::FromRow(file != nullptr ? file->GetFirstRow() : 0);
  }
  // Resolves the handle again on each call, because entering a state starts a sound under a new
  // handle. A pointer kept across a step may belong to the previous state's music.
  static SoundInstance* Music() { return SoundInstance::Resolve(GetMusicPlayback().handle); }
  static f32 Position() { return SoundInstance::GetPosition(Music()); }
  static std::string State() {
    // An empty name becomes "", so that "no state yet" can be compared as plain text.
    const Name& state = GetMusicPlayback().currentState;
    return state.IsEmpty() ? "" : state.Text();
  }

  std::unique_ptr<TestAudio> audio;
};

TEST_F(MusicTest, ARequestWaitsForTheBeatOrMeasureOfThePlayingState) {
  struct Case {
    const char* what;
    const char* normal;  // the attributes of the playing state
    f32 minTime;         // the set's MinTimeBetweenStates
    f32 requestAt;       // the music's position when the request is made
    bool force;
    // The range is half open, low <= position < high. It leaves room for the step length, since a
    // change can only happen on a step and not exactly on the beat.
    f32 low, high;  // the position seen by the step that changes
  };
  // At tempo 120 a beat lasts 0.5 s and a measure 2 s, both counted from the lead-in at 0.5 s.
  // Beats fall at 2.0, 2.5 and 3.0, so a request at 2.2 waits for 2.5, while one at 2.03 is still
  // close enough to the beat at 2.0. Measures fall at 2.5 and 4.5, so 2.6 waits for 4.5. Unforced
  // with a least time of 2.7 s, the beat at 2.5 comes too early and 3.0 is taken. The last two
  // rows have no beat to wait for and change at once, even unforced and with a least time of 30 s.
  const Case cases[] = {
      {"on the next beat past 2.2 s", "Tempo=120;LeadInTime=0.5;TransitionRule=kMTR_OnBeat;", 30.0f, 2.2f, true, 2.5f,
       2.6f},
      {"at once, 0.03 s past a beat", "Tempo=120;LeadInTime=0.5;TransitionRule=kMTR_OnBeat;", 30.0f, 2.03f, true,
       2.03f, 2.07f},
      {"on the next measure, every 2 s past the lead-in", "Tempo=120;LeadInTime=0.5;", 30.0f, 2.6f, true, 4.5f, 4.6f},
      {"unforced: once the least time has passed", "Tempo=120;LeadInTime=0.5;TransitionRule=kMTR_OnBeat;", 2.7f,
       2.2f, false, 3.0f, 3.1f},
      {"at any time", "Tempo=120;LeadInTime=0.5;TransitionRule=kMTR_Anytime;", 30.0f, 2.2f, false, 2.2f, 2.24f},
      {"tempo 0: no beat", "LeadInTime=0.5;TransitionRule=kMTR_OnBeat;", 30.0f, 2.2f, false, 2.2f, 2.24f},
  };
  // Each case gets a set file of its own. Making the same set current again would leave its music
  // playing, and the case would not start from the beginning of "Normal".
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RsRef<MusicSet> set =
        AddSet("Beat" + std::to_string(index++),
               "MinTimeBetweenStates=" + std::to_string(c.minTime) + ";MusicStates={Normal=MusicState{MusicCue=Theme;" +
                   c.normal + "};Calm=MusicState{MusicCue=Theme;};};");
    SetCurrentMusic(false, set, true);
    TestAudio::Step();
    ASSERT_EQ(State(), "Normal");
    // Steps the music up to the request position; the limit keeps a position that stops advancing
    // from hanging the test.
    for (int i = 0; i < 300 && Position() < c.requestAt; ++i) TestAudio::Step();
    ASSERT_TRUE(GotoMusicState(MusicTestName("Calm"), c.force));
    f32 seen = -1.0f;
    for (int i = 0; i < 300 && seen < 0.0f; ++i) {
      // The position has to be read before the step, because the step that enters "Calm" replaces
      // the music and with it the position. If the change never comes, seen stays -1 and fails the
      // lower bound.
      const f32 position = Position();
      TestAudio::Step();
      if (State() == "Calm") seen = position;
    }
    EXPECT_GE(seen, c.low);
    EXPECT_LT(seen, c.high);
    // Entering the state uses up the request; one left behind would ask for the change again.
    EXPECT_TRUE(GetMusicPlayback().requestedState.IsEmpty());
  }
}

TEST_F(MusicTest, GotoMusicStateAnswersForTheCurrentSet) {
  EXPECT_TRUE(GotoMusicState(MusicTestName("Calm"), true)) << "no set: nothing to refuse";
  EXPECT_TRUE(GetMusicPlayback().requestedState.IsEmpty());
  const RsRef<MusicSet> set = AddSet("Town", "MusicStates={Normal=MusicState{MusicCue=Hum;};Calm=MusicState{};};");
  // Only the set is chosen here. The step below enters "Normal", which also puts timeSinceChange
  // back to 0.
  SetCurrentMusic(true, set, false);
  EXPECT_TRUE(IsMusicAmbient());
  TestAudio::Step();
  ASSERT_EQ(State(), "Normal");
  EXPECT_EQ(GetMusicPlayback().timeSinceChange, 0.0f);
  struct Case {
    const char* state;
    bool force;
    bool result;
    const char* requested;
    bool timeMaxed;
  };
  // No step runs between the rows, so each one sees what the row before it left. Asking for the
  // playing state succeeds without leaving a request, and a state the set lacks is refused. "Calm"
  // is first requested with the timer untouched, then again with force.
  const Case cases[] = {{"Normal", true, true, "", false},
                        {"Storm", true, false, "", false},
                        {"Calm", false, true, "Calm", false},
                        {"Calm", true, true, "Calm", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(GotoMusicState(MusicTestName(c.state), c.force), c.result);
    EXPECT_STREQ(GetMusicPlayback().requestedState.IsEmpty() ? "" : GetMusicPlayback().requestedState.Text(),
                 c.requested);
    // Force works through the timer: it raises timeSinceChange beyond any real
    // MinTimeBetweenStates, so the least time counts as passed. An unforced request leaves the
    // timer alone.
    EXPECT_EQ(GetMusicPlayback().timeSinceChange > 1e30f, c.timeMaxed);
  }
}

TEST_F(MusicTest, ANewSetStopsTheOldMusicAndTheSameSetOnlyRecordsTheAmbientFlag) {
  const RsRef<MusicSet> town = AddSet("Town", "MusicStates={Normal=MusicState{MusicCue=Hum;};};");
  const RsRef<MusicSet> cave = AddSet("Cave", "MusicStates={Normal=MusicState{MusicCue=Theme;};};");
  SetCurrentMusic(true, town, false);
  TestAudio::Step();
  // Keeps the handle itself, so that the later checks ask about this very sound and not about
  // whatever the service is playing by then.
  const PoolHandle hum = GetMusicPlayback().handle;
  ASSERT_TRUE(IsSoundPlaying(hum));

  // Passes the same set with the other ambient flag. Restarting here would cut the music off each
  // time a set is confirmed.
  SetCurrentMusic(false, town, true);
  EXPECT_FALSE(IsMusicAmbient());
  EXPECT_TRUE(IsSoundPlaying(hum)) << "the same set plays on";
  EXPECT_EQ(State(), "Normal");

  SetCurrentMusic(false, cave, true);
  EXPECT_FALSE(IsSoundPlaying(hum)) << "stopped at once";
  // Between choosing the set and the next step there is no current state, only the request for
  // "Normal"; the step then starts the new set's cue.
  EXPECT_EQ(State(), "");
  EXPECT_STREQ(GetMusicPlayback().requestedState.Text(), "Normal");
  TestAudio::Step();
  EXPECT_STREQ(Music()->cue.Name.Text(), "Theme");

  // No set: silence, and no request can be made.
  const PoolHandle theme = GetMusicPlayback().handle;
  SetCurrentMusic(false, RsRef<MusicSet>(), true);
  EXPECT_FALSE(IsSoundPlaying(theme));
  // The sound has already stopped, but the playback record still needs a step to let go of it.
  TestAudio::Step();
  EXPECT_FALSE(IsMusicPlaying()) << "dropped by the step";
  EXPECT_EQ(GetCurrentMusicState(), nullptr);
}

TEST_F(MusicTest, EnteringAStateSetsUnloadOnSilenceLoopPointsAndTheStateTimer) {
  const RsRef<MusicSet> set =
      AddSet("Loops", "MusicStates={Normal=MusicState{MusicCue=Theme;LoopPoints=<1,3>;LoopInterval=<4,2>;};"
                      "Calm=MusicState{MusicCue=Theme;LoopPoints=<3,3>;};};");
  SetCurrentMusic(false, set, true);
  TestAudio::Step();
  SoundInstance* music = Music();
  // The pointer is read on the following lines, so a missing instance has to end the test here.
  ASSERT_NE(music, nullptr);
  EXPECT_NE(music->flags & SoundInstance::kUnloadOnSilence, 0);
  int channel = -1;
  ASSERT_EQ(GetAudioKit()->EventGetChannel(music->handle, &channel), audiokit::kOk);
  u32 start = 0, end = 0;
  ASSERT_EQ(GetAudioKit()->ChannelGetLoopPoints(channel, &start, &end), audiokit::kOk);
  // The set gives loop points in seconds and the kit answers in milliseconds: <1,3> becomes 1000
  // and 3000.
  EXPECT_EQ(start, 1000u);
  EXPECT_EQ(end, 3000u);
  // Ten seconds of cue and a draw between the reversed bounds.
  const f32 extra = GetMusicPlayback().stateTimer - 10.0f;
  // LoopInterval is written as <4,2>, upper bound first, and still has to give a draw from 2 to 4.
  // With the ten-second cue the timer lies between 12 and 14. The draw is random, so only the
  // range can be checked.
  EXPECT_GE(extra, 2.0f);
  EXPECT_LE(extra, 4.0f);
  ASSERT_NE(GetCurrentMusicState(), nullptr);
  EXPECT_EQ(GetCurrentMusicState()->LoopPoints.max, 3.0f);

  // An empty loop range leaves the sound's own loop alone.
  ASSERT_TRUE(GotoMusicState(MusicTestName("Calm"), true));
  TestAudio::Step();
  ASSERT_EQ(State(), "Calm");
  // "Calm" plays under a new handle, so the channel has to be looked up again before its loop
  // points are read.
  ASSERT_EQ(GetAudioKit()->EventGetChannel(Music()->handle, &channel), audiokit::kOk);
  ASSERT_EQ(GetAudioKit()->ChannelGetLoopPoints(channel, &start, &end), audiokit::kOk);
  // Had <3,3> been passed on to the kit, the start would read 3000.
  EXPECT_NE(start, 3000u);
}

TEST_F(MusicTest, AnEndedStateRestartsWhenItLoopsAndSequencesWhenTheSetDoes) {
  // The order of a set's table is its slot order.
  const RsRef<MusicSet> sequence =
      AddSet("Sequence", "SequenceMusicStates=true;MusicStates={Normal=MusicState{MusicCue=Blip;Loops=false;};"
                         "Dusk=MusicState{MusicCue=Blip;Loops=false;};Night=MusicState{MusicCue=Blip;Loops=false;};};");
  const MusicSet* loaded = GetMusicSet(sequence);
  ASSERT_NE(loaded, nullptr);
  std::vector<std::string> order;
  // The table has free slots between its entries, so unused ones are skipped. The order is read
  // from the loaded set because it follows the slots and need not match the order in the text.
  for (u32 i = 0; i < loaded->MusicStates.Capacity(); ++i)
    if (loaded->MusicStates.IsUsed(i)) order.emplace_back(loaded->MusicStates.KeyAt(i).Text());
  ASSERT_EQ(order.size(), 3u);

  struct Case {
    const char* what;
    RsRef<MusicSet> set;
    std::vector<std::string> states;  // each state entered, in order
  };
  std::vector<std::string> sequenced;
  size_t at = 0;
  while (order[at] != "Normal") ++at;
  // Starts at "Normal" and wraps with the remainder. If the slots held Night, Normal, Dusk, then
  // at is 1 and the five states are Normal, Dusk, Night, Normal, Dusk.
  for (int i = 0; i < 5; ++i) sequenced.push_back(order[(at + size_t(i)) % order.size()]);
  const Case cases[] = {
      {"a sequencing set walks its table and wraps", sequence, sequenced},
      {"a looping state restarts", AddSet("Loop", "MusicStates={Normal=MusicState{MusicCue=Blip;};};"),
       {"Normal", "Normal", "Normal", "Normal", "Normal"}},
      {"a state that neither loops nor sequences ends in silence",
       AddSet("Once", "MusicStates={Normal=MusicState{MusicCue=Blip;Loops=false;};};"), {"Normal"}},
      {"a sequencing set without states requests nothing", AddSet("Empty", "SequenceMusicStates=true;"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurrentMusic(false, c.set, true);
    std::vector<std::string> entered;
    PoolHandle last;
    // Five entries are enough to see a sequence of three wrap round. The cases that fall silent
    // never get that far, and the limit of 60 steps ends them.
    for (int i = 0; i < 60 && entered.size() < 5; ++i) {
      TestAudio::Step();
      const PoolHandle now = GetMusicPlayback().handle;
      // A looping state enters "Normal" again under the same name, so only a changed handle shows
      // the restart. The generation is compared as well, because a pool slot can be used again
      // with the same index.
      if (IsSoundPlaying(now) && (now.index != last.index || now.generation != last.generation)) {
        entered.push_back(State());
        last = now;
      }
    }
    EXPECT_EQ(entered, c.states);
  }
}

TEST_F(MusicTest, AnUnknownTransitionRuleFailsItsReadWithTheEnumMessage) {
  // This text goes straight to the reader, without the length and the leading "1 " that AddSet
  // puts in a file.
  const std::string text = "MusicSet{MusicStates={Normal=MusicState{TransitionRule=kMTR_Sometime;Tempo=60;};};}";
  // The capture has to exist before the read, since the enum message is logged while reading.
  LogCapture log;
  TextInputDataStream in(text.c_str(), text.size());
  void* read = nullptr;
  ReadMusicSetText(&read, in);
  EXPECT_GT(in.GetErrorCount(), 0u);
  bool told = false;
  // Looks for the message inside each line, so anything logged around it doesn't matter.
  for (const std::string& line : log.lines) told = told || line.find("Unknown enum name 'kMTR_Sometime'") != std::string::npos;
  EXPECT_TRUE(told) << "no enum message";
  // A read with errors may still hand back a set. The caller owns it and frees it in two steps,
  // destructor first and then MemFree, because the object was not made with plain new.
  if (auto* set = static_cast<MusicSet*>(read)) {
    set->~MusicSet();
    MemFree(set);
  }
}

TEST_F(MusicTest, SetsAndNameTablesReadTheirAttributesWithTheirDefaults) {
  // The state is left empty on purpose, so every value checked below is a default and not
  // something read from the text.
  const RsRef<MusicSet> set = AddSet("Plain", "MusicStates={Normal=MusicState{};};");
  const MusicSet* loaded = GetMusicSet(set);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->MinTimeBetweenStates, 30.0f);
  EXPECT_FALSE(loaded->SequenceMusicStates);
  const MusicState* normal = FindMusicState(*loaded, MusicTestName("Normal"));
  ASSERT_NE(normal, nullptr);
  EXPECT_TRUE(normal->Loops);
  EXPECT_EQ(normal->TransitionRule, kMTR_OnMeasure);
  // With tempo 0 there is no beat grid, so a state that keeps this default changes without
  // waiting, although its rule is kMTR_OnMeasure.
  EXPECT_EQ(normal->Tempo, 0u);
  EXPECT_EQ(normal->SoloDuckAmount, 1.0f);

  const RsTypeDescriptor* music = RsTypeOf<MusicSet>::Descriptor();
  const RsTypeDescriptor* names = RsTypeOf<MusicNameTable>::Descriptor();
  EXPECT_STREQ(music->Extensions, "Music");
  EXPECT_STREQ(music->Description, "Describes a set of musical pieces.");
  EXPECT_STREQ(names->TypeName, "MusicNameTable");
  EXPECT_STREQ(names->Extensions, "MName");
  EXPECT_STREQ(names->Description, "Music wav names -> display linecodes");
  for (const RsTypeDescriptor* type : {music, names}) {
    EXPECT_EQ(type->CategoryMask, u32(kRSC_Audio));
    EXPECT_EQ(type->Flags & kRSF_Unloadable, 0u) << "never unloaded";
  }

  // A name table: one block per entry, headed by the key.
  MusicNameTable table;
  // Writes a table with one default entry and reads it back, which checks the writer and the
  // reader against each other. The text itself is checked too, because a matching mistake in both
  // would survive the round trip.
  table.Names.Set(MusicTestName("lv_theme"), MusicNameData());
  TextOutputDataStream out;
  WriteMusicNameTableText(&table, out);
  const String& text = out.CopyText();
  TextInputDataStream in(text.CStr(), text.Length());
  void* read = nullptr;
  ReadMusicNameTableText(&read, in);
  ASSERT_NE(read, nullptr);
  auto* again = static_cast<MusicNameTable*>(read);
  EXPECT_NE(std::string(text.CStr()).find("lv_theme=MusicNameData"), std::string::npos) << text.CStr();
  ASSERT_NE(again->Names.Find(MusicTestName("lv_theme")), nullptr);
  // The index -1 is what a default entry holds; reading 0 here would mean the value was lost on
  // the way.
  EXPECT_EQ(again->Names.Find(MusicTestName("lv_theme"))->SongLineCode.Index, -1);
  EXPECT_EQ(again->Names.Find(MusicTestName("lv_theme"))->ArtistLineCode.Index, -1);
  again->~MusicNameTable();
  MemFree(again);
}

}  // namespace
