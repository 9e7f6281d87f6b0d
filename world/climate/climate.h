// Climate: the resource that says how the weather of an area changes over
// the day ("Climate", extension "Climt"): a list of time periods, each with
// a start and an end time of day and, for each of the seven weather types,
// a chance, a weather and optional weighted variations of that weather.
// Levels name their default climate; the climate manager plays climates.
//
// The per-type arrays read either as a list (filling types 0, 1, ...; a
// value past the seventh overwrites entry 6) or as a block keyed by
// TypesOfWeather names; they are written as lists of all seven entries.
// Times are written "%u:%u:%f" and normalised when read. A period whose
// start is not before its end runs across midnight. Periods are examined
// in list order, so their order matters where they overlap.
//
// Ownership: the resource system owns each loaded Climate (RsObjectManager,
// memory tag Game Rsrc); a Climate owns its periods and their variation
// lists (memory tag Gameplay). Threads: loaded where the resource system
// builds text objects, read afterwards. Failures: the text reader counts
// errors in the stream; names that do not resolve give invalid (-16)
// weather references, which never win a weather choice.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/time/timer.h"
#include "core/types.h"
#include "render/environment/weather.h"
#include "world/climate_refs.h"

class Attribute;
class InputDataStream;
class OutputDataStream;
struct RsTypeDescriptor;

// One alternative weather of a type, with its weight.
using WeatherVariation = Tuple<RsRef<Weather>, f32>;
using WeatherVariationList = Array<WeatherVariation>;

struct TimePeriod {
  static constexpr const char* kTypeName = "TimePeriod";
  static Array<Attribute*>* GetAttributes();

  TimePeriod();

  RsRef<Weather> possibleWeather[kNumWeatherTypes];
  WeatherVariationList possibleWeatherVariations[kNumWeatherTypes];
  f32 weatherChances[kNumWeatherTypes] = {};
  TimeOfDay startTime;
  TimeOfDay endTime;
};

template <>
struct IsRelocatable<TimePeriod> : std::true_type {};

class Climate {
public:
  static constexpr const char* kTypeName = "Climate";
  static Array<Attribute*>* GetAttributes();

  Climate();

  Array<TimePeriod> timesOfDay;
};

// The "Climate" block of a climate; a missing one is the stream's null
// value.
void WriteClimateText(const void* object, OutputDataStream& stream);
// Reads into *object when it is given; otherwise yields none for the null
// value and else a new Climate filled from the block.
void ReadClimateText(void** object, InputDataStream& stream);

// The handle of a climate resource name; invalid (-16) for an empty or
// unknown name.
RsRef<Climate> GetClimateRef(const char* name);
// The loaded Climate of a handle, loading it (priority 1000) and waiting
// when needed; null for an invalid handle or a failed load.
Climate* GetClimate(RsRef<Climate> handle);

// Registers TypesOfWeather, the attribute lists of TimePeriod and Climate
// and the resource type "Climate"; a second call does nothing.
void RegisterClimateType();
