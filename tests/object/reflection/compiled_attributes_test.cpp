/*
 * Tests the compiled form of object text: Compile checks a block such as "ReflSample{Count=3;}"
 * against an expected class and stores its descriptors, bytes and values, and Apply later writes
 * them into an object. Numbers and texts go into Bytes, Names into Values, and Apply walks both in
 * the order of the descriptors. A target of another class is matched by attribute name and value
 * type before anything is written. Several tests run the same text through direct reading too,
 * since the two paths differ on purpose in places. StreamReports collects the messages that the
 * failing cases must produce.
 */
#include "object/reflection/compiled_attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// Compiles against the fixture class unless another record is passed. The null in the middle is
// the type identity, used for plain types that have no RTTI record.
bool CompileSample(CompiledAttributes& record, const char* text, RTTIType* expected = nullptr) {
  TextInputDataStream in(text);
  return record.Compile(in, nullptr, expected ? expected : Sample::GetStaticType());
}

// Reads one attribute's value into an object the way object text does.
void ReadInto(Sample& sample, const char* attribute, const char* text) {
  TextInputDataStream in(text);
  Find(*Sample::GetAttributes(), attribute)->ReadMember(sample.AttributeBase(), in);
}

// Gives the value as text, so that a whole array can be compared in one line.
std::string Written(const Sample& sample, const char* attribute) {
  TextOutputDataStream out;
  Find(*Sample::GetAttributes(), attribute)->WriteValue(sample.AttributeBase(), out);
  return out.GetText();
}

// A plain type nobody gave a list.
struct Listless {
  static constexpr const char* kTypeName = "ReflListless";
};

}  // namespace

TEST(CompiledAttributes, EmptyValueCompilesToAnEmptyRecordThatAppliesAsANoOp) {
  CompiledAttributes record;
  EXPECT_TRUE(CompileSample(record, ";"));
  EXPECT_TRUE(record.IsEmpty());
  Sample sample;
  sample.count = 5;
  // The class passed is not the sample's own. With no descriptors there is nothing to match or
  // write, so this still succeeds.
  EXPECT_TRUE(record.Apply(sample.AttributeBase(), Other::GetStaticType()));
  EXPECT_EQ(sample.count, 5);
}

// A subclass of the expected class is accepted and becomes the record's ObjectType. An unrelated
// class and a name that nobody registered fail with the same message, while an unknown attribute
// fails after the class has been accepted.
TEST(CompiledAttributes, BlockIsCheckedAgainstTheExpectedClass) {
  StreamReports reports;
  SampleChild::GetStaticType();  // records exist from their first use on
  Other::GetStaticType();
  CompiledAttributes child;
  EXPECT_TRUE(CompileSample(child, "ReflSampleChild{Extra=4;Count=2;}"));
  EXPECT_EQ(child.ObjectType, SampleChild::GetStaticType());
  EXPECT_EQ(child.Attributes.Count(), 2u);

  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"ReflOther{Speed=1;}", "'ReflOther' does not match expected RTTI type 'ReflSample'"},
      {"NoSuchClassAnywhere{Speed=1;}",
       "'NoSuchClassAnywhere' does not match expected RTTI type 'ReflSample'"},
      {"ReflSample{Speed=1;Nope=2;}", "unknown attribute 'Nope' for type 'ReflSample'"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that a message from an earlier one cannot satisfy the check.
    reports.lines.clear();
    CompiledAttributes record;
    EXPECT_FALSE(CompileSample(record, c.text)) << c.text;
    EXPECT_TRUE(reports.Has(c.message)) << c.text;
  }
}

TEST(CompiledAttributes, PlainRecordsAreMatchedByTheirTypeName) {
  StreamReports reports;
  Record::GetAttributes();
  CompiledAttributes record;
  TextInputDataStream in("ReflRecord{Id=3;Weight=0.5;Kind=Box;}");
  ASSERT_TRUE(record.Compile(in, TypeIdentityOf<Record>(), nullptr));
  EXPECT_EQ(record.ObjectTypeInfo, TypeIdentityOf<Record>());
  // A plain type is described by its identity alone, which is also why Apply below gets the bare
  // address and no class.
  EXPECT_EQ(record.ObjectType, nullptr);
  Record plain;
  ASSERT_TRUE(record.Apply(&plain, nullptr));
  EXPECT_EQ(plain.id, 3u);
  EXPECT_EQ(plain.weight, 0.5f);
  EXPECT_EQ(plain.kind, N("Box"));

  CompiledAttributes wrong;
  TextInputDataStream other("ReflSample{Id=3;}");
  EXPECT_FALSE(wrong.Compile(other, TypeIdentityOf<Record>(), nullptr));
  EXPECT_TRUE(reports.Has("'ReflSample' does not match expected object type 'ReflRecord'"));

  // A type that has no list.
  CompiledAttributes listless;
  TextInputDataStream missing("unsigned int{}");
  EXPECT_FALSE(listless.Compile(missing, TypeIdentityOf<u32>(), nullptr));
  // The type name read from the text ends at the space, so "unsigned int" cannot match even its
  // own name.
  EXPECT_TRUE(reports.Has("'unsigned' does not match expected object type 'unsigned int'"));
  CompiledAttributes noList;
  TextInputDataStream plainRoot("RTTIObject{}");
  EXPECT_FALSE(noList.Compile(plainRoot, TypeIdentityOf<LookAlike*>(), nullptr));
}

