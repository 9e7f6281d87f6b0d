/*
 * Reads the manager's clock, stack and override, and the scene's lighting, and writes them to a
 * stream without changing them. PrintClimateReport walks the layers and hands each to
 * PrintClimateLayer, which gets its weather names from ReportWeatherName.
 */
#include "world/climate/climate_report.h"

#include "core/text/time_of_day_text.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_graph.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/climate/climate_manager.h"

namespace {

const char* ReportWeatherName(RsRef<Weather> ref) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The row is looked at only for a valid reference and an existing table, and must lie below the
  // row count before a name is asked for; otherwise the dash is printed.
  if (!ref.IsValid() || table == nullptr || ref.Row() >= table->GetRowCount()) return "-";
  const char* name = table->GetResourceName(ref.Row());
  return name != nullptr ? name : "-";
}

void PrintClimateLayer(const char* label, u32 index, const ClimateLayer& layer, FILE* out) {
  std::fprintf(out,
               "Climate %s %u: weight %g, period %d -> %d, weather %s (type %d) -> %s (type %d), transition %g\n",
               label, index, double(layer.weight), layer.currentPeriod, layer.nextPeriod,
               ReportWeatherName(layer.currentWeather), layer.currentType, ReportWeatherName(layer.nextWeather), layer.nextType,
               double(layer.transition));
}

}  // namespace

void PrintClimateReport(const ClimateManager& climate, FILE* out) {
  char time[96];
  FormatTimeOfDay(climate.clock, time, sizeof time);
  std::fprintf(out, "Climate: time of day %s\n", time);
  for (u32 i = 0; i < climate.stack.Count(); ++i) PrintClimateLayer("layer", i, *climate.stack[i], out);
  if (climate.override != nullptr) PrintClimateLayer("override", 0, *climate.override, out);
  if (SceneGraph* scene = SceneGraph::Get()) {
    const LightingEnvironment& env = scene->GetLightingEnvironment();
    std::fprintf(out, "Climate: sun angle %g, fog density %g, FarZPlane %g\n", double(env.sunAngle),
                 double(env.Fog.FogDensity), double(env.Perf.FarZPlane));
  }
  // Flushed so that the lines leave the stdio buffer now, even if the process ends abruptly
  // afterwards.
  std::fflush(out);
}
