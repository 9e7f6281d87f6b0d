/*
 * Checks the Effect resource type and how its timeline of events is read, ordered and written
 * back. LoadedEffect reads a text into an effect and destroys it at scope end, while StreamLines
 * gathers the stream channel's log lines for as long as it lives. The timeline tests build camera
 * shakes whose strength serves as an id, so the order of events can be compared as a short string.
 * Text under Timeline is filtered and sorted on reading, whereas SortedTimeline is taken as it
 * stands.
 */
#include "effects/effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "resource/types/rs_manager.h"
#include "resource/types/rs_type_descriptor.h"

TEST(EffectType, IsARenderTextTypeWhoseBlockReadsAndWritesBackAndWhoseNullFormIsNoEffect) {
  RegisterEffectType();
  // The second call checks that registering again is harmless, which matters because each
  // LoadedEffect registers the type too.
  RegisterEffectType();
  const RsTypeDescriptor* type = RsTypeOf<Effect>::Descriptor();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName, "Effect");
  EXPECT_STREQ(type->Extensions, "Effct");
  EXPECT_STREQ(type->Description, "Effect");
  EXPECT_EQ(type->CategoryMask, u32(kRSC_Render));
  EXPECT_EQ(type->Flags, 0u);
  EXPECT_EQ(type->Kind, u32(kRSK_Text));

  const std::string text = "Effect\n{\n}\n";
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  type->ReadText(&object, in);
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(in.HasErrors());
  TextOutputDataStream out;
  type->WriteText(object, out);
  // rfind with position 0 can match only at the start, so this tests that the written text begins
  // with the type's name.
  EXPECT_EQ(std::string(out.GetText()).rfind("Effect", 0), 0u) << out.GetText();
  type->Manager->DestroyObject(type, object);

  // A null object is written in a form of its own, which must read back as null and not as an
  // empty effect.
  TextOutputDataStream none;
  type->WriteText(nullptr, none);
  TextInputDataStream back(none.GetText(), std::strlen(none.GetText()));
  void* nothing = nullptr;
  type->ReadText(&nothing, back);
  EXPECT_EQ(nothing, nullptr);
}

#include <cmath>
#include <vector>

#include "core/log/log.h"
#include "effects/events/camera_shake_event.h"

