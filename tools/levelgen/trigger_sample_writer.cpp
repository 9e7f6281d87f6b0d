// The sample level's trigger volumes and what they bring in: a pond north
// of the street that reports whatever rolls into it (a crate waits a few
// steps south of it), a cutscene trigger at the village gate, a foggy
// hollow north-east of the street with its own climate ("Hollow.Climt",
// whose only weather is "Weather/Fog.Wethr") and audio environment
// ("Hollow.AEnv"), and in the hollow a house whose interior
// ("HouseInterior.ObjDt") a scope trigger streams in around the player.
#include <cstdio>
#include <new>
#include <string>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "object/prototype/prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "tools/levelgen/level_writers.h"
#include "world/climate/climate.h"
#include "world/objects/object_data.h"

namespace levelgen {
namespace {

bool AddTriggerSamplePlacement(ObjectData& data, const char* name, const char* prototype, f32 x, f32 y, f32 z,
                               u32 id) {
  return AddGlobalPlacement(data, name, prototype, x, z, id, y);
}

// The hollow's weather: a grey, thick fog and little sun.
LevelFile HollowFogWeatherFile(const std::string& path) {
  Weather w;
  w.SkyColorZenith = vec3(0.5f, 0.52f, 0.55f);
  w.SkyColorHorizon = vec3(0.62f, 0.64f, 0.66f);
  w.SunLight.Intensity = 0.3f;
  w.SkyLight.Intensity = 0.5f;
  w.Fog.FogColor = vec3(0.7f, 0.72f, 0.74f);
  w.Fog.FogDensity = 0.05f;
  // Thick from a few metres on: the far side of the hollow is lost in it.
  w.Fog.FogRange = {5.0f, 150.0f};
  w.Perf.FarZPlane = 400;
  w.Tags.PushBack(Name::Intern("Fog"));
  TextOutputDataStream stream;
  WriteWeatherText(&w, stream);
  const String& text = stream.CopyText();
  return SampleTextFile(path, std::string(text.CStr(), text.Length()) + "\n");
}

}  // namespace

bool AddSampleTriggerPlacements(ObjectData& data) {
  return AddTriggerSamplePlacement(data, kSamplePondName, "Pond", kSamplePondX, 0, kSamplePondZ, 140) &&
         AddTriggerSamplePlacement(data, kSamplePondCrateName, "Crate", kSamplePondX, 0.5f, kSamplePondZ - 3.5f,
                                   141) &&
         AddTriggerSamplePlacement(data, kSampleGateCutsceneName, "GateCutsceneTrigger", 12, 0, 2, 142) &&
         AddTriggerSamplePlacement(data, kSampleHollowName, "FoggyHollow", kSampleHollowX, 0, kSampleHollowZ, 143) &&
         AddTriggerSamplePlacement(data, kSampleHouseInteriorName, "HouseInteriorScope", kSampleHollowX + 4, 0,
                                   kSampleHollowZ, 144);
}

bool WriteSampleTriggerResources(std::vector<LevelFile>& out, std::string* error) {
  const std::string folder = kSampleLevelFolder;
  // The weather and climate in their source forms, composed as the
  // street's are: the fog lasts the whole day.
  RegisterClimateType();
  out.push_back(HollowFogWeatherFile(folder + "/Weather/Fog.Wethr"));
  out.push_back(SampleTextFile(
      folder + "/Hollow.Climt",
      "Climate\n{\n\tTimesOfDay=\n\t[\n\t\tTimePeriod\n\t\t{\n\t\t\tStartTime=0:0:0;\n\t\t\tEndTime=23:59:59;\n"
      "\t\t\tPossibleWeather=[@" + folder + "/Weather/Fog];\n\t\t\tWeatherChances=[1];\n\t\t}\n\t];\n}\n"));
  out.push_back(SampleTextFile(folder + "/Hollow.AEnv",
                                      "AudioEnvironment\n{\n"
                                      "\tPersistantBackground=amb_hollow_drip;\n"
                                      "\tReverbPreset=foggy_hollow;\n"
                                      "\tSoundGroups=[amb_hollow];\n"
                                      "\tAmbientMusic=@" + folder + "/Music/" + kSampleMusicSetName + ";\n}\n"));

  // The house interior: a lantern on its table and a pumpkin by the door.
  SamplePrototypeScope prototypes;
  ObjectData* data = CreateObjectData();
  bool ok = prototypes.IsDefined() && data != nullptr &&
            AddTriggerSamplePlacement(*data, "HouseInterior_Lantern", "Lantern", kSampleHollowX + 4, 1,
                                      kSampleHollowZ + 1, 9000) &&
            AddTriggerSamplePlacement(*data, "HouseInterior_Pumpkin", "Pumpkin", kSampleHollowX + 2, 0,
                                      kSampleHollowZ - 2, 9001);
  LevelFile file;
  ok = ok && StoreObjectData(*data, "HouseInterior.ObjDt", file);
  if (data != nullptr) DestroyObjectData(data);
  if (!ok) {
    if (error) *error = "the house interior could not be written";
    return false;
  }
  out.push_back(std::move(file));
  return true;
}

std::string SampleTriggerPodScopesText() {
  return "\tPodScopes={" + std::string(kSampleHouseInteriorName) + "={Base=@" + kSampleLevelFolder +
         "/HouseInterior.ObjDt;};};\n";
}

}  // namespace levelgen
