// The sample audio projects: kwsound makes the kept programmer reports and
// the voice bank's wave and marker lists again from data/AudioSources byte
// for byte, and the projects it writes load in the kit with every event's
// sound and every wave decodable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audiokit/audio_kit.h"
#include "tools/kwsound/kwsound.h"

namespace {

// Makes reports and wave bank lists from the sample sources and compares them with the kept files,
// then writes the same projects to a temporary folder and loads them into a kit of its own. The
// table kSampleProjects drives both tests and holds the counts each project must have. A last test
// feeds kwsound faulty sources and checks that the message names the project, the line and the
// problem.
std::string ReadAll(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk, which a byte-for-byte comparison needs. A
  // file that can't be opened reads as empty text and so shows up as a difference.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The counts must match the source files: adding an event, group, reverb or wave bank to a source
// means changing its row as well.
struct SampleProject {
  const char* name;
  const char* report;
  int events, groups, reverbs;
  int waveBanks;
};

// The two language projects have no events of their own; each holds just a wave bank.
const SampleProject kSampleProjects[] = {
    {"SFX", "sfx.PrRpt", 30, 3, 2, 0},
    {"Music", "music.PrRpt", 4, 1, 0, 0},
    {"Voice", "voice.PrRpt", 3, 1, 0, 1},
    {"Voice_enUS", "voice_enus.PrRpt", 0, 0, 0, 1},
    {"Voice_frFR", "voice_frfr.PrRpt", 0, 0, 0, 1},
};

}  // namespace

TEST(SampleAudioProjects, TheKeptReportsAreWhatKwsoundMakesOfTheSources) {
  const std::filesystem::path data = KW_DATA_FOLDER;
  for (const SampleProject& p : kSampleProjects) {
    SCOPED_TRACE(p.name);
    std::string text, error;
    ASSERT_TRUE(kwsound::MakeReportText(p.name, ReadAll(data / "AudioSources" / (std::string(p.name) + ".snd")),
                                        &text, &error))
        << error;
    // On a mismatch the message gives the command that writes the kept files again from the
    // source.
    EXPECT_EQ(text, ReadAll(data / "PackSources/base/audio" / p.report))
        << "run: kwsound data/Win/Audio data/PackSources/base/audio data/AudioSources/" << p.name << ".snd";
    std::vector<kwsound::WaveBankText> banks;
    ASSERT_TRUE(kwsound::MakeWaveBankTexts(p.name, ReadAll(data / "AudioSources" / (std::string(p.name) + ".snd")),
                                           &banks, &error))
        << error;
    // Stops on a wrong count, because the loop below only looks at the banks that were made and
    // would not notice a missing one.
    ASSERT_EQ(int(banks.size()), p.waveBanks);
    for (const kwsound::WaveBankText& bank : banks) {
      EXPECT_EQ(bank.resource, std::string("Audio/Soundbanks/") + p.name + "/" + bank.bank);
      EXPECT_EQ(bank.waveList,
                ReadAll(data / "PackSources/base/audio" / kwsound::WaveBankFileName(p.name, bank.bank, "WvDta")))
          << bank.bank;
      EXPECT_EQ(bank.markerList,
                ReadAll(data / "PackSources/base/audio" / kwsound::WaveBankFileName(p.name, bank.bank, "WvCue")))
          << bank.bank;
    }
  }
}

TEST(SampleAudioProjects, TheWrittenProjectsLoadInTheKitWithTheirCounts) {
  const std::filesystem::path data = KW_DATA_FOLDER;
  const std::filesystem::path media = std::filesystem::temp_directory_path() / "kw_sample_audio_projects";
  // Clears what an interrupted earlier run may have left, so that only files written now can be
  // loaded.
  std::filesystem::remove_all(media);
  audiokit::EventSystem* system = nullptr;
  ASSERT_EQ(audiokit::EventSystem::Create(nullptr, 0, nullptr, &system), audiokit::kOk);
  // A channel for every event of every project: all of them are started.
  ASSERT_EQ(system->Init(64, audiokit::kInitRightHanded3D, 6), audiokit::kOk);
  // The path ends in a slash because the project names passed to Load, such as "SFX/SFX.fev", are
  // relative to it.
  system->SetMediaPath((media.string() + "/").c_str());
  for (const SampleProject& p : kSampleProjects) {
    SCOPED_TRACE(p.name);
    std::string error;
    ASSERT_TRUE(kwsound::WriteSoundProject((data / "AudioSources" / (std::string(p.name) + ".snd")).string(),
                                           media.string(), "", &error))
        << error;
    int index = -1;
    ASSERT_EQ(system->Load((std::string(p.name) + "/" + p.name + ".fev").c_str(), &index), audiokit::kOk);
    audiokit::ProjectInfo info;
    ASSERT_EQ(system->GetProjectInfo(index, &info), audiokit::kOk);
    EXPECT_EQ(info.eventCount, p.events);
    EXPECT_EQ(info.groupCount, p.groups);
    EXPECT_EQ(info.reverbCount, p.reverbs);
    // Each project has one bank besides its wave banks, even when it has no events. That bank is
    // index 0, which is why the loop below starts at 1.
    EXPECT_EQ(info.bankCount, 1 + p.waveBanks);
    // Every wave of a wave bank is a sound of its own.
    for (int bank = 1; bank < info.bankCount; ++bank) {
      uint32_t sound = 0, milliseconds = 0;
      ASSERT_EQ(system->CreateBankSound(system->GetProjectBankFile(index, bank), 0, audiokit::kMode2D, &sound),
                audiokit::kOk);
      ASSERT_EQ(system->SoundGetLength(sound, &milliseconds), audiokit::kOk);
      EXPECT_GT(milliseconds, 500u);
    }
    // The events are started and left playing across all projects: 30 + 4 + 3 = 37, which fits in
    // the 64 channels asked for above.
    for (int e = 0; e < info.eventCount; ++e) {
      audiokit::EventInfo event;
      ASSERT_EQ(system->GetEventInfo(index, e, &event), audiokit::kOk);
      uint32_t handle = 0;
      ASSERT_EQ(system->CreateEvent(event.systemId, &handle), audiokit::kOk);
      ASSERT_EQ(system->EventStart(handle), audiokit::kOk);
    }
  }
  // Every category the sources name is a bus.
  for (const char* category : {"Master", "music", "FX", "Voice", "UI", "GUI/HUD"}) {
    int bus = -1;
    EXPECT_EQ(system->GetCategory(category, &bus), audiokit::kOk) << category;
  }
  // One update mixes the started events; a peak above zero shows that they really give sound and
  // don't merely load.
  system->Update();
  EXPECT_GT(system->GetStats().lastPeak, 0.0f);
  // The kit goes before its files do, so nothing it may still hold open gets in the way of
  // removing the folder.
  system->Release();
  std::filesystem::remove_all(media);
}

TEST(SampleAudioProjects, ASourceWithAnUnknownWordIsRefusedNamingItsLine) {
  std::string text, error;
  // The faulty word stands on the second line, which shows that lines are counted from 1 and that
  // a valid line before it counts too.
  EXPECT_FALSE(kwsound::MakeReportText("Bad", "category FX\nevent a FX tone:440:1:0.5 loud\n", &text, &error));
  EXPECT_EQ(error, "Bad: line 2: unknown word loud");
  // No category line comes first, so the name the event uses is unknown.
  EXPECT_FALSE(kwsound::MakeReportText("Bad", "event a Nowhere tone:440:1:0.5\n", &text, &error));
  EXPECT_EQ(error, "Bad: line 1: unknown category Nowhere");
  // Each source breaks one rule for wave banks: a wave needs a bank before it, a censored stretch
  // must not end before it starts (0.5:0.2), a bank name may appear once, and it may not contain
  // path characters.
  const struct {
    const char* source;
    const char* error;
  } waves[] = {
      {"wave A_01 babble:1:1:0.5\n", "Bad: line 1: a wave before any wavebank"},
      {"wavebank Lines\nwave A_01 babble:1:1:0.5 censor=0.5:0.2\n",
       "Bad: line 2: a censored stretch is from:to in seconds"},
      {"wavebank Lines\nwavebank Lines\n", "Bad: line 2: a second wave bank Lines"},
      {"wavebank ../Lines\n", "Bad: line 1: a wave bank's name is a plain word"},
  };
  for (const auto& c : waves) {
    std::vector<kwsound::WaveBankText> banks;
    EXPECT_FALSE(kwsound::MakeWaveBankTexts("Bad", c.source, &banks, &error)) << c.source;
    EXPECT_EQ(error, c.error);
  }
}