// The name in the text matches here, so the failure comes from the next step, the search for the
// list, and has a message of its own.
TEST(CompiledAttributes, RecordWithoutAttributeListReportsTheTypeName) {
  StreamReports reports;
  CompiledAttributes record;
  TextInputDataStream in("ReflListless{}");
  EXPECT_FALSE(record.Compile(in, TypeIdentityOf<Listless>(), nullptr));
  EXPECT_TRUE(reports.Has("unable to find attribute list for type 'ReflListless'"));
}

// Duplicates stay in the record as separate descriptors and run in text order: Count becomes 1,
// then Scale is set, then Count becomes 3. The single setter call shows that the repeated Count
// does not run the others again.
TEST(CompiledAttributes, AttributeSetTwiceAppliesBothAndTheSecondWins) {
  CompiledAttributes record;
  ASSERT_TRUE(CompileSample(record, "ReflSample{Count=1;Scale=2;Count=3;}"));
  ASSERT_EQ(record.Attributes.Count(), 3u);
  Sample sample;
  ASSERT_TRUE(record.Apply(sample.AttributeBase(), Sample::GetStaticType()));
  EXPECT_EQ(sample.count, 3);
  EXPECT_EQ(sample.scaleSets, 1);
}

// The record was compiled for Sample, so its descriptors carry Sample's offsets. For another class
// each one has to be replaced by the target's descriptor of the same name and value type, or the
// values would land in the wrong fields.
TEST(CompiledAttributes, RecordIsRemappedOntoAnotherTargetByNameAndValueType) {
  CompiledAttributes record;
  ASSERT_TRUE(CompileSample(record, "ReflSample{Speed=4;Count=9;}"));

  SampleChild child;
  ASSERT_TRUE(record.Apply(child.AttributeBase(), SampleChild::GetStaticType()));
  EXPECT_EQ(child.speed, 4.0f);
  EXPECT_EQ(child.count, 9);

  Other other;
  ASSERT_TRUE(record.Apply(other.AttributeBase(), Other::GetStaticType()));
  EXPECT_EQ(other.speed, 4.0f);
  EXPECT_EQ(other.count, 9);

  // "Speed" of another type, or a missing name: nothing is written.
  LookAlike alike;
  EXPECT_FALSE(record.Apply(alike.AttributeBase(), LookAlike::GetStaticType()));
  EXPECT_EQ(alike.count, 0);
  CompiledAttributes withTitle;
  ASSERT_TRUE(CompileSample(withTitle, "ReflSample{Count=9;Title=x;}"));
  Other untouched;
  // Count comes before Title in the text and exists in Other. That it is still 0 afterwards proves
  // that the names are matched before the first write.
  EXPECT_FALSE(withTitle.Apply(untouched.AttributeBase(), Other::GetStaticType()));
  EXPECT_EQ(untouched.count, 0);

  // More than ten descriptors remap too.
  CompiledAttributes many;
  ASSERT_TRUE(CompileSample(many,
                            "ReflSample{Count=1;Count=2;Count=3;Count=4;Count=5;Count=6;Count=7;"
                            "Count=8;Count=9;Count=10;Count=11;Count=12;}"));
  ASSERT_TRUE(many.Apply(other.AttributeBase(), Other::GetStaticType()));
  EXPECT_EQ(other.count, 12);
}

TEST(CompiledAttributes, CompilingReservesGenerouslyAndTrimsToTheCounts) {
  CompiledAttributes record;
  ASSERT_TRUE(CompileSample(record, "ReflSample{Count=1;Label=a;Title=b;}"));
  // Three attributes give three descriptors. Label is a Name and takes the one value. Bytes holds
  // 4 for Count and 5 for Title, a length of 4 and one character.
  EXPECT_EQ(record.Attributes.Capacity(), 3u);
  EXPECT_EQ(record.Values.Capacity(), 1u);
  EXPECT_EQ(record.Bytes.Capacity(), 4u + 5u);
}

