/*
 * Takes values of the reflected kinds through their text form, through Any and through the
 * compiled form, and compares members with defaults. One table of cases drives the first three
 * tests: each value is read from text into a Sample or an Any, and written back to be compared
 * with the expected text. Later tests cover what the table cannot show, such as stored lengths,
 * name references, narrowing, exact bits and the rules of equality. The descriptors come from
 * Sample's shared class list, so tests that need a default make descriptors of their own.
 */
#include "object/reflection/value_kind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"
#include "tests/object/reflection/reflection_fixtures.h"

using namespace refltest;

namespace {

// Returns null for a name the class does not have, so a misspelt name in the table shows up as a
// null descriptor.
Attribute* SampleAttribute(const char* name) { return Find(*Sample::GetAttributes(), name); }

std::string WrittenValue(const Attribute* attribute, const void* base) {
  TextOutputDataStream out;
  attribute->WriteValue(base, out);
  return out.GetText();
}

std::string WrittenAny(const Attribute* attribute, const Any& value) {
  TextOutputDataStream out;
  attribute->WriteAny(value, out);
  return out.GetText();
}

struct ScalarCase {
  const char* attribute;
  const char* text;
  const char* written;  // what the writer gives back
  // Texts take a 4-byte length and their characters without the quotes, so "hello world" gives 4 +
  // 11 = 15. Names take no bytes, because they go to the record's value list.
  u32 bytes;            // compiled size
};

// Every scalar, Name, String and C text through text, Any and compiled form.
const ScalarCase kScalarCases[] = {
    {"Flag", "true", "1", 1},
    {"Tiny", "-5", "-5", 1},
    {"Byte", "200", "200", 1},
    {"Short", "-300", "-300", 2},
    {"UShort", "65535", "65535", 2},
    {"Count", "-7", "-7", 4},
    {"Mask", "4000000000", "4000000000", 4},
    {"Wide", "18446744073709551615", "18446744073709551615", 8},
    {"Speed", "1.25", "1.25", 4},
    {"Label", "Door", "Door", 0},
    {"Title", "\"hello world\"", "\"hello world\"", 4 + 11},
    {"Note", "abc", "abc", 4 + 3},
    {"Scale", "0.5", "0.5", 4},
    {"Owner", "Keeper", "Keeper", 0},
};

}  // namespace

TEST(ValueKind, EveryScalarNameAndTextReadsAndWritesItsTextForm) {
  StreamReports reports;
  for (const ScalarCase& c : kScalarCases) {
    Attribute* attribute = SampleAttribute(c.attribute);
    ASSERT_NE(attribute, nullptr) << c.attribute;
    // A new sample for each case, so that no value read earlier can make a later case pass.
    Sample sample;
    TextInputDataStream in(c.text);
    attribute->ReadMember(sample.AttributeBase(), in);
    EXPECT_FALSE(in.HasErrors()) << c.attribute;
    EXPECT_EQ(WrittenValue(attribute, sample.AttributeBase()), c.written) << c.attribute;
  }
  EXPECT_EQ(reports.Errors() + reports.Warnings(), 0);
}

TEST(ValueKind, EveryKindRoundTripsThroughAny) {
  for (const ScalarCase& c : kScalarCases) {
    Attribute* attribute = SampleAttribute(c.attribute);
    Any read;
    TextInputDataStream in(c.text);
    // Reads into an Any without an object. The value must carry exactly the descriptor's type, and
    // the Any must hold the only reference to it.
    attribute->ReadValue(read, in);
    ASSERT_FALSE(read.IsEmpty()) << c.attribute;
    EXPECT_EQ(read.GetTypeInfo(), attribute->GetTypeInfo()) << c.attribute;
    EXPECT_EQ(read.GetHolder()->RefCount.load(), 1) << c.attribute;
    EXPECT_EQ(WrittenAny(attribute, read), c.written) << c.attribute;

    Sample sample;
    ASSERT_TRUE(attribute->FromAny(sample.AttributeBase(), read)) << c.attribute;
    EXPECT_EQ(WrittenValue(attribute, sample.AttributeBase()), c.written) << c.attribute;
    Any back;
    // Filled from the member again, so the value has made the whole way from text to Any to member
    // and back to Any.
    attribute->ToAny(back, sample.AttributeBase());
    EXPECT_EQ(WrittenAny(attribute, back), c.written) << c.attribute;
  }
  // FromAny takes the exact type only.
  Sample sample;
  // The value 3 would fit the unsigned member, but it is held as s32 and no conversion takes
  // place. The refused calls leave the member at 0.
  EXPECT_FALSE(SampleAttribute("Mask")->FromAny(sample.AttributeBase(), Any::From<s32>(3)));
  EXPECT_FALSE(SampleAttribute("Mask")->FromAny(sample.AttributeBase(), Any()));
  EXPECT_EQ(sample.mask, 0u);
}

