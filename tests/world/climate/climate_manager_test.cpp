// The climate manager: its clock, the periods and weathers its layers
// find, the draws they take from the program-wide generator, the layer
// stack with its weak handles and the override, forced weather and hooks.
#include "world/climate/climate_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/world/climate/climate_test_support.h"

namespace {

// Drives the climate manager through its public calls and checks the state they leave in the
// clock, the layers, the handles and the hook list. Setting, pushing or overriding a climate
// evaluates at once and may take random draws, while SetTimeOfDay only resets the layers' period
// state until the next Evaluate or Update. Several tests therefore depend on the order of these
// calls and count draws exactly, either from a fresh generator or from a total noted beforehand.
// The override is held apart from the stack, whose lowest entry is the default layer.
class ClimateManagerTest : public ClimateWorldTest {
protected:
  // The three weathers have no tags, world effects or textures of their own. Adding them takes no
  // random draw, so the tests can count draws from zero.
  void SetUp() override {
    ClimateWorldTest::SetUp();
    clear = AddWeather("Clear");
    rain = AddWeather("Rain");
    snow = AddWeather("Snow");
  }
  // A climate of one period around the clock showing `weather` as type 0.
  RsRef<Climate> AllDay(const std::string& name, const std::string& weather) {
    return AddClimate(name, Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref(weather) + "];WeatherChances=[1];"));
  }

  RsRef<Weather> clear, rain, snow;
};

// Records each call and can remove a hook (itself or another) while told.
class ClimateManagerTestHook : public ClimateUpdateHook {
public:
  ClimateManagerTestHook(std::vector<int>& log, int id) : m_log(log), m_id(id) {}
  void Update(f32) override {
    // Logged before any removal, so a hook that takes itself out still leaves a record of this
    // call.
    m_log.push_back(m_id);
    // Runs while the manager is in the middle of telling its hooks, which is the situation under
    // test.
    if (remove != nullptr) ClimateManager::Get()->RemoveUpdateHook(remove);
  }
  ClimateUpdateHook* remove = nullptr;

private:
  // Shared by all hooks of a test, so the log shows the order between them. The vector must
  // outlive the hooks and is declared before them.
  std::vector<int>& m_log;
  int m_id;
};

}  // namespace

TEST_F(ClimateManagerTest, ClockAdvancesSixtyTimesStepTimeAndWrapsPastMidnight) {
  climate->SetTimeOfDay(At(23, 59, 50.0f));
  // One step is 1/30 s of real time and 60 times that on the clock, so 2 seconds. Four steps go
  // from 23:59:50 to 23:59:58 and the fifth reaches 60, which carries through minutes and hours to
  // 0:00:00.
  const f32 step = 1.0f / 30.0f;
  for (int i = 1; i <= 4; ++i) {
    climate->Update(step);
    EXPECT_EQ(climate->clock.hours, 23u);
    EXPECT_EQ(climate->clock.minutes, 59u);
    EXPECT_NEAR(climate->clock.seconds, 50.0f + 2.0f * f32(i), 1e-3f);
  }
  climate->Update(step);
  EXPECT_EQ(climate->clock.hours, 0u);
  EXPECT_EQ(climate->clock.minutes, 0u);
  EXPECT_NEAR(climate->clock.seconds, 0.0f, 1e-3f);
}

TEST_F(ClimateManagerTest, PausedClockStandsWhileLayersAreStillEvaluated) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  climate->SetTimeOfDay(At(10));
  ClimateLayer* layer = climate->GetDefaultLayer();
  // SetTimeOfDay has just cleared the period. The 0 found after Update can then only come from the
  // evaluation inside it.
  ASSERT_EQ(layer->currentPeriod, -1);
  climate->paused = true;
  // A running clock would move on by a whole minute here, to 10:01, so a pause that failed would
  // show in the minutes.
  climate->Update(1.0f);
  EXPECT_EQ(climate->clock.hours, 10u);
  EXPECT_EQ(climate->clock.minutes, 0u);
  EXPECT_EQ(climate->clock.seconds, 0.0f);
  EXPECT_EQ(layer->currentPeriod, 0);
  EXPECT_TRUE(Environment().valid);
}

