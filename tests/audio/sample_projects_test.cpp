// The sample audio projects: kwsound makes the kept programmer reports
// again from data/AudioSources byte for byte, and the projects it writes
// load in the kit with every event's sound decodable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/audiokit/audio_kit.h"
#include "tools/kwsound/kwsound.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct SampleProject {
  const char* name;
  const char* report;
  int events, groups, reverbs;
};

const SampleProject kSampleProjects[] = {
    {"SFX", "sfx.PrRpt", 24, 3, 2},
    {"Music", "music.PrRpt", 4, 1, 0},
    {"Voice", "voice.PrRpt", 3, 1, 0},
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
    EXPECT_EQ(text, ReadAll(data / "PackSources/base/audio" / p.report))
        << "run: kwsound data/Win/Audio data/PackSources/base/audio data/AudioSources/" << p.name << ".snd";
  }
}

TEST(SampleAudioProjects, TheWrittenProjectsLoadInTheKitWithTheirCounts) {
  const std::filesystem::path data = KW_DATA_FOLDER;
  const std::filesystem::path media = std::filesystem::temp_directory_path() / "kw_sample_audio_projects";
  std::filesystem::remove_all(media);
  audiokit::EventSystem* system = nullptr;
  ASSERT_EQ(audiokit::EventSystem::Create(nullptr, 0, nullptr, &system), audiokit::kOk);
  ASSERT_EQ(system->Init(32, audiokit::kInitRightHanded3D, 6), audiokit::kOk);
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
  system->Update();
  EXPECT_GT(system->GetStats().lastPeak, 0.0f);
  system->Release();
  std::filesystem::remove_all(media);
}

TEST(SampleAudioProjects, ASourceWithAnUnknownWordIsRefusedNamingItsLine) {
  std::string text, error;
  EXPECT_FALSE(kwsound::MakeReportText("Bad", "category FX\nevent a FX tone:440:1:0.5 loud\n", &text, &error));
  EXPECT_EQ(error, "Bad: line 2: unknown word loud");
  EXPECT_FALSE(kwsound::MakeReportText("Bad", "event a Nowhere tone:440:1:0.5\n", &text, &error));
  EXPECT_EQ(error, "Bad: line 1: unknown category Nowhere");
}