// Each cut must make Apply return false and not read on. The text mixes a number, a text, a Name
// and a keyed array, so that the cuts fall inside different kinds of data.
TEST(CompiledAttributes, ApplyNeverReadsPastTheRecordsEnds) {
  CompiledAttributes full;
  ASSERT_TRUE(CompileSample(full, "ReflSample{Count=1;Title=hello;Label=a;Weather={kWEATHER_Rain=2;};}"));
  // Cut bytes or values at every point: the apply stops with false.
  for (u32 keep = 0; keep < full.Bytes.Count(); ++keep) {
    // Cuts a fresh copy each round, so that the full record keeps its bytes for the next one. The
    // uncut length is left out of the loop, as it would apply.
    CompiledAttributes cut(full);
    cut.Bytes.SetCount(keep);
    cut.Bytes.SetCapacity(keep);  // exact: the sanitizer sees any overrun
    Sample sample;
    EXPECT_FALSE(cut.Apply(sample.AttributeBase(), nullptr)) << keep;
  }
  CompiledAttributes noValues(full);
  // The bytes are complete here; Label is what finds its value gone.
  noValues.Values.Free();
  Sample sample;
  EXPECT_FALSE(noValues.Apply(sample.AttributeBase(), nullptr));
  // A corrupt text length is caught too.
  CompiledAttributes badLength(full);
  const u32 huge = 0xFFFFFFF0u;
  // Four bytes in, past Count, is where the length of Title starts. This relies on Title being
  // second in the text.
  std::memcpy(badLength.Bytes.Data() + 4, &huge, 4);
  EXPECT_FALSE(badLength.Apply(sample.AttributeBase(), nullptr));
}

// Text that is read directly puts each surplus element into the last slot, so [1,2,3,4,5] ends as
// 1, 2, 5. The compiled path drops the surplus and ends as 1, 2, 3. A short list leaves the
// remaining slots alone on both paths, which the start values 7, 8 and 9 make visible.
TEST(CompiledAttributes, FixedArraysTakeListsWithSurplusInTheLastElement) {
  struct Case {
    const char* text;
    const char* read;      // after ReadMember over {7,8,9}
    const char* compiled;  // after applying the compiled text over {7,8,9}
  };
  const Case cases[] = {
      {"[1,2,3,4,5]", "[1,2,5]", "[1,2,3]"},
      {"[1]", "[1,8,9]", "[1,8,9]"},
      {"[]", "[7,8,9]", "[7,8,9]"},
  };
  for (const Case& c : cases) {
    Sample read;
    read.slots[0] = 7, read.slots[1] = 8, read.slots[2] = 9;
    ReadInto(read, "Slots", c.text);
    EXPECT_EQ(Written(read, "Slots"), c.read) << c.text;

    CompiledAttributes record;
    const std::string text = std::string("ReflSample{Slots=") + c.text + ";}";
    ASSERT_TRUE(CompileSample(record, text.c_str())) << c.text;
    Sample applied;
    applied.slots[0] = 7, applied.slots[1] = 8, applied.slots[2] = 9;
    ASSERT_TRUE(record.Apply(applied.AttributeBase(), nullptr));
    EXPECT_EQ(Written(applied, "Slots"), c.compiled) << c.text;
  }
  CompiledAttributes empty;
  ASSERT_TRUE(CompileSample(empty, "ReflSample{Slots=[];}"));
  EXPECT_EQ(empty.Bytes.Count(), 5u);

  // Names as elements, and a fixed array of no elements drops what it reads.
  Sample names;
  ReadInto(names, "Tags", "[a,b,c]");
  EXPECT_EQ(names.tags[0], N("a"));
  // Tags has two elements, so the surplus "c" has replaced "b" in the last one.
  EXPECT_EQ(names.tags[1], N("c"));
  // A marker in the storage behind an attribute of no elements: a stray write to a last element
  // would change the 42.
  names.none[0] = 42;
  ReadInto(names, "None", "[1,2,3]");
  EXPECT_EQ(names.none[0], 42u);
  CompiledAttributes none;
  ASSERT_TRUE(CompileSample(none, "ReflSample{None=[1,2];}"));
  // The two numbers in the text must be passed over without a failure and without touching the
  // marker.
  ASSERT_TRUE(none.Apply(names.AttributeBase(), nullptr));
  EXPECT_EQ(names.none[0], 42u);
}

