// Applying a compiled attribute block against reading the same values from
// its text through each descriptor's ReadMember: 20 attributes of mixed
// scalars, Names and Strings. The ratio of the two (apply should be well
// over 10x faster) is the number that matters. The apply loop also reports
// the engine heap blocks made per apply ("blocks/apply", from the memory-tag
// statistics over all tags): applying again onto the same object should
// allocate nothing.
#include <benchmark/benchmark.h>

#include "bench/core/live_blocks.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/typed_attribute.h"

namespace {

// The object both benchmarks fill. Its 20 attributes (6 floats, 4 signed and 2 unsigned integers,
// 2 bools, 3 Names, 3 Strings) are described by Table, and both paths write through that one list,
// so they set the same members.
class ApplyBenchTarget : public RTTIObject {
public:
  static constexpr const char* kTypeName = "ApplyBenchTarget";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ApplyBenchTarget>(&RTTIObject::GetStaticType,
                                              &ClassFactory<ApplyBenchTarget>,
                                              &ApplyBenchTarget::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<ApplyBenchTarget, RTTIObject>(&Table);
  }
  ApplyBenchTarget() { Type = GetStaticType(); }

  f32 f[6] = {};
  s32 i[4] = {};
  u32 u[2] = {};
  bool b[2] = {};
  Name n[3];
  String s[3];

private:
  static void Table(Array<Attribute*>& list);
};

// Describes one member by its byte offset from the object; T has to match the member's real type,
// since nothing here checks it.
template <class T>
void Add(Array<Attribute*>& list, s32 offset, const char* name) {
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

void ApplyBenchTarget::Table(Array<Attribute*>& list) {
  static const char* const kFloats[] = {"F0", "F1", "F2", "F3", "F4", "F5"};
  static const char* const kInts[] = {"I0", "I1", "I2", "I3"};
  static const char* const kUInts[] = {"U0", "U1"};
  static const char* const kBools[] = {"B0", "B1"};
  static const char* const kNames[] = {"N0", "N1", "N2"};
  static const char* const kStrings[] = {"S0", "S1", "S2"};
  const s32 f0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, f);
  const s32 i0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, i);
  const s32 u0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, u);
  const s32 b0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, b);
  const s32 n0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, n);
  const s32 s0 = KW_ATTRIBUTE_OFFSET(ApplyBenchTarget, s);
  // Array elements are addressed by stride, 4 bytes for these types: F2 lies at f0 + 8. Bools step
  // by 1, Names and Strings by their own size. The counts have to match both the member arrays and
  // the name tables.
  for (s32 k = 0; k < 6; ++k) Add<f32>(list, f0 + k * 4, kFloats[k]);
  for (s32 k = 0; k < 4; ++k) Add<s32>(list, i0 + k * 4, kInts[k]);
  for (s32 k = 0; k < 2; ++k) Add<u32>(list, u0 + k * 4, kUInts[k]);
  for (s32 k = 0; k < 2; ++k) Add<bool>(list, b0 + k, kBools[k]);
  for (s32 k = 0; k < 3; ++k) Add<Name>(list, n0 + k * s32(sizeof(Name)), kNames[k]);
  for (s32 k = 0; k < 3; ++k) Add<String>(list, s0 + k * s32(sizeof(String)), kStrings[k]);
}

// The keys have to match the names in Table; the text loop passes over an unknown key, which would
// then cost a skip instead of a read. U0 exceeds the largest s32 (2147483647), so it needs an
// unsigned member. The strings cover both quoted and bare forms.
const char kBlock[] =
    "ApplyBenchTarget{F0=1.5;F1=-2.25;F2=3;F3=0.125;F4=1e3;F5=-7.5;I0=12;I1=-40;I2=7;I3=100000;"
    "U0=4000000000;U1=17;B0=1;B1=0;N0=Door;N1=Lantern;N2=Gate;S0=\"a quoted text\";"
    "S1=plainword;S2=\"another, longer text with spaces\";}";

void BM_ApplyCompiled(benchmark::State& state) {
  CompiledAttributes record;
  TextInputDataStream in(kBlock);
  // Compiled once, outside the timed loop, so the text parsing is not part of the apply time.
  if (!record.Compile(in, nullptr, ApplyBenchTarget::GetStaticType())) {
    state.SkipWithError("compile failed");
    return;
  }
  ApplyBenchTarget target;
  record.Apply(target.AttributeBase(), ApplyBenchTarget::GetStaticType());  // sizes the strings
  // Counted after the first apply, so the blocks that one makes stay out of the figure.
  const s64 before = LiveMemoryBlocks();
  for (auto _ : state) {
    record.Apply(target.AttributeBase(), ApplyBenchTarget::GetStaticType());
    benchmark::DoNotOptimize(target.f[0]);
  }
  // Growth in live blocks spread over the iterations: 500 more after 1,000 applies gives 0.5, and
  // 0 means the count ended where it began.
  state.counters["blocks/apply"] =
      static_cast<double>(LiveMemoryBlocks() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyCompiled);

// Does the whole job from text on each pass: skip past the type name, open the block, then look
// each key up and let its descriptor parse the value. The target outlives the loop, so values land
// on an already filled object, as in the apply benchmark.
void BM_ReadMemberFromText(benchmark::State& state) {
  const Array<Attribute*>& list = *ApplyBenchTarget::GetAttributes();
  ApplyBenchTarget target;
  for (auto _ : state) {
    // The stream is rebuilt because reading uses it up. The length leaves out the literal's
    // terminating zero.
    TextInputDataStream in(kBlock, sizeof kBlock - 1);
    String typeName;
    in.ReadWord(typeName);
    in.BeginBlock();
    // AtEnd also ends the loop if the text stops before its closing brace.
    while (!in.AtEnd() && !in.IsBlockEnd()) {
      Name key;
      in.ReadNameKey(key);
      // A key without a descriptor still has its value skipped, or the next ReadNameKey would
      // start on that value.
      Attribute* attribute = FindAttribute(key, list);
      if (attribute != nullptr)
        attribute->ReadMember(target.AttributeBase(), in);
      else
        in.SkipValue();
    }
    in.EndBlock();
    benchmark::DoNotOptimize(target.f[0]);
  }
}
BENCHMARK(BM_ReadMemberFromText);

}  // namespace