TEST(ValueKind, CompiledFormsHaveTheirSizesAndApplyAsTheTextReads) {
  for (const ScalarCase& c : kScalarCases) {
    // For the first case this gives "ReflSample{Flag=true;}".
    const std::string text = std::string("ReflSample{") + c.attribute + "=" + c.text + ";}";
    TextInputDataStream in(text.c_str());
    CompiledAttributes record;
    ASSERT_TRUE(record.Compile(in, nullptr, Sample::GetStaticType())) << text;
    EXPECT_EQ(record.Bytes.Count(), c.bytes) << c.attribute;
    const bool nameLike = (SampleAttribute(c.attribute)->Flags & kATTR_NameLike) != 0;
    EXPECT_EQ(record.Values.Count(), nameLike ? 1u : 0u) << c.attribute;
    Sample sample;
    ASSERT_TRUE(record.Apply(sample.AttributeBase(), Sample::GetStaticType())) << c.attribute;
    EXPECT_EQ(WrittenValue(SampleAttribute(c.attribute), sample.AttributeBase()), c.written)
        << c.attribute;
  }
}

TEST(ValueKind, StringsCompileToTheirLengthAndCharacters) {
  struct Case {
    const char* text;
    u32 length;
  };
  // The second case is a pair of quotes, which stands for an empty text: 4 bytes of length and no
  // characters.
  for (const Case& c : {Case{"hello", 5}, Case{"\"\"", 0}}) {
    const std::string text = std::string("ReflSample{Title=") + c.text + ";}";
    TextInputDataStream in(text.c_str());
    CompiledAttributes record;
    ASSERT_TRUE(record.Compile(in, nullptr, Sample::GetStaticType()));
    ASSERT_EQ(record.Bytes.Count(), 4 + c.length);
    // Starts at a value neither case uses, so that a stored length of 0 is known to have been
    // copied from the record.
    u32 length = 99;
    std::memcpy(&length, record.Bytes.Data(), 4);
    EXPECT_EQ(length, c.length);

    Sample sample;
    // The member starts out longer than either case, so characters left over from the old text
    // would show.
    sample.title.SetText("a much longer text than any of these");
    ASSERT_TRUE(record.Apply(sample.AttributeBase(), nullptr));
    EXPECT_EQ(sample.title.Length(), c.length);
    // The table holds the quotes of the empty case, so that case is compared with "" instead of
    // its source text.
    EXPECT_EQ(std::string(sample.title.CStr()), c.length ? c.text : "");
  }
}

TEST(ValueKind, NamesGoToTheValueListAndHoldOneReferenceThere) {
  Name door = N("ReflCompiledDoorName");
  // The count is compared with this starting value, so references held elsewhere do not matter.
  const s32 before = door.RefCount();
  TextInputDataStream in("ReflSample{Label=ReflCompiledDoorName;}");
  // On the heap, so that the record can be deleted before the last check, which shows that it
  // gives its reference back.
  auto* record = new CompiledAttributes;
  ASSERT_TRUE(record->Compile(in, nullptr, Sample::GetStaticType()));
  EXPECT_EQ(record->Bytes.Count(), 0u);
  ASSERT_EQ(record->Values.Count(), 1u);
  EXPECT_EQ(door.RefCount(), before + 1);
  {
    Sample sample;
    ASSERT_TRUE(record->Apply(sample.AttributeBase(), nullptr));
    EXPECT_EQ(sample.label, door);
    // One reference from the record and one from the sample's label. The second goes when the
    // sample leaves this block.
    EXPECT_EQ(door.RefCount(), before + 2);
  }
  delete record;
  EXPECT_EQ(door.RefCount(), before);
}

