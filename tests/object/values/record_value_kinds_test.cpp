/*
 * Checks how attributes whose value is a plain record, or an array of records, move between
 * memory, text and the compiled form. Each test picks an attribute of CompoundSample by name and
 * drives it through writing, reading, compiling and applying, or copying through an Any. Reading
 * is lenient about the type word and patches the record in place, while compiling insists on the
 * exact type name and known attributes. Compiled data is split over two streams, values and bytes,
 * and applying reports how much of each it used. The last tests look at the counted holder behind
 * a compiled record and at what a failed compile leaves in the arrays.
 */
#include "object/values/record_value_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "tests/object/reflection/reflection_fixtures.h"
#include "tests/object/values/compound_fixtures.h"

namespace {

using compoundtest::AccessoryInfo;
using compoundtest::AppleBobbingSlotInfo;
using compoundtest::BattleActionData;
using compoundtest::CompoundSample;
using compoundtest::Fixup;
using compoundtest::ImpactEffectsData;

// The tests use the result without a null check, so the name has to be one that CompoundSample
// registers.
Attribute* RecordKindAttribute(const char* name) {
  return FindAttribute(compoundtest::N(name), *CompoundSample::GetAttributes());
}

// Writes the value alone, without the attribute name and equals sign. The characters are copied
// into the std::string before the stream is destroyed.
std::string RecordKindText(const Attribute* attribute, const CompoundSample& sample) {
  TextOutputDataStream out;
  attribute->WriteValue(sample.AttributeBase(), out);
  return out.CopyText().CStr();
}

// Compiles one value of the attribute and applies it to `target`.
struct RecordKindCompiled {
  // One entry for each compiled record: a single record attribute adds one, a list adds one per
  // element.
  Array<Any> values;
  // Raw data beside the values. For a list of records this is its four-byte element count; a
  // single record adds nothing here.
  Array<u8> bytes;
  bool ok = false;
  // Compiling happens during construction, so a test that wants to catch the reports must create
  // its StreamReports first.
  RecordKindCompiled(const Attribute* attribute, const char* text) {
    TextInputDataStream in(text);
    ok = attribute->Compile(values, bytes, in);
  }
  // Builds a new cursor over both arrays on each call, so one compiled value can be applied to
  // several targets. Pass `consumed` only when the test checks how much was used.
  bool ApplyTo(const Attribute* attribute, CompoundSample& target, CompiledConsumed* consumed = nullptr) const {
    CompiledConsumed local;
    return attribute->ApplyCompiled(consumed ? *consumed : local, target.AttributeBase(),
                                    CompiledCursor{values.Data(), values.Count(), bytes.Data(), bytes.Count()});
  }
};

TEST(RecordValueKind, IsWrittenAsItsTypeNameAndABlockOfSavedAttributes) {
  CompoundSample sample;
  // Only two attributes are set, yet the text also carries MinTimeBetweenImpacts=0: a zero is
  // written out inside the block. Every attribute ends with its own semicolon, the last one
  // included.
  sample.impact.MinImpactSpeed = 2;
  sample.impact.Sound.Name = compoundtest::N("Clonk");
  EXPECT_EQ(RecordKindText(RecordKindAttribute("Impact"), sample),
            "ImpactEffectsData{Sound=Clonk;MinTimeBetweenImpacts=0;MinImpactSpeed=2;}");
  // The name is the one the data spells, scope included.
  TextOutputDataStream out;
  // The C++ type is reached here as compoundtest::Fixup, but the text must carry the scoped name
  // SaveData::Fixup.
  Fixup fixup;
  fixup.From = compoundtest::N("a");
  fixup.To = compoundtest::N("b");
  WriteRecordText(out, fixup);
  EXPECT_STREQ(out.CopyText().CStr(), "SaveData::Fixup{From=a;To=b;}");
}

TEST(RecordValueKind, ReadingUpdatesOnlyTheNamedAttributesWhateverTheTypeWord) {
  // The right type word, a wrong one and none at all must give the same result, because reading a
  // record does not check the word before the brace.
  const char* texts[] = {"BattleActionData{MiniGameTuning=3;CameraCutFrame=12;}",
                         "SomethingElse{MiniGameTuning=3;CameraCutFrame=12;}", "{MiniGameTuning=3;CameraCutFrame=12;}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    CompoundSample sample;
    // A marker the texts do not mention. It would be lost if reading started from a fresh record
    // instead of patching the existing one; 0.8 and -1 below are likewise the values the new
    // sample already had.
    sample.action.MiniGameStartFrame = 55;
    TextInputDataStream in(text);
    RecordKindAttribute("Action")->ReadMember(sample.AttributeBase(), in);
    EXPECT_FALSE(in.HasErrors());
    EXPECT_EQ(sample.action.MiniGameTuning, 3.0f);
    EXPECT_EQ(sample.action.CameraCutFrame, 12);
    EXPECT_EQ(sample.action.MiniGameStartFrame, 55);
    EXPECT_EQ(sample.action.MiniGameDuration, 0.8f);
    EXPECT_EQ(sample.action.GameplayEventFrame, -1);
  }
  // An empty value leaves the record as it was.
  CompoundSample sample;
  sample.action.MiniGameStartFrame = 55;
  // A lone delimiter is a value with nothing in it.
  TextInputDataStream empty(";");
  RecordKindAttribute("Action")->ReadMember(sample.AttributeBase(), empty);
  EXPECT_EQ(sample.action.MiniGameStartFrame, 55);
}

TEST(RecordValueKind, CompiledApplyChangesOnlyTheNamedAttributes) {
  const Attribute* action = RecordKindAttribute("Action");
  RecordKindCompiled compiled(action, "BattleActionData{MiniGameTuning=3;CameraCutFrame=12;}");
  ASSERT_TRUE(compiled.ok);
  // The whole record becomes one nested CompiledAttributes in the values stream. Its two settings,
  // 3 and 12, travel inside that entry, so the outer byte stream stays empty.
  EXPECT_EQ(compiled.bytes.Count(), 0u);
  ASSERT_EQ(compiled.values.Count(), 1u);
  EXPECT_NE(compiled.values[0].GetExact<CompiledAttributes>(), nullptr);

  CompoundSample sample;
  sample.action.MiniGameStartFrame = 55;
  CompiledConsumed consumed;
  ASSERT_TRUE(compiled.ApplyTo(action, sample, &consumed));
  // The counts cover this attribute alone: one value and no bytes, matching what Compile added
  // above.
  EXPECT_EQ(consumed.values, 1u);
  EXPECT_EQ(consumed.bytes, 0u);
  EXPECT_EQ(sample.action.MiniGameTuning, 3.0f);
  EXPECT_EQ(sample.action.CameraCutFrame, 12);
  EXPECT_EQ(sample.action.MiniGameStartFrame, 55);

  // An empty value compiles to an empty record that changes nothing.
  RecordKindCompiled empty(action, ";");
  ASSERT_TRUE(empty.ok);
  // Even an empty record takes up one value, so an attribute of this kind uses the same amount of
  // the stream whatever its text. Applying it leaves the 3 from the earlier apply in place.
  ASSERT_EQ(empty.values.Count(), 1u);
  ASSERT_TRUE(empty.ApplyTo(action, sample));
  EXPECT_EQ(sample.action.MiniGameTuning, 3.0f);
}

TEST(RecordValueKind, CompilingRequiresTheRecordsTypeNameAndKnownAttributes) {
  struct Case {
    const char* text;
    const char* report;
  };
  // Compiling is stricter than reading: the type word must match exactly, a missing word is
  // reported as an empty name, and an unknown attribute fails the whole value.
  const Case cases[] = {
      {"ImpactEffectsData{MiniGameTuning=3;}", "'ImpactEffectsData' does not match expected object type 'BattleActionData'"},
      {"{MiniGameTuning=3;}", "'' does not match expected object type 'BattleActionData'"},
      {"BattleActionData{Wobble=3;}", "unknown attribute 'Wobble' for type 'BattleActionData'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    refltest::StreamReports reports;
    RecordKindCompiled compiled(RecordKindAttribute("Action"), c.text);
    EXPECT_FALSE(compiled.ok);
    // The first report is shown on failure. The check for an empty list is needed because lines[0]
    // does not exist when nothing was reported.
    EXPECT_TRUE(reports.Has(c.report)) << (reports.lines.empty() ? "" : reports.lines[0]);
    // The failed value is not left behind.
    EXPECT_EQ(compiled.values.Count(), 0u);
  }
  // A scoped type name compiles under its own spelling.
  RecordKindCompiled fixups(RecordKindAttribute("Fixups"), "[SaveData::Fixup{From=x;To=y;}]");
  EXPECT_TRUE(fixups.ok);
}

TEST(RecordValueKind, TheMemberIsTheSubObject) {
  CompoundSample sample;
  const Attribute* impact = RecordKindAttribute("Impact");
  // The record is embedded in its owner, so its address is the member's own address and nothing
  // has to be created; the final argument can stay false.
  EXPECT_EQ(impact->GetSubObject(sample.AttributeBase(), nullptr, false), &sample.impact);
  EXPECT_EQ(impact->GetSubObjectTypeInfo(), TypeIdentityOf<ImpactEffectsData>());
  // A plain record has a type identity but no RTTIType, so code that asks for the class must
  // accept null here.
  EXPECT_EQ(impact->GetSubObjectType(), nullptr);
  // The sample is untouched, and the record still does not count as default.
  EXPECT_FALSE(impact->IsDefault(sample.AttributeBase()));
  // Comparing with the full mask requires both bits, 0x200000 and 0x10000; a test for nonzero
  // would pass with just one of them.
  EXPECT_EQ(impact->Flags & 0x210000u, 0x210000u);
}

TEST(RecordValueKind, AnyValuesHoldCopiesWithTheirReferences) {
  CompoundSample sample;
  sample.impact.Sound.Name = compoundtest::N("Clonk");
  sample.impact.MinTimeBetweenImpacts = 0.25f;
  Any value;
  RecordKindAttribute("Impact")->ToAny(value, sample.AttributeBase());
  // Clearing the source after the copy shows that the Any holds its own record with its own name,
  // not a view of the member.
  sample.impact.Sound.Name = Name();
  const ImpactEffectsData* held = value.GetExact<ImpactEffectsData>();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->Sound.Name, compoundtest::N("Clonk"));

  CompoundSample other;
  // The way back copies the held record into another object, the name reference as well as the
  // number.
  EXPECT_TRUE(RecordKindAttribute("Impact")->FromAny(other.AttributeBase(), value));
  EXPECT_EQ(other.impact.Sound.Name, compoundtest::N("Clonk"));
  EXPECT_EQ(other.impact.MinTimeBetweenImpacts, 0.25f);
}

// --- Arrays of records ------------------------------------------------------

TEST(RecordArrayValueKind, AnEmptyListReadsEmptyWithNoStorageAndCompilesToCountZero) {
  CompoundSample sample;
  // The array starts with elements and storage, so the zero capacity below shows that reading an
  // empty list gives the storage back too.
  sample.accessories.SetCount(3);
  TextInputDataStream in("[]");
  RecordKindAttribute("Accessories")->ReadMember(sample.AttributeBase(), in);
  EXPECT_EQ(sample.accessories.Count(), 0u);
  EXPECT_EQ(sample.accessories.Capacity(), 0u);

  RecordKindCompiled compiled(RecordKindAttribute("Accessories"), "[]");
  ASSERT_TRUE(compiled.ok);
  EXPECT_EQ(compiled.values.Count(), 0u);
  ASSERT_EQ(compiled.bytes.Count(), 4u);
  // Starts at 1 so that the zero checked below can only come from the compiled bytes.
  u32 count = 1;
  std::memcpy(&count, compiled.bytes.Data(), 4);
  EXPECT_EQ(count, 0u);

  // Refilled so that applying a count of zero has something to remove. The apply uses the four
  // count bytes and no values.
  sample.accessories.SetCount(2);
  CompiledConsumed consumed;
  ASSERT_TRUE(compiled.ApplyTo(RecordKindAttribute("Accessories"), sample, &consumed));
  EXPECT_EQ(consumed.values, 0u);
  EXPECT_EQ(consumed.bytes, 4u);
  EXPECT_EQ(sample.accessories.Count(), 0u);
}

TEST(RecordArrayValueKind, ReadingReplacesTheElementsFromDefaultRecordsWithAnyTypeWord) {
  CompoundSample sample;
  sample.accessories.SetCount(5);
  // Marks the old element 0. The text does not set Probability, so a leftover 0.25 would mean the
  // element had been reused instead of rebuilt.
  sample.accessories[0].Probability = 0.25f;
  TextInputDataStream in("[AccessoryInfo{Joint=hand;},Hat{AccessoryName=hat;Skinned=true;}]");
  RecordKindAttribute("Accessories")->ReadMember(sample.AttributeBase(), in);
  EXPECT_FALSE(in.HasErrors());
  ASSERT_EQ(sample.accessories.Count(), 2u);
  // Shrinking from five elements to two also trims the storage to exactly two.
  EXPECT_EQ(sample.accessories.Capacity(), 2u);
  EXPECT_EQ(sample.accessories[0].Joint, compoundtest::N("hand"));
  EXPECT_EQ(sample.accessories[0].Probability, 1.0f);  // a fresh default record
  EXPECT_EQ(sample.accessories[1].AccessoryName, compoundtest::N("hat"));
  EXPECT_TRUE(sample.accessories[1].Skinned);
}

TEST(RecordArrayValueKind, CompiledElementsMustNameTheRecordAndApplyResizesExactly) {
  const Attribute* accessories = RecordKindAttribute("Accessories");
  {
    refltest::StreamReports reports;
    // The first element is valid; the second one's wrong name is enough to fail the whole list.
    RecordKindCompiled wrong(accessories, "[AccessoryInfo{Joint=hand;},Hat{Skinned=true;}]");
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(reports.Has("'Hat' does not match expected object type 'AccessoryInfo'"));
  }

  RecordKindCompiled compiled(accessories, "[AccessoryInfo{Joint=hand;},AccessoryInfo{Probability=0.5;}]");
  ASSERT_TRUE(compiled.ok);
  EXPECT_EQ(compiled.values.Count(), 2u);
  // The four bytes hold the element count, however many elements there are; each element's content
  // is in its own value.
  EXPECT_EQ(compiled.bytes.Count(), 4u);

  CompoundSample sample;
  sample.accessories.SetCount(5);
  // The compiled element 1 sets only Probability, so "old" would survive if applying patched the
  // existing elements.
  sample.accessories[1].Joint = compoundtest::N("old");
  CompiledConsumed consumed;
  ASSERT_TRUE(compiled.ApplyTo(accessories, sample, &consumed));
  EXPECT_EQ(consumed.values, 2u);
  EXPECT_EQ(consumed.bytes, 4u);
  ASSERT_EQ(sample.accessories.Count(), 2u);
  EXPECT_EQ(sample.accessories.Capacity(), 2u);
  EXPECT_EQ(sample.accessories[0].Joint, compoundtest::N("hand"));
  EXPECT_EQ(sample.accessories[1].Probability, 0.5f);
  EXPECT_TRUE(sample.accessories[1].Joint.IsEmpty());  // element 1 started as a default record

  // A record that promises more values than it holds changes nothing.
  CompoundSample untouched;
  untouched.accessories.SetCount(3);
  // The bytes still announce two elements while the cursor offers one value. Applying must notice
  // this before it resizes, or the three elements would already be gone.
  CompiledCursor shortCursor{compiled.values.Data(), 1, compiled.bytes.Data(), compiled.bytes.Count()};
  EXPECT_FALSE(accessories->ApplyCompiled(consumed, untouched.AttributeBase(), shortCursor));
  EXPECT_EQ(untouched.accessories.Count(), 3u);
}

TEST(RecordArrayValueKind, AListWithoutItsBracketIsReported) {
  {
    refltest::StreamReports reports;
    RecordKindCompiled compiled(RecordKindAttribute("Slots"), "AppleBobbingSlotInfo{}");
    EXPECT_FALSE(compiled.ok);
    // Compiling and reading word this error differently; the reading case below expects a capital
    // letter and names the character it found.
    EXPECT_TRUE(reports.Has("expected token '[', got something else"));
  }
  {
    refltest::StreamReports reports;
    CompoundSample sample;
    sample.slots.SetCount(1);
    TextInputDataStream in("AppleBobbingSlotInfo{}");
    RecordKindAttribute("Slots")->ReadMember(sample.AttributeBase(), in);
    EXPECT_TRUE(in.HasErrors());
    EXPECT_TRUE(reports.Has("Expected token '[', got 'A'"));
    // The bracket is checked before the array is touched, so the existing element stays.
    EXPECT_EQ(sample.slots.Count(), 1u);
  }
  {
    // Not closed before the end: what was read stays.
    refltest::StreamReports reports;
    CompoundSample sample;
    // The element is complete but the closing bracket is missing.
    TextInputDataStream in("[AppleBobbingSlotInfo{AppleSlotPos=<1,2,3>;}");
    RecordKindAttribute("Slots")->ReadMember(sample.AttributeBase(), in);
    EXPECT_TRUE(in.HasErrors());
    ASSERT_EQ(sample.slots.Count(), 1u);
    EXPECT_TRUE(sample.slots[0].AppleSlotPos == vec3(1, 2, 3));
  }
}

// Nested records inside arrays of records survive a round trip through text
// and through the compiled form.
TEST(RecordArrayValueKind, NestedRecordsRoundTripThroughTextAndCompiledForms) {
  // Sets values at three depths: the lists, the records in them, and the ImpactEffects record with
  // its sound inside an accessory.
  CompoundSample sample;
  sample.accessories.SetCount(2);
  sample.accessories[0].AccessoryName = compoundtest::N("hat");
  sample.accessories[0].PosOffset = vec3(0, 1.5f, 0);
  sample.accessories[0].ImpactEffects.Sound.Name = compoundtest::N("Thud");
  sample.accessories[0].ImpactEffects.MinImpactSpeed = 3;
  sample.accessories[1].RotOffset = vec3(0, 90, 0);
  sample.slots.SetCount(1);
  sample.slots[0].PlayerSlotPos = vec3(4, 0, -4);

  TextOutputDataStream out;
  WriteObjectText(out, &sample);
  const std::string text = out.CopyText().CStr();

  // Starts as null, so reading has to make the object; the test deletes it at the end.
  RTTIObject* read = nullptr;
  TextInputDataStream in(text.c_str());
  ASSERT_TRUE(ReadObjectText(in, read));
  auto* back = static_cast<CompoundSample*>(read);
  TextOutputDataStream again;
  WriteObjectText(again, back);
  // Comparing the two texts covers every attribute that is written, not just the few checked one
  // by one below.
  EXPECT_EQ(std::string(again.CopyText().CStr()), text);
  ASSERT_EQ(back->accessories.Count(), 2u);
  EXPECT_EQ(back->accessories[0].ImpactEffects.Sound.Name, compoundtest::N("Thud"));
  EXPECT_TRUE(back->accessories[0].PosOffset == vec3(0, 1.5f, 0));
  EXPECT_TRUE(back->slots[0].PlayerSlotPos == vec3(4, 0, -4));
  // The source never set Rotation, so the identity must come through the round trip as well.
  EXPECT_TRUE(back->slots[0].Rotation == quat::Identity());
  delete back;

  CompiledAttributes compiled;
  TextInputDataStream compileIn(text.c_str());
  ASSERT_TRUE(compiled.Compile(compileIn, nullptr, CompoundSample::GetStaticType()));
  // A new sample, so every value that differs from the defaults has to come from the compiled
  // record. Its text must equal the original one.
  CompoundSample applied;
  ASSERT_TRUE(compiled.Apply(applied.AttributeBase(), CompoundSample::GetStaticType()));
  TextOutputDataStream fromCompiled;
  WriteObjectText(fromCompiled, &applied);
  EXPECT_EQ(std::string(fromCompiled.CopyText().CStr()), text);
}

TEST(RecordArrayValueKind, CopiesAreElementByElement) {
  CompoundSample sample;
  sample.accessories.SetCount(1);
  sample.accessories[0].Joint = compoundtest::N("neck");
  Any value;
  RecordKindAttribute("Accessories")->ToAny(value, sample.AttributeBase());
  // Changed after the copy: a shared array would now show "knee" in the Any as well.
  sample.accessories[0].Joint = compoundtest::N("knee");
  const auto* held = value.GetExact<Array<AccessoryInfo>>();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Count(), 1u);
  EXPECT_EQ((*held)[0].Joint, compoundtest::N("neck"));
  // Copying back overwrites "knee" in the same object with the held "neck".
  EXPECT_TRUE(RecordKindAttribute("Accessories")->FromAny(sample.AttributeBase(), value));
  EXPECT_EQ(sample.accessories[0].Joint, compoundtest::N("neck"));
}

}  // namespace

