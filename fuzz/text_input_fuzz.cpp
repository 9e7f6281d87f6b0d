// libFuzzer target: the text reader over arbitrary bytes.
//
// The input is split into a short script of reader calls and the text the
// reader works on. The text is handed over in an exact-size heap block
// without a terminator, so that the address sanitizer catches any read past
// its end. Every text read as a String is written back through the writer
// and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

namespace {

void CheckRoundTrip(const String& s) {
  TextOutputDataStream out;
  out.WriteString(s);
  TextInputDataStream in(out.GetText(), out.GetLength());
  String back;
  in.ReadString(back);
  // A zero byte inside a quoted text ends it for every C-text consumer.
  const size_t n = std::strlen(s.CStr());
  if (back.Length() != n || std::memcmp(back.CStr(), s.CStr(), n) != 0 || in.HasErrors())
    __builtin_trap();
}

void Step(TextInputDataStream& in, uint8_t op) {
  switch (op % 40) {
    case 0: { s32 v; in.ReadS32(v); break; }
    case 1: { u32 v; in.ReadU32(v); break; }
    case 2: { s64 v; in.ReadS64(v); break; }
    case 3: { u64 v; in.ReadU64(v); break; }
    case 4: { s16 v; in.ReadS16(v); break; }
    case 5: { u16 v; in.ReadU16(v); break; }
    case 6: { s8 v; in.ReadS8(v); break; }
    case 7: { u8 v; in.ReadU8(v); break; }
    case 8: { f32 v; in.ReadF32(v); break; }
    case 9: { f64 v; in.ReadF64(v); break; }
    case 10: { bool v; in.ReadBool(v); break; }
    case 11: { char v; in.ReadChar(v); break; }
    case 12: { String s; in.ReadString(s); CheckRoundTrip(s); break; }
    case 13: { Name n; in.ReadName(n); break; }
    case 14: { WString w; in.ReadWString(w); break; }
    case 15: { char* t = nullptr; in.ReadAllocatedText(&t); MemDelete(t); break; }
    case 16: { char buf[8]; in.ReadTextInto(buf, op & 1 ? 0 : sizeof buf); break; }
    case 17: { String s; in.ReadWord(s); break; }
    case 18: { Name n; in.ReadNameWord(n); break; }
    case 19: { Name n; in.ReadNameReference(n); break; }
    case 20: { String s; in.ReadStringReference(s); break; }
    case 21: in.SkipValue(); break;
    case 22: in.ReadNull(); break;
    case 23: in.BeginTuple(); break;
    case 24: in.EndTuple(); break;
    case 25: in.IsListStart(); break;
    case 26: in.BeginList(); break;
    case 27: in.IsListEnd(); break;
    case 28: in.EndList(); break;
    case 29: in.IsBlockStart(); break;
    case 30: in.BeginBlock(); break;
    case 31: in.IsBlockEnd(); break;
    case 32: in.EndBlock(); break;
    case 33: { char* t = nullptr; in.ReadAllocatedKey(&t); MemDelete(t); break; }
    case 34: { String s; in.ReadStringKey(s); break; }
    case 35: { Name n; in.ReadNameKey(n); break; }
    case 36: in.ExpectToken(op % 11, op & 1); break;
    case 37: in.AtEnd(); break;
    case 38: if ((op & 7) == 0) in.Reset(); break;
    default: in.ReportErrorText(String("fuzz")); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t opCount = (data[0] % 16u) + 1;
  if (size < 1 + opCount) return 0;
  const uint8_t* ops = data + 1;
  const size_t textSize = size - 1 - opCount;
  std::unique_ptr<char[]> text(new char[textSize ? textSize : 1]);
  std::memcpy(text.get(), data + 1 + opCount, textSize);
  TextInputDataStream in(textSize ? text.get() : "", textSize);
  // Bounded: callers loop on their own conditions, the fuzzer cannot.
  const size_t steps = 4 * textSize + 64;
  for (size_t i = 0; i < steps; ++i) Step(in, ops[i % opCount]);
  if (in.GetPosition() > in.GetSize()) __builtin_trap();
  return 0;
}