TEST(ValueKind, NarrowIntegersKeepTheLowBitsAndTheStreamWarns) {
  StreamReports reports;
  Sample sample;
  TextInputDataStream in("70000");
  SampleAttribute("UShort")->ReadMember(sample.AttributeBase(), in);
  // 70000 - 65536 = 4464, the low 16 bits. The loss is reported as a warning and the stream has no
  // error.
  EXPECT_EQ(sample.ushortValue, 4464);
  EXPECT_TRUE(reports.Has("Precision lost in uint16 conversion"));
  EXPECT_FALSE(in.HasErrors());

  TextInputDataStream compiled("ReflSample{UShort=70000;}");
  CompiledAttributes record;
  ASSERT_TRUE(record.Compile(compiled, nullptr, Sample::GetStaticType()));
  u16 stored = 0;
  std::memcpy(&stored, record.Bytes.Data(), 2);
  // The narrowing already happens while compiling, so the record holds the 2-byte result and not
  // the number from the text.
  EXPECT_EQ(stored, 4464);
}

TEST(ValueKind, ScalarsAreCopiedBitForBit) {
  // Values that a detour would spoil: the sign of -0 is lost in an integer, 2^63 + 1 has too many
  // digits for a double, and -128 is the lowest s8.
  TextInputDataStream in("ReflSample{Speed=-0;Wide=9223372036854775809;Tiny=-128;}");
  CompiledAttributes record;
  ASSERT_TRUE(record.Compile(in, nullptr, Sample::GetStaticType()));
  Sample sample;
  ASSERT_TRUE(record.Apply(sample.AttributeBase(), nullptr));
  // The sign bit is tested because -0 and 0 compare as equal.
  EXPECT_TRUE(std::signbit(sample.speed));
  EXPECT_EQ(sample.wide, 9223372036854775809ull);
  EXPECT_EQ(sample.tiny, -128);
}

TEST(ValueKind, IsDefaultComparesFloatsAsFloatsNamesByIdentityAndTextsByBytes) {
  Sample sample;
  void* base = sample.AttributeBase();
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // Descriptors of the test's own for the same members. Setting Default on those in the class list
  // would change them for the other tests too.
  auto* probe = new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(Sample, speed), "SpeedProbe");
  auto* label = new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(Sample, label), "LabelProbe");
  auto* title = new (kMEMTAG_Attribute) ReferenceAttribute<String>(KW_ATTRIBUTE_OFFSET(Sample, title), "TitleProbe");
  EXPECT_FALSE(probe->IsDefault(base));  // no default at all
  struct Case {
    f32 held;
    f32 member;
    bool expected;
  };
  // The zeros differ in their bits but are equal as floats. 1.0000001f is the next float after 1,
  // so there is no tolerance, and a NaN differs even from itself.
  for (const Case& c : {Case{0.0f, -0.0f, true}, Case{1.0f, 1.0f, true}, Case{1.0f, 1.0000001f, false},
                        Case{nan, nan, false}}) {
    probe->Default = Any::FromFloat(c.held, kMEMTAG_Object);
    sample.speed = c.member;
    EXPECT_EQ(probe->IsDefault(base), c.expected) << c.held << " vs " << c.member;
  }
  probe->Default = Any::From<s32>(0);  // another type never matches
  sample.speed = 0.0f;
  EXPECT_FALSE(probe->IsDefault(base));

  label->Default = Any::FromName(N("Gate"));
  sample.label = N("Gate");
  EXPECT_TRUE(label->IsDefault(base));
  sample.label = N("Gatf");
  EXPECT_FALSE(label->IsDefault(base));

  title->Default = Any::FromString(String("abc"));
  sample.title.SetText("abc");
  EXPECT_TRUE(title->IsDefault(base));
  // The default is a prefix of this text, so comparing only its three bytes would wrongly match.
  sample.title.SetText("abcd");
  EXPECT_FALSE(title->IsDefault(base));

  // C texts are never defaults.
  EXPECT_FALSE(SampleAttribute("Note")->IsDefault(base));
}