TEST_F(ClimateManagerTest, SetTimeOfDayResetsEveryLayersPeriodStateAndEvaluatesNothing) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  PoolHandle pushed;
  climate->PushClimate(pushed, AllDay("Wet", "Rain"), 0.5f);
  climate->SetOverrideClimate(AllDay("Cold", "Snow"), 1.0f);
  const u32 draws = Draws();
  // Cleared by hand as a marker. All three climates resolve, so an evaluation hidden in
  // SetTimeOfDay would set it back to true.
  Environment().valid = false;
  climate->SetTimeOfDay(At(7, 15));
  EXPECT_EQ(climate->clock.hours, 7u);
  EXPECT_EQ(climate->clock.minutes, 15u);
  // One layer of each kind: the default one, a pushed one reached through its handle, and the
  // override outside the stack.
  for (ClimateLayer* layer : {climate->GetDefaultLayer(), climate->Resolve(pushed), climate->override}) {
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->currentPeriod, -1);
    EXPECT_EQ(layer->nextPeriod, -1);
    EXPECT_EQ(layer->currentType, -1);
    EXPECT_EQ(layer->nextType, -1);
  }
  EXPECT_EQ(Draws(), draws);
  EXPECT_FALSE(Environment().valid);
}

TEST_F(ClimateManagerTest, LayersFindTheirPeriodOrTheTransitionBetweenTwo) {
  const std::string w = "PossibleWeather=[" + Ref("Clear") + "];WeatherChances=[1];";
  const RsRef<Climate> dayNight =
      AddClimate("DayNight", Period("6:0:0", "18:0:0", w) + "," + Period("20:0:0", "4:0:0", w));
  const RsRef<Climate> evening =
      AddClimate("Evening", Period("6:0:0", "18:0:0", w) + "," + Period("19:0:0", "23:0:0", w));
  const RsRef<Climate> single = AddClimate("Single", Period("8:0:0", "20:0:0", w));
  struct Case {
    RsRef<Climate> climate;
    u32 hours, minutes;
    s32 current, next;
    f32 transition;  // 0.25: kept from before
  };
  // Between periods the transition is the elapsed share of the gap: 19:00 lies halfway from 18:00
  // to 20:00. A period may run past midnight, as 20:00 to 4:00 does at 2:00, and its start time
  // belongs to it. Where the gap itself crosses midnight, or a lone period leads back to itself,
  // the transition is not written: evening at 23:30 and single at 21:00 keep 0.25.
  const Case cases[] = {
      {dayNight, 12, 0, 0, 0, 0.0f},  {dayNight, 19, 0, 0, 1, 0.5f}, {dayNight, 2, 0, 1, 1, 0.0f},
      {dayNight, 5, 0, 1, 0, 0.5f},   {dayNight, 23, 0, 1, 1, 0.0f}, {evening, 23, 30, 1, 0, 0.25f},
      {evening, 18, 30, 0, 1, 0.5f},  {single, 21, 0, 0, 0, 0.25f},  {single, 8, 0, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hours << ":" << c.minutes << " climate row " << c.climate.Row());
    climate->SetDefaultClimate(c.climate);
    climate->SetTimeOfDay(At(c.hours, c.minutes));
    ClimateLayer* layer = climate->GetDefaultLayer();
    // A planted value that tells a transition left alone from one computed as 0 or 0.5. It has to
    // be set after the clock and before the evaluation.
    layer->transition = 0.25f;
    climate->Evaluate(0.0f);
    EXPECT_EQ(layer->currentPeriod, c.current);
    EXPECT_EQ(layer->nextPeriod, c.next);
    EXPECT_FLOAT_EQ(layer->transition, c.transition);
  }
}