namespace {

// The stream reports while alive (kept off the console).
class StreamLines {
public:
  // The listener is keyed by this object's address, so the object must stay in place until the
  // destructor removes it. Note that the two calls take their arguments in opposite order.
  StreamLines() { Log::AddListener(&Collect, this); }
  ~StreamLines() { Log::RemoveListener(this, &Collect); }
  bool Has(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;

private:
  // A static function, as the log takes a plain callback; context is the pointer given to
  // AddListener. Lines from other channels are dropped.
  static void Collect(void* context, int channel, int, const char* line) {
    if (channel == kLOGCHAN_Stream) static_cast<StreamLines*>(context)->lines.push_back(line);
  }
};

// Owns the effect read from a text. The object may be null if the read yields none, and Get then
// answers null, so tests check it before calling Order where that could happen.
struct LoadedEffect {
  explicit LoadedEffect(const std::string& text) {
    RegisterEffectType();
    TextInputDataStream in(text.c_str(), text.size());
    RsTypeOf<Effect>::Descriptor()->ReadText(&object, in);
    errors = in.HasErrors();
  }
  ~LoadedEffect() {
    if (object != nullptr) RsTypeOf<Effect>::Descriptor()->Manager->DestroyObject(RsTypeOf<Effect>::Descriptor(), object);
  }
  Effect* Get() const { return static_cast<Effect*>(object); }
  std::string Written() const {
    TextOutputDataStream out;
    RsTypeOf<Effect>::Descriptor()->WriteText(object, out);
    return out.GetText();
  }
  // The events' shake strengths (their ids here), in timeline order.
  std::string Order() const {
    // The cast is unchecked, so this suits only timelines made up of camera shakes. Single-digit
    // strengths keep the result unambiguous: shakes 3, 2 and 1 give "321".
    std::string order;
    for (const Event* event : Get()->Timeline)
      order += event != nullptr ? std::to_string(int(static_cast<const CameraShakeEvent*>(event)->CameraShake.Strength))
                                : std::string("null");
    return order;
  }
  void* object = nullptr;
  bool errors = false;
};

// Shake(1, 0, false) gives a shake with Strength=1, StartTime=0.000000 and Enabled=false. An
// enabled event leaves the Enabled field out and relies on its default.
std::string Shake(int id, float start, bool enabled = true) {
  return "CameraShakeEvent{CameraShake=CameraShakeData{Strength=" + std::to_string(id) +
         ";};StartTime=" + std::to_string(start) + (enabled ? "" : ";Enabled=false") + ";}";
}

}  // namespace

TEST(EffectTimeline, TheSetterDropsDisabledEventsAndExchangeSortsByStartTime) {
  struct Case {
    std::string events;
    const char* order;
  };
  // The expected ties follow from swapping only when the earlier slot starts strictly later. In
  // the first case 1 and 2 tie, then 1 swaps with 3, giving 3, 2, 1. In the second, 1 swaps with
  // 2, then with 3, giving 2, 3, 1.
  const Case cases[] = {
      {Shake(1, 1) + "," + Shake(2, 1) + "," + Shake(3, 0), "321"},  // the two 1s end reversed
      {Shake(1, 1) + "," + Shake(2, 0) + "," + Shake(3, 0), "231"},  // the two 0s keep their order
      {Shake(1, 0, false) + "," + Shake(2, 0.5f) + "," + Shake(3, 0.25f, false), "2"},
      {Shake(1, 0, false), ""},
  };
  for (const Case& c : cases) {
    LoadedEffect effect("Effect{Timeline=[" + c.events + "];}");
    ASSERT_NE(effect.Get(), nullptr);
    EXPECT_EQ(effect.Order(), c.order) << c.events;
  }
}

TEST(EffectTimeline, TheSavedFormCarriesSortedTimelineAndReadsBackWithoutSortingAgain) {
  LoadedEffect sorted("Effect{DurationScale=2;Timeline=[" + Shake(1, 1) + "," + Shake(2, 1) + "," + Shake(3, 0) + "];}");
  const std::string text = sorted.Written();
  // "Sorted" is six letters, so the first "Timeline=" must be the tail of "SortedTimeline="; a
  // separate Timeline field written earlier would fail, and so would a text with neither.
  EXPECT_EQ(text.find("Timeline=") == text.find("SortedTimeline=") + 6, true) << text;
  EXPECT_NE(text.find("DurationScale"), std::string::npos);
  EXPECT_EQ(text.find("Enabled"), std::string::npos) << "true is the default: not written";
  LoadedEffect back(text);
  EXPECT_FALSE(back.errors);
  EXPECT_EQ(back.Order(), "321");
  EXPECT_EQ(back.Get()->DurationScale, 2.0f);
  // Shake 1 starts at 1 and shake 3 at 0, so a sort would give "31"; "13" shows that none took
  // place.
  LoadedEffect unsorted("Effect{SortedTimeline=[" + Shake(1, 1) + "," + Shake(3, 0) + "];}");
  EXPECT_EQ(unsorted.Order(), "13") << "stored as given";
}

TEST(EffectTimeline, OrientationRoundTripsThroughEulerDegrees) {
  LoadedEffect effect("Effect{SortedTimeline=[CameraShakeEvent{Orientation=<30,45,60>;}];}");
  ASSERT_EQ(effect.Get()->Timeline.Count(), 1u);
  const quat q = effect.Get()->Timeline[0]->Orientation;
  LoadedEffect back(effect.Written());
  ASSERT_EQ(back.Get()->Timeline.Count(), 1u);
  const quat r = back.Get()->Timeline[0]->Orientation;
  // Components are compared one by one, so the quaternion must come back with the same sign too,
  // not merely as the same rotation.
  EXPECT_NEAR(q.x, r.x, 1e-5f);
  EXPECT_NEAR(q.y, r.y, 1e-5f);
  EXPECT_NEAR(q.z, r.z, 1e-5f);
  EXPECT_NEAR(q.w, r.w, 1e-5f);
  // Rules out a near-identity rotation, with which the comparisons above would pass even if the
  // angles had been ignored.
  EXPECT_GT(std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z), 0.1f);
}

TEST(EffectTimeline, AListWithoutABracketAndElementsThatAreNoEventsAreReported) {
  // Declared before the effects so that it is already listening while their texts are read.
  StreamLines reports;
  LoadedEffect noList("Effect{SortedTimeline=CameraShakeEvent{};}");
  EXPECT_TRUE(reports.Has("expected token '[', got something else"));
  EXPECT_EQ(noList.Get() != nullptr ? noList.Get()->Timeline.Count() : 0u, 0u);
  LoadedEffect foreign("Effect{SortedTimeline=[CameraShakeData{}," + Shake(4, 0) + ",NoSuchEvent{}];}");
  ASSERT_NE(foreign.Get(), nullptr);
  EXPECT_FALSE(reports.lines.empty());
  // Elements that are not events may be absent or held as null; whatever else remains must be the
  // shake of strength 4. The null test comes first, so the cast never touches a null entry.
  for (const Event* event : foreign.Get()->Timeline)
    EXPECT_TRUE(event == nullptr || static_cast<const CameraShakeEvent*>(event)->CameraShake.Strength == 4.0f);
}
