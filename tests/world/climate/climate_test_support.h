// Climate tests load real Climate and Weather files from a scratch folder
// through the resource system, with the scene graph (whose lighting
// environment the climate writes) and the global climate manager made
// fresh for each test and the program-wide generator back at start value 1.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_system.h"
#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/reverb.h"
#include "audio/sound_service.h"
#include "core/random/random.h"
#include "render/environment/ocean_data.h"
#include "render/environment/weather.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/prototype_resource.h"
#include "tests/resource/files/resource_folder_test.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/climate/climate_manager.h"
#include "world/environment_types.h"

class ClimateWorldTest : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterEnvironmentTypes();
    RegisterClimateType();
    RegisterMusicSetType();
    RegisterAudioEnvironmentType();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Weathers");
    MakeFolder("Climates");
    MakeFolder("Oceans");
    // Resource references in attribute texts resolve through these.
    InstallPrototypeResourceHooks();
    GlobalRandom(0).Init(1);
    scene = CreateSceneGraph(0);
    ASSERT_NE(scene, nullptr);
    ClimateManager::Init();
    climate = ClimateManager::Get();
    ASSERT_NE(climate, nullptr);
  }
  void TearDown() override {
    ClimateManager::Shutdown();
    DestroySceneGraph();
    scene = nullptr;
    RemovePrototypeResourceHooks();
    ResourceFolderTest::TearDown();
  }

  // Stores "1 <type>{body}" as the text manager does and registers the
  // file; the row's handle (row 0 when the file was refused).
  u32 AddTextResource(const std::string& name, const char* type, const std::string& body,
                      const RsTypeDescriptor* descriptor) {
    const std::string text = std::string("1 ") + type + "{" + body + "}";
    const u32 count = u32(text.size());
    PutFile(name, std::string(reinterpret_cast<const char*>(&count), 4) + text);
    RsFile* file = CreateIndieFile(name.c_str(), descriptor);
    EXPECT_NE(file, nullptr) << name;
    return file != nullptr ? file->GetFirstRow() : 0;
  }
  // "Weathers/<name>.Wethr"; referenced in climates as "@Weathers/<name>".
  RsRef<Weather> AddWeather(const std::string& name, const std::string& body = "") {
    return RsRef<Weather>::FromRow(
        AddTextResource("Weathers/" + name + ".Wethr", "Weather", body, RsTypeOf<Weather>::Descriptor()));
  }
  RsRef<OceanData> AddOcean(const std::string& name, const std::string& body) {
    return RsRef<OceanData>::FromRow(
        AddTextResource("Oceans/" + name + ".Ocean", "OceanData", body, RsTypeOf<OceanData>::Descriptor()));
  }
  RsRef<Climate> AddClimate(const std::string& name, const std::string& periods) {
    return RsRef<Climate>::FromRow(AddTextResource("Climates/" + name + ".Climt", "Climate",
                                                   "TimesOfDay=[" + periods + "];", RsTypeOf<Climate>::Descriptor()));
  }
  // "AudioEnvironments/<name>.AEnv" and "Music/<name>.Music" (a set whose
  // "Normal" loops the cue "ClimateMusic", heard where a test loads it);
  // they need the folders of StartClimateAudio.
  RsRef<AudioEnvironment> AddEnvironment(const std::string& name, const std::string& body) {
    return RsRef<AudioEnvironment>::FromRow(AddTextResource("AudioEnvironments/" + name + ".AEnv", "AudioEnvironment",
                                                            body, RsTypeOf<AudioEnvironment>::Descriptor()));
  }
  RsRef<MusicSet> AddMusic(const std::string& name) {
    return RsRef<MusicSet>::FromRow(
        AddTextResource("Music/" + name + ".Music", "MusicSet", "MusicStates={Normal=MusicState{MusicCue=ClimateMusic;};};",
                        RsTypeOf<MusicSet>::Descriptor()));
  }
  // Audio environments and music sets with a running audio system whose
  // environmental reverb is on, so that reverb and ambient music take
  // effect; StopClimateAudio puts every audio service back.
  void StartClimateAudio() {
    ResetClimateAudio();
    MakeFolder("AudioEnvironments");
    MakeFolder("Music");
    AppInitParams params;
    params.environmentalReverb = true;
    ConfigureAudioSystem(params);
    InitializeAudio();
  }
  static void StopClimateAudio() {
    ShutdownAudio();
    ResetClimateAudio();
  }
  static void ResetClimateAudio() {
    ResetReverb();
    ResetMusicService();
    ResetSoundService();
  }
  // One period from start to end (times "h:m:s"); `rest` holds its weather
  // entries.
  static std::string Period(const char* start, const char* end, const std::string& rest) {
    return std::string("TimePeriod{StartTime=\"") + start + "\";EndTime=\"" + end + "\";" + rest + "}";
  }
  static std::string Ref(const std::string& weatherName) { return "@Weathers/" + weatherName; }

  static Weather& Loaded(RsRef<Weather> ref) {
    Weather* weather = GetWeather(ref);
    EXPECT_NE(weather, nullptr);
    static Weather none;
    return weather != nullptr ? *weather : none;
  }
  static TimeOfDay At(u32 hours, u32 minutes = 0, f32 seconds = 0.0f) { return TimeOfDay::Set(minutes, hours, seconds); }
  // Draws taken from the program-wide generator since the test began
  // (fewer than 624 in every test).
  static u32 Draws() { return GlobalRandom(0).GetIndex(); }
  LightingEnvironment& Environment() { return scene->GetLightingEnvironment(); }

  SceneGraph* scene = nullptr;
  ClimateManager* climate = nullptr;
};