TEST_F(ClimateManagerTest, WeatherChoicesTakeTheirDrawsFromTheProgramWideGenerator) {
  AddWeather("Sparkle", "WorldSpaceEffects=[WSWeatherEffect{TriggerInterval=<2,4>;},WSWeatherEffect{TriggerInterval=<10,10>;}];");
  const std::string types = "PossibleWeather=[" + Ref("Sparkle") + "," + Ref("Rain") + "];";
  const RsRef<Climate> even = AddClimate("Even", Period("0:0:0", "0:0:0", types + "WeatherChances=[0.5,0.5];"));

  // Free choice: the chance walk, the pick of the type drawn, then one
  // draw per world effect of the weather that became current.
  Random replay;
  const f32 walk = replay.NextUnit();
  // The pick within the chosen type uses up a draw even though there is just one weather to pick.
  // Leaving it out would shift every timer below by one draw.
  replay.NextUnit();
  const s32 type = walk < 0.5f ? 0 : 1;
  climate->SetDefaultClimate(even);
  ClimateLayer* layer = climate->GetDefaultLayer();
  EXPECT_EQ(layer->currentType, type);
  EXPECT_EQ(layer->nextType, type);
  if (type == 0) {
    ASSERT_EQ(layer->worldEffectTimers.Count(), 2u);
    EXPECT_FLOAT_EQ(layer->worldEffectTimers[0], 2.0f + 2.0f * replay.NextUnit());
    // An interval of no width still takes its draw, which is why the total is four: walk, pick and
    // two timers.
    EXPECT_FLOAT_EQ(layer->worldEffectTimers[1], 10.0f + 0.0f * replay.NextUnit());
    EXPECT_EQ(Draws(), 4u);
  } else {
    EXPECT_EQ(layer->worldEffectTimers.Count(), 0u);
    EXPECT_EQ(Draws(), 2u);
  }

  // A forced type that has a weather takes one draw.
  const u32 before = Draws();
  climate->ForceWeather(1);
  EXPECT_EQ(layer->currentType, 1);
  EXPECT_EQ(layer->currentWeather, rain);
  // Forcing the type that already shows changes nothing and draws nothing. Otherwise the pick is
  // the only draw, as Rain has no world effects to time.
  EXPECT_EQ(Draws(), before + (type == 1 ? 0u : 1u));
}

TEST_F(ClimateManagerTest, ForcedTypeWithoutWeatherFallsBackAndEmptyPeriodsGiveTypeZeroWithNoWeather) {
  const RsRef<Climate> onlyRain = AddClimate(
      "OnlyRain", Period("0:0:0", "0:0:0", "PossibleWeather=[" + Ref("Clear") + "," + Ref("Rain") + "];WeatherChances=[0,1];"));
  // Written to the field and not passed to ForceWeather, so the first evaluation, and with it the
  // first draw, comes with the climate set below.
  climate->forcedWeather = 4;
  climate->SetDefaultClimate(onlyRain);
  ClimateLayer* layer = climate->GetDefaultLayer();
  // The forced pick, the walk and the pick of the type walked to.
  EXPECT_EQ(Draws(), 3u);
  EXPECT_EQ(layer->currentType, 1);
  EXPECT_EQ(layer->currentWeather, rain);

  // Restarts the generator and its count. The forced type is cleared as well, since it would add a
  // failed pick to the total.
  GlobalRandom(0).Init(1);
  climate->forcedWeather = -1;
  const RsRef<Climate> empty = AddClimate("Empty", Period("0:0:0", "0:0:0", ""));
  climate->SetDefaultClimate(empty);
  // The walk, seven tries in type order and the last pick of type 0.
  EXPECT_EQ(Draws(), 9u);
  EXPECT_EQ(layer->currentType, 0);
  EXPECT_FALSE(layer->currentWeather.IsValid());
  EXPECT_EQ(layer->currentPeriod, 0);
  // Nothing resolves, so nothing is blended.
  EXPECT_FALSE(Environment().valid);
  EXPECT_EQ(Environment().Perf.FarZPlane, 1.0f);

  // A forced type past the seven (a script's number) names no weather: its
  // pick draws once and the walk decides.
  climate->SetDefaultClimate(onlyRain);
  // Restarted after the climate is set, so the three draws counted are those of ForceWeather
  // alone.
  GlobalRandom(0).Init(1);
  climate->ForceWeather(9);
  EXPECT_EQ(Draws(), 3u);
  EXPECT_EQ(layer->currentType, 1);
}