namespace {

TEST(CompiledAttributesHolder, ANewHolderCountsOneAndTheLastReleaseFreesIt) {
  // Taken as a starting point because other objects may be live under this tag; only the
  // difference of one counts.
  const s32 liveBefore = g_memTagStats[kMEMTAG_Object].count.load();
  {
    Any slot;
    CompiledAttributes* record = nullptr;
    // Returns the slot it was given and hands out the record through the second argument. Both
    // lead to the same object, as the GetExact check shows.
    Any& same = Any::NewCompiledAttributesHolder(slot, record);
    EXPECT_EQ(&same, &slot);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(slot.GetHolder()->RefCount.load(), 1);
    EXPECT_EQ(slot.GetExact<CompiledAttributes>(), record);
    // The record is stored in the holder itself, not as a pointer to something outside it.
    EXPECT_FALSE(slot.GetHolder()->IsPointer);
    EXPECT_TRUE(record->IsEmpty());
    EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), liveBefore + 1);
  }
  // Leaving the scope destroyed the only Any, which took the count from one to zero and freed the
  // holder.
  EXPECT_EQ(g_memTagStats[kMEMTAG_Object].count.load(), liveBefore);
}

TEST(CompiledAttributesHolder, AFailedElementLeavesTheArrayAsItWasAndOnlyThatElementFails) {
  Attribute* action = RecordKindAttribute("Action");
  RecordKindCompiled compiled(action, "BattleActionData{CameraCutFrame=12;}");
  ASSERT_TRUE(compiled.ok);
  compiled.values.Reserve(8);  // no growth below: the only heap request is the holder's
  const Any::_Holder* first = compiled.values[0].GetHolder();
  {
    refltest::StreamReports reports;
    TextInputDataStream bad("BattleActionData{Wobble=1;}");
    // Appends to arrays that already hold one good element. The failure may remove only what this
    // call added.
    EXPECT_FALSE(action->Compile(compiled.values, compiled.bytes, bad));
  }
  ASSERT_EQ(compiled.values.Count(), 1u);
  // Same holder and still a count of one: the earlier element was neither rebuilt nor left with an
  // extra reference.
  EXPECT_EQ(compiled.values[0].GetHolder(), first);
  EXPECT_EQ(first->RefCount.load(), 1);

  // Created before the failure is armed, so the stream's own setup cannot use it up.
  TextInputDataStream starved("BattleActionData{MiniGameTuning=2;}");
  MemInjectFailures(0, 1);
  const bool starvedOk = action->Compile(compiled.values, compiled.bytes, starved);
  // Switched off before the checks, since the test framework may need memory itself. That is why
  // the result is kept in a variable.
  MemInjectFailures(0, 0);
  EXPECT_FALSE(starvedOk);
  EXPECT_EQ(compiled.values.Count(), 1u);

  TextInputDataStream next("BattleActionData{MiniGameTuning=2;}");
  // The text that failed for lack of memory now compiles, so the failed attempt left the arrays
  // usable.
  EXPECT_TRUE(action->Compile(compiled.values, compiled.bytes, next));
  EXPECT_EQ(compiled.values.Count(), 2u);
}

}  // namespace
