// Throughput of the engine text format: the reader over a representative
// text (a few hundred blocks of mixed values, as prototypes and saves hold
// them) and the writer producing the same text.
//
// Baselines in the same run: the reader is compared with a plain scan that
// only classifies each byte (the floor any tokeniser pays) and with
// SkipValue over the same blocks; the writer's pretty layout with its plain
// one. The ratios are what matter; MB/s is reported for each.
#include <benchmark/benchmark.h>

#include <string>

#include "core/text/name.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

namespace {

constexpr int kBlocks = 400;

void WriteBlock(TextOutputDataStream& out, int i) {
  out.BeginBlock("CoDoor");
  out.WriteText("Id");
  out.WriteToken(kTOKEN_Equals);
  out.WriteS32(i * 7919);
  out.WriteText("Open");
  out.WriteToken(kTOKEN_Equals);
  out.WriteBool(i & 1);
  out.WriteText("Speed");
  out.WriteToken(kTOKEN_Equals);
  out.WriteF32(1.25f + static_cast<f32>(i) * 0.001f);
  out.WriteText("Label");
  out.WriteToken(kTOKEN_Equals);
  out.WriteText(i % 3 ? "DoorLabel" : "Front door, \"north\"");
  out.WriteText("Mesh");
  out.WriteToken(kTOKEN_Equals);
  out.WriteReference("Props/Doors/WoodenDoor01");
  out.WriteText("Keys");
  out.WriteToken(kTOKEN_Equals);
  out.WriteToken(kTOKEN_ListOpen);
  for (int k = 0; k < 6; ++k) out.WriteU32(static_cast<u32>(i + k));
  out.WriteToken(kTOKEN_ListClose);
  out.WriteText("Hinge");
  out.WriteToken(kTOKEN_Equals);
  out.BeginBlock("Hinge");
  out.WriteText("Axis");
  out.WriteToken(kTOKEN_Equals);
  out.WriteToken(kTOKEN_TupleOpen);
  out.WriteF32(0.0f);
  out.WriteF32(1.0f);
  out.WriteToken(kTOKEN_TupleClose);
  out.WriteText("Angle");
  out.WriteToken(kTOKEN_Equals);
  out.WriteF64(90.5 + i);
  out.EndBlock();
  out.EndBlock();
}

void WriteAll(TextOutputDataStream& out) {
  out.WriteToken(kTOKEN_ListOpen);
  for (int i = 0; i < kBlocks; ++i) WriteBlock(out, i);
  out.WriteToken(kTOKEN_ListClose);
}

const std::string& SampleText() {
  static const std::string text = [] {
    TextOutputDataStream out;
    out.Pretty = true;
    WriteAll(out);
    return std::string(out.GetText(), out.GetLength());
  }();
  return text;
}

// Reads one block back with the typed readers, as an object reader does.
void ReadBlock(TextInputDataStream& in, benchmark::State&) {
  Name cls;
  in.ReadNameWord(cls);
  in.BeginBlock();
  Name key;
  s32 id;
  bool open;
  f32 speed, ax, ay;
  f64 angle;
  u32 k;
  String label, mesh;
  in.ReadNameKey(key);
  in.ReadS32(id);
  in.ReadNameKey(key);
  in.ReadBool(open);
  in.ReadNameKey(key);
  in.ReadF32(speed);
  in.ReadNameKey(key);
  in.ReadString(label);
  in.ReadNameKey(key);
  in.ReadStringReference(mesh);
  in.ReadNameKey(key);
  in.BeginList();
  while (!in.IsListEnd()) in.ReadU32(k);
  in.EndList();
  in.ReadNameKey(key);
  in.BeginBlock();
  in.ReadNameKey(key);
  in.BeginTuple();
  in.ReadF32(ax);
  in.ReadF32(ay);
  in.EndTuple();
  in.ReadNameKey(key);
  in.ReadF64(angle);
  in.EndBlock();
  in.EndBlock();
  benchmark::DoNotOptimize(id + k + speed + ax + ay + angle + open);
}

void BM_ReaderTyped(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    TextInputDataStream in(text.data(), text.size());
    in.BeginList();
    while (!in.IsListEnd()) ReadBlock(in, state);
    in.EndList();
    if (in.HasErrors()) state.SkipWithError("reader reported errors");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderTyped);

void BM_ReaderSkipValue(benchmark::State& state) {
  const std::string& text = SampleText();
  for (auto _ : state) {
    TextInputDataStream in(text.data(), text.size());
    in.BeginList();
    while (!in.IsListEnd()) in.SkipValue();
    in.EndList();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderSkipValue);

// The floor: one table lookup per byte, counting structure characters.
void BM_BaselineByteScan(benchmark::State& state) {
  const std::string& text = SampleText();
  bool special[256] = {};
  for (unsigned char c : std::string(" \t\n\r=;,{}[]<>@\"")) special[c] = true;
  for (auto _ : state) {
    u32 n = 0;
    for (unsigned char c : text) n += special[c];
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineByteScan);

// Argument 0: the plain layout; 1: the pretty one.
void BM_Writer(benchmark::State& state) {
  TextOutputDataStream out;
  out.Pretty = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    out.Reset();
    WriteAll(out);
    bytes += out.GetLength();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Writer)->ArgName("pretty")->Arg(0)->Arg(1);

}  // namespace