TEST_F(ClimateManagerTest, VariationsReplaceTheWeatherWhenTheirWeightRangeHoldsTheDraw) {
  const RsRef<Climate> varied = AddClimate(
      "Varied", Period("0:0:0", "0:0:0",
                       "PossibleWeather=[" + Ref("Clear") + "];PossibleWeatherVariations=[[<" + Ref("Snow") +
                           ",0.5>,<" + Ref("Rain") + ",0.5>]];WeatherChances=[1];"));
  Random replay;
  // Skips the draw of the chance walk. The one after it chooses the variation.
  replay.NextUnit();
  const f32 pick = replay.NextUnit();
  climate->SetDefaultClimate(varied);
  // The weights are laid end to end: snow holds draws below 0.5 and rain those from 0.5 to 1.
  // Together they fill the range, so Clear, the plain weather of this type, does not appear.
  EXPECT_EQ(climate->GetDefaultLayer()->currentWeather, pick < 0.5f ? snow : rain);
}

TEST_F(ClimateManagerTest, PushingThroughAHandleKeepsTheSameClimateAndReplacesAnother) {
  // The default layer shows snow as type 3.
  climate->SetDefaultClimate(AddClimate(
      "Winter", Period("0:0:0", "0:0:0",
                       "PossibleWeather={kWEATHER_Snow=" + Ref("Snow") + ";};WeatherChances={kWEATHER_Snow=1;};")));
  ASSERT_EQ(climate->GetDefaultLayer()->currentType, 3);
  // Both would choose type 0 freely; type 3 is snow in one, rain in the other.
  const auto mixed = [&](const char* name, const char* snowy) {
    return AddClimate(name, Period("0:0:0", "0:0:0",
                                   "PossibleWeather={kWEATHER_Default=" + Ref("Clear") + ";kWEATHER_Snow=" +
                                       Ref(snowy) + ";};WeatherChances=[1];"));
  };
  const RsRef<Climate> snowy = mixed("Snowy", "Snow");
  const RsRef<Climate> rainy = mixed("Rainy", "Rain");

  PoolHandle handle;
  climate->PushClimate(handle, snowy, 0.5f);
  ClimateLayer* first = climate->Resolve(handle);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(climate->GetTopLayer(), first);
  // The new layer takes over type 3 from the default layer and looks up its own weather for it,
  // which in this climate is snow.
  EXPECT_EQ(first->currentType, 3);
  EXPECT_EQ(first->currentWeather, snow);

  const PoolHandle kept = handle;
  // Pushing the climate the handle already refers to is ignored altogether: the layer, its
  // generation and its weight of 0.5 remain, and the 0.9 is dropped.
  climate->PushClimate(handle, snowy, 0.9f);
  EXPECT_EQ(climate->Resolve(handle), first);
  EXPECT_EQ(handle.generation, kept.generation);
  EXPECT_EQ(first->weight, 0.5f);
  EXPECT_EQ(climate->stack.Count(), 2u);

  // The replacement starts with the type showing once the old layer is gone.
  climate->PushClimate(handle, rainy, 1.0f);
  // The copy made earlier still has the old generation, so it no longer resolves although the
  // caller's handle does. The stack count stays at 2 because the old layer leaves as the new one
  // enters.
  EXPECT_EQ(climate->Resolve(kept), nullptr);
  ClimateLayer* second = climate->Resolve(handle);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(second->climate, rainy);
  EXPECT_EQ(second->weight, 1.0f);
  EXPECT_EQ(second->currentType, 3);
  EXPECT_EQ(second->currentWeather, rain);
}

