// The value kind of CoCustomSimulation's owning setup list (the `Setups`
// attribute of the component and of SimulationData). Include only in files
// that declare attributes.
//
// Text: a bracketed list of nested objects, each its class name and its
// attribute block; an empty entry (the null value) is dropped when read.
// Compiled: a u32 count in the bytes and one nested block per element,
// whose class must be a Setup or derived; applying replaces the list.
// Failures: counted in the stream; a compiled count beyond the values the
// block holds sizes nothing and fails.
#pragma once

#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "physics/sim/simulation_data.h"

template <>
struct ValueKind<CoCustomSimulation::SetupList> {
  using List = CoCustomSimulation::SetupList;
  using Setup = CoCustomSimulation::Setup;
  using Element = ValueKind<Setup*>;
  static constexpr u32 kKind = 2;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const List& value) {
    stream.WriteToken(kTOKEN_ListOpen);
    for (Setup* setup : value) Element::Write(stream, setup);
    stream.WriteToken(kTOKEN_ListClose);
  }
  static void Read(InputDataStream& stream, List& value) {
    if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
    value.Clear();
    while (!container_kind_detail::Closes(stream, kTOKEN_ListClose)) {
      const size_t before = stream.GetPosition();
      Setup* setup = nullptr;
      Element::Read(stream, setup);
      value.Add(setup);
      if (stream.GetPosition() == before) break;
    }
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return ArrayValueKind<Setup*>::Compile(values, bytes, stream);
  }
  static bool Apply(List& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    value.Clear();
    // Every element is one value: a count beyond them is a forged one.
    value.items.Reserve(count < reader.ValuesLeft() ? count : reader.ValuesLeft());
    for (u32 i = 0; i < count; ++i) {
      Setup* setup = nullptr;
      if (!Element::Apply(setup, reader)) return false;
      value.Add(setup);
    }
    return true;
  }
  static bool Equal(const List&, const List&) { return false; }
};