TEST(CompiledAttributes, KeyedFixedArraysSetOnlyTheNamedElements) {
  StreamReports reports;
  CompiledAttributes record;
  ASSERT_TRUE(CompileSample(record, "ReflSample{Weather={kWEATHER_Rain=0.5;};}"));
  const u8 expected[] = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x3F};
  // Asserted before memcmp, which would read past a shorter record.
  ASSERT_EQ(record.Bytes.Count(), sizeof expected);
  EXPECT_EQ(std::memcmp(record.Bytes.Data(), expected, sizeof expected), 0);
  Sample sample;
  // Filled with 9 so that an element which is cleared without being named would show.
  for (f32& w : sample.weather) w = 9.0f;
  ASSERT_TRUE(record.Apply(sample.AttributeBase(), nullptr));
  EXPECT_EQ(Written(sample, "Weather"), "[9,0.5,9,9,9,9,9]");

  // Read from text: the same, and the written form is the plain list.
  Sample text;
  // The order of the keys does not matter: each name gives its own index, here 3 and 0, and the
  // rest keeps its zeros.
  ReadInto(text, "Weather", "{kWEATHER_Snow=3;kWEATHER_Default=1;}");
  EXPECT_EQ(Written(text, "Weather"), "[1,0,0,3,0,0,0]");
  // Has to come before the faulty cases below, which add reports.
  EXPECT_EQ(reports.Errors(), 0);

  struct Case {
    const char* text;
    const char* message;
  };
  // The limit is the array's element count. A name the enum does not know is reported as -1, like
  // one whose value is -1. For an array of no elements even index 0 is out of range.
  const Case bad[] = {
      {"ReflSample{Weather={kWEATHER_Invalid=1;};}",
       "invalid enum value (kWEATHER_Invalid = -1, limit 7)"},
      {"ReflSample{Weather={kWEATHER_Sunny=1;};}", "invalid enum value (kWEATHER_Sunny = -1, limit 7)"},
      {"ReflSample{None={kWEATHER_Default=1;};}", "invalid enum value (kWEATHER_Default = 0, limit 0)"},
  };
  for (const Case& c : bad) {
    reports.lines.clear();
    CompiledAttributes failed;
    EXPECT_FALSE(CompileSample(failed, c.text)) << c.text;
    EXPECT_TRUE(reports.Has(c.message)) << c.text;
  }

  // Reading reports the bad entry, drops it and goes on.
  reports.lines.clear();
  Sample partial;
  TextInputDataStream in("{kWEATHER_Sunny=4;kWEATHER_Vortex=6;}");
  // Unlike the compile above, which fails as a whole, this drops the entry for Sunny and still
  // stores 6 in the last element.
  Find(*Sample::GetAttributes(), "Weather")->ReadMember(partial.AttributeBase(), in);
  EXPECT_TRUE(reports.Has("invalid enum value (kWEATHER_Sunny = -1, limit 7)"));
  EXPECT_EQ(Written(partial, "Weather"), "[0,0,0,0,0,0,6]");

  // Into an Any: an array of seven with the named elements set.
  Any value;
  // An Any holds a growable Array in place of the fixed one, filled up to the attribute's seven
  // elements, with 0 where no key was given.
  TextInputDataStream keyed("{kWEATHER_Rain=2;}");
  Find(*Sample::GetAttributes(), "Weather")->ReadValue(value, keyed);
  const Array<f32>* held = value.GetExact<Array<f32>>();
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Count(), 7u);
  EXPECT_EQ((*held)[1], 2.0f);
  EXPECT_EQ((*held)[0], 0.0f);
}

// A fixed array takes a list or a keyed block. A bare value is refused even though it would be a
// valid element.
TEST(CompiledAttributes, ListCompileWithoutBracketFails) {
  StreamReports reports;
  CompiledAttributes record;
  EXPECT_FALSE(CompileSample(record, "ReflSample{Slots=1;}"));
  EXPECT_TRUE(reports.Has("expected token '[', got something else"));
}

// Guards the link between result and stream: a compile that succeeds leaves no stream error, and
// one that fails leaves at least one. Without the second half, a caller could get a failure that
// nobody can trace.
TEST(CompiledAttributes, MalformedTextFailsWithCountedReportsAndNoCrash) {
  StreamReports reports;
  const char* cases[] = {
      "ReflSample{Count 3;}",         // missing "="
      "ReflSample{Count=3;",          // unterminated block
      "ReflSample{Title=\"open;}",    // unterminated text
      "ReflSample{Slots=[1,2;}",      // unterminated list
      "ReflSample{Slots=[1>;}",       // stray closer inside a list
      "ReflSample{Weather={a=;};}",   // keyed entry without value
      "ReflSample{Weather={=1;};}",   // keyed entry without key
      "ReflSample{Label=[x];}",       // a list where a name belongs
      "ReflSample",                   // no block at all
      "ReflSample{=;}",
      "ReflSample{Slots=[1,]]]]}",
  };
  for (const char* text : cases) {
    CompiledAttributes record;
    TextInputDataStream in(text);
    const bool compiled = record.Compile(in, nullptr, Sample::GetStaticType());
    EXPECT_TRUE(!compiled || !in.HasErrors()) << text;
    if (!compiled) {
      EXPECT_TRUE(in.HasErrors()) << text;
    }
    Sample sample;
    // Runs even after a failed compile, on whatever the record holds by then. The result is
    // ignored, as the point is that a partly filled record does not crash.
    record.Apply(sample.AttributeBase(), Sample::GetStaticType());
  }
}