TEST_F(ClimateManagerTest, RemovingThroughAStaleOrResetHandleOnlyResetsIt) {
  PoolHandle handle;
  climate->PushClimate(handle, AllDay("Wet", "Rain"), 1.0f);
  const PoolHandle stale = handle;
  const s32 slot = handle.index;
  climate->RemoveClimate(handle);
  // The caller's handle is set back to its empty state along with the removal, while the copy in
  // `stale` keeps the old slot and generation.
  EXPECT_EQ(handle.pool, nullptr);
  EXPECT_EQ(handle.index, -1);
  EXPECT_EQ(handle.generation, -1);
  EXPECT_EQ(climate->stack.Count(), 1u);
  // The freed slot carries bit 31 and the next generation.
  EXPECT_EQ(climate->layerPool.GenerationWord(slot), HandlePool::kFreeFlag | u32(stale.generation + 1));

  PoolHandle again = stale;
  PoolHandle other;
  climate->PushClimate(other, AllDay("Cold", "Snow"), 1.0f);
  // The freed slot is used again, so `again` and `other` share an index and differ only in
  // generation. Removing through `again` must not take the new layer with it.
  EXPECT_EQ(other.index, slot);
  climate->RemoveClimate(again);
  EXPECT_EQ(again.index, -1);
  EXPECT_EQ(climate->stack.Count(), 2u);
  EXPECT_NE(climate->Resolve(other), nullptr);
  PoolHandle reset;
  climate->RemoveClimate(reset);
  EXPECT_EQ(climate->stack.Count(), 2u);
  // The default layer is never removed, even through its own handle.
  PoolHandle base = climate->GetDefaultLayer()->self;
  climate->RemoveClimate(base);
  EXPECT_EQ(base.index, -1);
  EXPECT_EQ(climate->stack.Count(), 2u);
  EXPECT_EQ(climate->Resolve(climate->GetDefaultLayer()->self), climate->GetDefaultLayer());
  // Nor does a layer's own handle, passed in, leave its slot behind.
  ClimateLayer* pushed = climate->Resolve(other);
  // The handle passed by reference lives inside the layer being removed, so resetting it and
  // freeing the slot concern the same object. A live count of 1 shows that only the default layer
  // still holds a slot.
  climate->RemoveClimate(pushed->self);
  EXPECT_EQ(climate->stack.Count(), 1u);
  EXPECT_EQ(climate->layerPool.LiveCount(), 1);
  // Invalid climates are not pushed.
  PoolHandle none;
  climate->PushClimate(none, RsRef<Climate>(), 1.0f);
  EXPECT_EQ(none.index, -1);
  EXPECT_EQ(climate->stack.Count(), 1u);
}

TEST_F(ClimateManagerTest, OverrideOfTheSameClimateKeepsItsWeightAndAnInvalidOneRemovesIt) {
  const RsRef<Climate> cold = AllDay("Cold", "Snow");
  climate->SetOverrideClimate(cold, 0.4f);
  ASSERT_NE(climate->override, nullptr);
  EXPECT_EQ(climate->GetTopLayer(), climate->override);
  EXPECT_EQ(climate->override->currentWeather, snow);
  // Setting the same climate again is a request already met, so the new weight of 0.8 is not taken
  // over.
  climate->SetOverrideClimate(cold, 0.8f);
  EXPECT_EQ(climate->override->weight, 0.4f);
  climate->SetOverrideClimate(RsRef<Climate>(), 1.0f);
  EXPECT_EQ(climate->override, nullptr);
}

TEST_F(ClimateManagerTest, ForcingNoWeatherWithAnOverrideResetsOnlyTheOverride) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  climate->SetOverrideClimate(AllDay("Cold", "Snow"), 1.0f);
  ClimateLayer* base = climate->GetDefaultLayer();
  ASSERT_EQ(base->currentPeriod, 0);
  // Taken after both layers have chosen their weather. An unchanged count afterwards shows that
  // ForceWeather(-1) clears the override's period without choosing again.
  const u32 draws = Draws();
  climate->ForceWeather(-1);
  EXPECT_EQ(climate->override->currentPeriod, -1);
  EXPECT_EQ(base->currentPeriod, 0);
  EXPECT_EQ(Draws(), draws);
}

TEST_F(ClimateManagerTest, ResetClimatesLeavesTheEmptiedDefaultLayerAlone) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  PoolHandle a, b;
  climate->PushClimate(a, AllDay("Wet", "Rain"), 1.0f);
  climate->PushClimate(b, AllDay("Cold", "Snow"), 1.0f);
  climate->SetOverrideClimate(AllDay("Also", "Snow"), 1.0f);
  climate->forcedWeather = 2;
  climate->ResetClimates();
  EXPECT_EQ(climate->stack.Count(), 1u);
  EXPECT_EQ(climate->override, nullptr);
  EXPECT_EQ(climate->forcedWeather, -1);
  // ResetClimates frees the layers but does not know the callers' handles. These go stale and must
  // resolve to null.
  EXPECT_EQ(climate->Resolve(a), nullptr);
  EXPECT_EQ(climate->Resolve(b), nullptr);
  EXPECT_EQ(climate->layerPool.LiveCount(), 1);
  const ClimateLayer* base = climate->GetDefaultLayer();
  EXPECT_FALSE(base->climate.IsValid());
  EXPECT_FALSE(base->currentWeather.IsValid());
  EXPECT_FALSE(base->nextWeather.IsValid());
}

