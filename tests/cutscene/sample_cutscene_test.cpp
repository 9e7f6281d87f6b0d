// The sample data's lantern intro, played through the manager at 1/30 s a
// tick with a service that only logs what the play asks of the world: the
// log (the tick, each command as it starts, the world calls in order and
// the play's state) must be tests/cutscene/sample_cutscene.log, line for
// line. Set KW_UPDATE_SAMPLE_CUTSCENE_LOG=1 to write the log there instead
// (then read the difference before committing it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/type_registration.h"
#include "audio/music_set.h"
#include "camera/cutscene_camera_commands.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_command.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_timeline.h"
#include "effects/effect.h"
#include "object/reflection/rtti_type.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// The helpers append here and the test drains it after each step, so order within the log is the
// order of the calls. It is one static log for the whole program, which is why SetUp clears it.
std::vector<std::string>& WorldLog() {
  static std::vector<std::string> log;
  return log;
}

// Every reach into the world, logged; the answers are those of a world
// without climate, scene, cameras or players.
class LoggingHelpers : public CutsceneHelpers {
public:
  void OnEnterCutsceneMode(Cutscene* cutscene) override { Log("OnEnterCutsceneMode " + Named(cutscene)); }
  // Logs first and then lets the base class do the work, so the caller still gets the base class's
  // array back.
  Array<EntityRef>& HideNonActors(Array<EntityRef>& out, Cutscene& cutscene, const Array<Name>& types) override {
    Log("HideNonActors " + Named(&cutscene) + " " + std::to_string(types.Count()) + " types");
    return CutsceneHelpers::HideNonActors(out, cutscene, types);
  }
  void PauseClimate(Cutscene& cutscene) override { Log("PauseClimate " + Named(&cutscene)); }
  void RestoreClimate(Cutscene& cutscene) override { Log("RestoreClimate " + Named(&cutscene)); }
  // The base class runs first here, because the logged line holds the count that results from the
  // change: "delta -> count".
  s32 AdjustSceneCutsceneCount(s32 delta) override {
    const s32 count = CutsceneHelpers::AdjustSceneCutsceneCount(delta);
    Log("AdjustSceneCutsceneCount " + std::to_string(delta) + " -> " + std::to_string(count));
    return count;
  }
  void TellPlayers(Cutscene& cutscene, bool on) override {
    Log("TellPlayers " + Named(&cutscene) + (on ? " on" : " off"));
  }
  void ResetOverrideCamera() override { Log("ResetOverrideCamera"); }
  void LeaveCameraOverride() override { Log("LeaveCameraOverride"); }
  void SnapCameras() override { Log("SnapCameras"); }
  void WaitForSoundGroup(const Name& group) override { Log(std::string("WaitForSoundGroup ") + group.Text()); }
  void LoadSoundGroup(const Name& group) override { Log(std::string("LoadSoundGroup ") + group.Text()); }
  void ReleaseSoundGroup(const Name& group) override { Log(std::string("ReleaseSoundGroup ") + group.Text()); }
  void KeepViewResident(CutsceneRef& ref) override { Log(std::string("KeepViewResident ") + ref.GetName().Text()); }
  bool AdjustHUDHideCount(s32 delta) override {
    Log("AdjustHUDHideCount " + std::to_string(delta));
    return true;
  }

private:
  // A null cutscene is written as "(none)", so a call without a cutscene can be logged as well.
  static std::string Named(const Cutscene* cutscene) {
    return cutscene != nullptr ? std::string(cutscene->Name.Text()) : std::string("(none)");
  }
  // The indent and the word "world" set these lines apart from the tick lines they stand under in
  // the stored log.
  static void Log(const std::string& line) { WorldLog().push_back("  world " + line); }
};

CutsceneHelpers* MakeLoggingHelpers() { return new LoggingHelpers; }

// Binary mode keeps the bytes as they are, line endings included. A file that can't be opened
// gives an empty string, which the test catches: it asserts that the source isn't empty, and the
// joined log never is.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SampleCutscene : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCutsceneType();
    RegisterCutsceneCameraCommands();
    // The intro names an effect, a music set and a subtitle placement.
    RegisterEffectType();
    RegisterMusicSetType();
    RegisterEngineTypes();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    // The factory is set before the manager is created and taken away only after the manager is
    // destroyed, so the logging service is the one on offer for the manager's whole life.
    CutsceneHelpers::SetFactory(&MakeLoggingHelpers);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
    // Drops what the setup itself may have logged, so the log begins with the creation of the
    // intro.
    WorldLog().clear();
  }
  void TearDown() override {
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    ResourceFolderTest::TearDown();
  }

  CutsceneManager* manager = nullptr;
};

}  // namespace

