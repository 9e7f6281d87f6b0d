// The sample level's climate and its weathers: a morning that turns into
// the day a few minutes after ten, a night across midnight, and rain that
// may come instead of a clear sky.
#include <string>

#include "core/text/string.h"
#include "core/text/text_output_data_stream.h"
#include "tools/levelgen/level_writers.h"
#include "world/climate/climate.h"

namespace levelgen {
namespace {

void AppendClimateText(LevelFile& file, OutputDataStream& stream) {
  const String& text = static_cast<TextOutputDataStream&>(stream).CopyText();
  file.bytes.insert(file.bytes.end(), text.CStr(), text.CStr() + text.Length());
  file.bytes.push_back('\n');
}

std::string WeatherPath(const char* name) { return std::string(kSampleLevelFolder) + "/Weather/" + name; }

LevelFile WeatherFile(const char* name, const Weather& weather) {
  LevelFile file{WeatherPath(name) + ".Wethr", {}};
  TextOutputDataStream stream;
  WriteWeatherText(&weather, stream);
  AppendClimateText(file, stream);
  return file;
}

// Names a resource in a weather's text where the written text has an empty
// reference: a tool that mounts no pack has no handle to write it from.
void NameInWeatherText(LevelFile& file, const char* field, const char* name) {
  const std::string unnamed = std::string(field) + "=@;";
  const std::string named = std::string(field) + "=@" + name + ";";
  std::string text(file.bytes.begin(), file.bytes.end());
  const size_t at = text.find(unnamed);
  if (at == std::string::npos) return;
  text.replace(at, unnamed.size(), named);
  file.bytes.assign(text.begin(), text.end());
}

// The sample sun texture (tools/kwtex), named in the clear weathers.
void NameSampleSunTexture(LevelFile& file) { NameInWeatherText(file, "SunTexture", "Renderer/Textures/Sky/Sun.dds"); }

Weather MorningWeather() {
  Weather w;
  w.SunDeclination = 25;
  w.SkyColorZenith = vec3(0.55f, 0.65f, 0.9f);
  w.SkyColorHorizon = vec3(1.0f, 0.8f, 0.6f);
  w.SunLight.Color = vec3(1.0f, 0.85f, 0.7f);
  // Sun and sky together stay short of white on the white sample shapes
  // (the sun stands 40 degrees high at eight): the low morning sun casts
  // long shadows on the street's ground, plainly darker than the lit
  // ground, as the sky's light alone is well under the sun's.
  w.SunLight.Intensity = 0.75f;
  w.SkyLight.Intensity = 0.3f;
  w.ShadowMapStrength = 0.85f;
  // A morning haze that starts a little beyond the street: the far houses
  // and trees fade towards the fog colour, the ground goes into it at the
  // horizon.
  w.Fog.FogColor = vec3(0.9f, 0.85f, 0.8f);
  w.Fog.FogDensity = 0.004f;
  w.Fog.FogRange = {25.0f, 600.0f};
  w.Perf.FarZPlane = 1500;
  w.Tags.PushBack(Name::Intern("Morning"));
  return w;
}

Weather DayWeather() {
  Weather w;
  w.SkyColorZenith = vec3(0.3f, 0.5f, 0.95f);
  // Bright, but short of washing the white sample shapes out under the
  // high day sun; the sky's light alone lights the shadows.
  w.SunLight.Intensity = 0.6f;
  w.SkyLight.Intensity = 0.35f;
  w.ShadowMapStrength = 0.8f;
  // A faint haze: the ground's far edge only softens.
  w.Fog.FogDensity = 0.001f;
  w.Fog.FogRange = {60.0f, 900.0f};
  w.Perf.FarZPlane = 3000;
  w.Tags.PushBack(Name::Intern("Clear"));
  return w;
}

Weather RainWeather() {
  Weather w;
  w.SkyColorZenith = vec3(0.45f, 0.5f, 0.55f);
  w.SkyColorHorizon = vec3(0.6f, 0.62f, 0.65f);
  w.SunLight.Intensity = 0.4f;
  w.SkyLight.Intensity = 0.7f;
  w.Fog.FogColor = vec3(0.55f, 0.58f, 0.6f);
  w.Fog.FogDensity = 0.012f;
  w.Perf.FarZPlane = 800;
  w.WindStrength = 3;
  w.Tags.PushBack(Name::Intern("Rain"));
  return w;
}

Weather NightWeather() {
  Weather w;
  w.SkyColorZenith = vec3(0.05f, 0.07f, 0.15f);
  w.SkyColorHorizon = vec3(0.1f, 0.1f, 0.2f);
  w.SunLight.Color = vec3(0.6f, 0.7f, 1.0f);
  w.SunLight.Intensity = 0.15f;
  w.SkyLight.Intensity = 0.2f;
  w.Fog.FogDensity = 0.006f;
  w.Perf.FarZPlane = 1200;
  w.Tags.PushBack(Name::Intern("Night"));
  return w;
}

// One period in the source form: its times and the weathers of the
// default and rain types with their chances.
std::string SamplePeriodText(const char* start, const char* end, const char* clear, const char* rain,
                             const char* chances) {
  std::string text = std::string("\t\tTimePeriod\n\t\t{\n\t\t\tStartTime=") + start + ";\n\t\t\tEndTime=" + end +
                     ";\n\t\t\tPossibleWeather=[@" + WeatherPath(clear);
  if (rain != nullptr) text += ",@" + WeatherPath(rain);
  text += std::string("];\n\t\t\tWeatherChances=") + chances + ";\n\t\t}";
  return text;
}

}  // namespace

bool WriteSampleClimate(std::vector<LevelFile>& out, std::string*) {
  RegisterClimateType();
  const struct {
    const char* name;
    Weather weather;
  } weathers[] = {
      {"Morning", MorningWeather()}, {"Day", DayWeather()}, {"Rain", RainWeather()}, {"Night", NightWeather()}};
  for (const auto& entry : weathers) out.push_back(WeatherFile(entry.name, entry.weather));
  for (LevelFile& file : out)
    if (file.path == WeatherPath("Morning") + ".Wethr" || file.path == WeatherPath("Day") + ".Wethr")
      NameSampleSunTexture(file);
  // The day's sky effect (a breeze with birds) and the rain's patter, both
  // in the base pack.
  for (LevelFile& file : out) {
    if (file.path == WeatherPath("Day") + ".Wethr") NameInWeatherText(file, "SkyEffect", "Effects/Weather/DaySky");
    if (file.path == WeatherPath("Rain") + ".Wethr")
      NameInWeatherText(file, "PrecipitationEffect", "Effects/Weather/Rain");
  }

  // The source form, composed here: weather references are written by the
  // names of mounted files, which a tool that mounts none does not have.
  // The morning ends at ten and the day begins at 10:04; between the two
  // the climate fades from one to the other. The night runs across
  // midnight; its chances are keyed by weather type.
  const std::string text = "Climate\n{\n\tTimesOfDay=\n\t[\n" +
                           SamplePeriodText("4:0:0", "10:0:0", "Morning", "Rain", "[0.8,0.2]") + ",\n" +
                           SamplePeriodText("10:4:0", "18:0:0", "Day", "Rain", "[0.7,0.3]") + ",\n" +
                           SamplePeriodText("19:0:0", "3:0:0", "Night", nullptr, "{kWEATHER_Default=1;}") +
                           "\n\t];\n}\n";
  LevelFile file{std::string(kSampleLevelFolder) + "/" + kSampleClimateName + ".Climt", {}};
  file.bytes.assign(text.begin(), text.end());
  out.push_back(std::move(file));
  return true;
}

}  // namespace levelgen