TEST_F(ClimateManagerTest, HookThatRemovesItselfDoesNotMakeTheNextOneSkipped) {
  std::vector<int> told;
  ClimateManagerTestHook first(told, 1), second(told, 2), third(told, 3);
  climate->AddUpdateHook(&first);
  climate->AddUpdateHook(&second);
  // Adding a hook a second time is ignored: four calls leave three entries, and the hook is told
  // once per update.
  climate->AddUpdateHook(&second);
  climate->AddUpdateHook(&third);
  EXPECT_EQ(climate->hooks.Count(), 3u);
  first.remove = &first;
  climate->Update(0.0f);
  // When the first hook leaves, the others move up one place. The second must still be told in the
  // same pass, with none skipped or told twice.
  EXPECT_EQ(told, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(climate->hookCursor, 0u);
  EXPECT_EQ(climate->hooks.Count(), 2u);
  // A hook leaves the manager when it goes.
  {
    ClimateManagerTestHook passing(told, 4);
    // No removal follows: the hook's destruction at the end of the block takes it off the list, so
    // the manager is not left with a pointer to a dead object.
    climate->AddUpdateHook(&passing);
  }
  EXPECT_EQ(climate->hooks.Count(), 2u);
}

TEST_F(ClimateManagerTest, WeatherTagsComeFromTheDominantWeatherOfTheTopStackLayer) {
  AddWeather("Tagged", "Tags=[Stormy,Dark];");
  climate->SetDefaultClimate(AllDay("Day", "Tagged"));
  const Array<Name>& tags = climate->GetCurrentWeatherTags();
  ASSERT_EQ(tags.Count(), 2u);
  EXPECT_STREQ(tags[0].Text(), "Stormy");
  // The cutscenes' query skips the override layer.
  climate->SetOverrideClimate(AllDay("Override", "Clear"), 1.0f);
  ASSERT_EQ(climate->GetActiveWeatherTags().Count(), 2u);
  EXPECT_STREQ(climate->GetActiveWeatherTags()[1].Text(), "Dark");
  climate->ResetClimates();
  // With no weather left to ask, both queries return an empty list.
  EXPECT_EQ(climate->GetCurrentWeatherTags().Count(), 0u);
  EXPECT_EQ(climate->GetActiveWeatherTags().Count(), 0u);
}

TEST_F(ClimateManagerTest, LayersHoldAPinnedPreloadClumpForTheirClimate) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  const ClimateLayer* layer = climate->GetDefaultLayer();
  ASSERT_NE(layer->climateClump, nullptr);
  // The layer holds the one reference to its clump. ResetClimates has to let go of it, or the
  // climate's preloads would stay pinned.
  EXPECT_EQ(layer->climateClump->GetRefCount(), 1);
  climate->ResetClimates();
  EXPECT_EQ(layer->climateClump, nullptr);
}

TEST_F(ClimateManagerTest, EvaluatingEightLayersAllocatesNothing) {
  climate->SetDefaultClimate(AllDay("Day", "Clear"));
  // One handle per push, because pushing another climate through a handle in use would replace its
  // layer. Six pushed layers, the default and the override make eight.
  std::vector<PoolHandle> handles(6);
  for (size_t i = 0; i < handles.size(); ++i)
    climate->PushClimate(handles[i], AllDay("Layer" + std::to_string(i), i % 2 ? "Rain" : "Snow"), 0.1f);
  climate->SetOverrideClimate(AllDay("Top", "Snow"), 0.2f);
  // A first pass before the snapshot, so that storage set up on first use is not counted against
  // the update measured next.
  climate->Evaluate(0.0f);
  const MemTagSnapshot before = TakeMemTagSnapshot();
  climate->Update(1.0f / 30.0f);
  const MemTagSnapshot after = TakeMemTagSnapshot();
  // Compared tag by tag, so a gain under one tag cannot be hidden by a loss under another.
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) EXPECT_EQ(after.count[tag], before.count[tag]) << MemTagName(tag);
  EXPECT_TRUE(Environment().valid);
}