TEST_F(SampleCutscene, TheLanternIntroPlaysAsItsStoredLogSays) {
  // The record as the pack stores it: its source text behind its length.
  std::string text = ReadFile(std::string(KW_DATA_FOLDER) + "/PackSources/base/cutscenes/lantern_intro.Ctsn");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_FALSE(text.empty());
  text = "1 " + text;
  // The length counts the "1 " put in front but not its own four bytes: a source of 500 characters
  // is stored with the length 502.
  const u32 count = u32(text.size());
  PutFile("LanternIntro.Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
  ASSERT_NE(CreateIndieFile("LanternIntro.Ctsn", RsTypeOf<Cutscene>::Descriptor()), nullptr);
  CutsceneRef* intro = manager->CreateCutscene(Cutscene::FindByName("LanternIntro"));
  ASSERT_NE(intro, nullptr);

  std::vector<std::string> log;
  // Moves the world calls made since the last flush behind the line just written. It must run
  // after that line is pushed, or the calls would stand under the step before.
  auto flush = [&log] {
    for (const std::string& line : WorldLog()) log.push_back(line);
    WorldLog().clear();
  };
  // The duration is cut to five characters, not rounded: 12.345678 is logged as "12.34".
  log.push_back("created " + std::string(intro->GetName().Text()) + ", duration " +
                std::to_string(intro->GetDuration()).substr(0, 5) + " s");
  flush();
  manager->StartCutscene(intro);
  log.push_back("started, state " + std::to_string(manager->GetState(intro)));
  flush();

  // 300 ticks, ten seconds of play, bound the loop, so a cutscene that never leaves the play list
  // fails the comparison instead of hanging the test.
  constexpr u32 kMaxTicks = 30 * 10;
  std::vector<bool> seenStarted;
  std::string last;
  for (u32 tick = 1; tick <= kMaxTicks && manager->GetPlayListCount() != 0; ++tick) {
    manager->Tick(1.0f / 30.0f);
    // Asked again after the tick, since that tick may have removed the play. The play copy is read
    // only while the cutscene is still listed.
    const bool present = manager->GetPlayListCount() != 0;
    std::ostringstream line;
    line << "tick " << tick;
    if (present) {
      const Cutscene* copy = intro->GetPlayCopy();
      line << ": state " << manager->GetState(intro) << ", cutscene mode " << (copy->inCutsceneMode ? 1 : 0);
      const CutsceneTimeline* timeline = copy->Timeline;
      if (timeline != nullptr) {
        const Array<CutsceneCommand*>& commands = timeline->GetCommands();
        // Growing keeps the marks already set and adds false for new commands. The marks go by a
        // command's position in the timeline.
        seenStarted.resize(commands.Count(), false);
        for (u32 i = 0; i < commands.Count(); ++i) {
          if (!commands[i]->started || seenStarted[i]) continue;
          seenStarted[i] = true;
          char at[32];
          // This is the command's own start time, not the time of the tick that found it started.
          // %g drops trailing zeros, so 2.0 is written as "2".
          std::snprintf(at, sizeof at, "%g", double(commands[i]->StartTime));
          line << ", " << commands[i]->GetType()->Name.Text() << "@" << at << " Start";
        }
      }
    } else {
      line << ": removed";
    }
    // Only ticks where something happens: a change of state, a command
    // start, a world call or the removal.
    const std::string now = line.str().substr(line.str().find(':'));
    // The comparison starts at the colon, as the tick number would otherwise make each line differ
    // from the last. A repeated state is still logged when world calls follow it, so that they
    // have a tick to stand under.
    if (now != last || !WorldLog().empty() || !present) log.push_back(line.str());
    last = now;
    flush();
  }

  std::string joined;
  for (const std::string& entry : log) joined += entry + "\n";
  const std::string stored = std::string(KW_SOURCE_FOLDER) + "/tests/cutscene/sample_cutscene.log";
  // Only the presence of the variable counts: a value of 0 rewrites the file too. The run is then
  // marked as skipped, because nothing was compared.
  if (std::getenv("KW_UPDATE_SAMPLE_CUTSCENE_LOG") != nullptr) {
    std::ofstream(stored, std::ios::binary) << joined;
    GTEST_SKIP() << "wrote " << stored;
  }
  EXPECT_EQ(joined, ReadFile(stored));
}
