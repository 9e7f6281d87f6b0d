// Reflected object text: reading an object this system wrote (20
// attributes of mixed kinds) through its attribute list, against a
// TextInputDataStream reading the same tokens with no attributes behind
// them (the same calls a hand-written reader would make). The ratio is what
// matters: the attribute reader should stay within 2x of the bare reads.
// Writing is reported the same way: WriteObjectText against the plain text
// writer writing the same tokens, both in MB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"

namespace {

enum TextBenchMode : s32 { kTBM_Off = 0, kTBM_On = 1, kTBM_Auto = 2 };

}  // namespace

KW_TYPE_NAME(TextBenchMode, "TextBenchMode");

namespace {

// Registers the three names on the first call and returns the stored key afterwards. Sample()
// calls it before building its object, so the names are known by the time the Mode attribute is
// written or read.
EnumTypeKey TextBenchModeEnum() {
  static const EnumTypeKey key = [] {
    const EnumTypeKey k = TypeIdentityOf<TextBenchMode>();
    EnumRegistry::Register(k, "kTBM_Off", kTBM_Off);
    EnumRegistry::Register(k, "kTBM_On", kTBM_On);
    EnumRegistry::Register(k, "kTBM_Auto", kTBM_Auto);
    return k;
  }();
  return key;
}

class TextBenchObject : public RTTIObject {
public:
  static constexpr const char* kTypeName = "TextBenchObject";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TextBenchObject>(&RTTIObject::GetStaticType,
                                             &ClassFactory<TextBenchObject>,
                                             &TextBenchObject::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes();
  // Setting Type here means that objects built directly, such as the stack targets of the read
  // benchmarks, carry their reflected type without going through the class factory.
  TextBenchObject() { Type = GetStaticType(); }

  f32 f[6] = {1.5f, -2.25f, 3.0f, 0.125f, 1000.0f, -7.5f};
  s32 i[4] = {12, -40, 7, 100000};
  bool b[2] = {true, false};
  Name n[3];
  String s[2];
  Array<u32> list;
  TextBenchMode mode = kTBM_Auto;
  // Above the s32 maximum of 2147483647, so this value survives only through the unsigned read and
  // write calls.
  u32 mask = 4000000000u;
};

template <class T>
void AddBenchMember(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

Array<Attribute*>* TextBenchObject::GetAttributes() {
  // The names registered here also steer the two bare benchmarks, which choose a call by the first
  // letters and take the array index from the digit. A renamed, added or retyped member must be
  // matched in both of their branch chains.
  return ClassAttributeList<TextBenchObject, RTTIObject>([](Array<Attribute*>& list) {
    static const char* const kNames[] = {"F0", "F1", "F2", "F3", "F4", "F5", "I0", "I1", "I2",
                                         "I3", "B0", "B1", "N0", "N1", "N2", "S0", "S1"};
    const s32 f0 = KW_ATTRIBUTE_OFFSET(TextBenchObject, f);
    const s32 i0 = KW_ATTRIBUTE_OFFSET(TextBenchObject, i);
    const s32 b0 = KW_ATTRIBUTE_OFFSET(TextBenchObject, b);
    const s32 n0 = KW_ATTRIBUTE_OFFSET(TextBenchObject, n);
    const s32 s0 = KW_ATTRIBUTE_OFFSET(TextBenchObject, s);
    // The array elements are registered as separate attributes by stepping the offset by the
    // element size. For I2, k is 2: the offset is i0 + 8 and the name is kNames[6 + 2]. The
    // constants 6, 10, 12 and 15 are where the letter groups start in kNames, so they shift if a
    // group grows.
    for (s32 k = 0; k < 6; ++k) AddBenchMember<f32>(list, f0 + 4 * k, kNames[k]);
    for (s32 k = 0; k < 4; ++k) AddBenchMember<s32>(list, i0 + 4 * k, kNames[6 + k]);
    for (s32 k = 0; k < 2; ++k) AddBenchMember<bool>(list, b0 + k, kNames[10 + k]);
    for (s32 k = 0; k < 3; ++k) AddBenchMember<Name>(list, n0 + s32(sizeof(Name)) * k, kNames[12 + k]);
    for (s32 k = 0; k < 2; ++k) AddBenchMember<String>(list, s0 + s32(sizeof(String)) * k, kNames[15 + k]);
    AddBenchMember<Array<u32>>(list, KW_ATTRIBUTE_OFFSET(TextBenchObject, list), "List");
    AddBenchMember<TextBenchMode>(list, KW_ATTRIBUTE_OFFSET(TextBenchObject, mode), "Mode");
    AddBenchMember<u32>(list, KW_ATTRIBUTE_OFFSET(TextBenchObject, mask), "Mask");
  });
}

// Built on first use and kept for the rest of the process; the benchmarks share this one object as
// their source and must leave its values unchanged.
TextBenchObject& Sample() {
  static TextBenchObject* object = [] {
    TextBenchModeEnum();
    auto* made = new TextBenchObject;
    made->n[0] = Name::Intern("Door", kNAME_Copy);
    made->n[1] = Name::Intern("Lantern", kNAME_Copy);
    made->n[2] = Name::Intern("Gate", kNAME_Copy);
    made->s[0].SetText("a quoted text");
    made->s[1].SetText("plainword");
    for (u32 k = 0; k < 5; ++k) made->list.PushBack(k * 11);
    return made;
  }();
  return *object;
}

// The text is produced once by WriteObjectText and copied out, because the stream dies with the
// lambda. Both readers parse these same bytes, and its size is the byte count behind all four MB/s
// figures.
const std::string& WrittenSample() {
  static const std::string text = [] {
    TextOutputDataStream out;
    WriteObjectText(out, &Sample());
    return std::string(out.GetText(), out.GetLength());
  }();
  return text;
}

void BM_ReadObjectText(benchmark::State& state) {
  const std::string& text = WrittenSample();
  TextBenchObject target;
  for (auto _ : state) {
    TextInputDataStream in(text.c_str(), text.size());
    // The pointer is set again on each pass, so every read is handed the same existing target,
    // whose values from the pass before are read over.
    RTTIObject* object = &target;
    ReadObjectText(in, object);
    benchmark::DoNotOptimize(target.f[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadObjectText);

// The same tokens in the order the writer put them, read by name.
void BM_ReadSameTokensBare(benchmark::State& state) {
  const std::string& text = WrittenSample();
  const Array<Attribute*>& list = *TextBenchObject::GetAttributes();
  TextBenchObject target;
  for (auto _ : state) {
    TextInputDataStream in(text.c_str(), text.size());
    InlineString<64> word;
    // Consumes the type name that stands before the block; BeginBlock then takes up the body.
    in.ReadWord(word);
    in.BeginBlock();
    for (const Attribute* attribute : list) {
      // The key is consumed but not compared with the attribute. The list alone decides which read
      // follows, so the text must hold its members in list order.
      in.ReadStringKey(word);
      const char c = attribute->Name.Text()[0];
      const char d = attribute->Name.Text()[1];
      // Turns the digit into an index: F3 gives '3' - '0' = 3. For List, Mode and Mask the second
      // character is a letter, so k is meaningless there and those branches leave it alone.
      const u32 k = static_cast<u32>(d - '0');
      if (c == 'F') {
        in.ReadF32(target.f[k]);
      } else if (c == 'I') {
        in.ReadS32(target.i[k]);
      } else if (c == 'B') {
        in.ReadBool(target.b[k]);
      } else if (c == 'N') {
        in.ReadName(target.n[k]);
      } else if (c == 'S') {
        in.ReadString(target.s[k]);
      } else if (c == 'L') {
        in.BeginList();
        // The target is reused, so without this reset the list would grow by five values on each
        // pass.
        target.list.SetCount(0);
        while (!in.ExpectToken(kTOKEN_ListClose, true)) in.ReadU32(*target.list.PushBackSlot());
      } else if (d == 'o') {
        // Mode and Mask share their first letter, so the second one tells them apart; what is left
        // after this branch is Mask.
        target.mode = static_cast<TextBenchMode>(EnumRegistry::ReadValue(in, TextBenchModeEnum()));
      } else {
        in.ReadU32(target.mask);
      }
    }
    in.EndBlock();
    benchmark::DoNotOptimize(target.f[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSameTokensBare);

void BM_WriteObjectText(benchmark::State& state) {
  TextOutputDataStream out;
  for (auto _ : state) {
    out.Reset();
    WriteObjectText(out, &Sample());
    benchmark::DoNotOptimize(out.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WrittenSample().size()));
}
BENCHMARK(BM_WriteObjectText);

// The plain writer writing the same tokens.
void BM_WriteSameTokensBare(benchmark::State& state) {
  const TextBenchObject& sample = Sample();
  const Array<Attribute*>& list = *TextBenchObject::GetAttributes();
  // The table is looked up once, outside the timed loop. The argument registers the names first,
  // so the table exists when it is searched.
  const EnumRegistry::ValueTable* modes = EnumRegistry::FindValueTable(TextBenchModeEnum());
  TextOutputDataStream out;
  for (auto _ : state) {
    out.Reset();
    // Writes the type name along with the block opening, the counterpart of the ReadWord and
    // BeginBlock pair in the bare reader.
    out.BeginBlock("TextBenchObject");
    for (const Attribute* attribute : list) {
      out.WriteName(attribute->Name);
      out.WriteToken(kTOKEN_Equals);
      const char c = attribute->Name.Text()[0];
      const char d = attribute->Name.Text()[1];
      const u32 k = static_cast<u32>(d - '0');
      if (c == 'F') {
        out.WriteF32(sample.f[k]);
      } else if (c == 'I') {
        out.WriteS32(sample.i[k]);
      } else if (c == 'B') {
        out.WriteBool(sample.b[k]);
      } else if (c == 'N') {
        out.WriteName(sample.n[k]);
      } else if (c == 'S') {
        out.WriteString(sample.s[k]);
      } else if (c == 'L') {
        out.WriteToken(kTOKEN_ListOpen);
        for (u32 value : sample.list) out.WriteU32(value);
        out.WriteToken(kTOKEN_ListClose);
      } else if (d == 'o') {
        // The result of Find is dereferenced unchecked, which relies on the sample's mode,
        // kTBM_Auto, being one of the registered values.
        out.WriteText(*modes->Find(sample.mode));
      } else {
        out.WriteU32(sample.mask);
      }
    }
    out.EndBlock();
    benchmark::DoNotOptimize(out.GetLength());
  }
  // The bytes are counted from the reflected writer's text and not from this stream, so the two
  // MB/s figures compare directly as long as both writers emit the same tokens.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WrittenSample().size()));
}
BENCHMARK(BM_WriteSameTokensBare);

}  // namespace
