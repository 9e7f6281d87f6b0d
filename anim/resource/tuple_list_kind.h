// TupleListKind: the value kind of the animation resources' lists of
// tuples (stance animation lists, attachment points). Reading says plainly
// that a list was expected ("expected token '[', got something else", as
// the compile of every list does) and keeps the elements read before a
// malformed one; writing, compiling and applying are the generic list's.
// A list type takes it with
//     template <> struct ValueKind<Array<T>> : TupleListKind<T> {};
// in the one file that names the list's attribute.
#pragma once

#include "object/reflection/container_kinds.h"
#include "object/reflection/value_kind.h"

template <class Tup>
struct TupleListKind : ArrayValueKind<Tup> {
  using E = ValueKind<Tup>;

  static void Read(InputDataStream& stream, Array<Tup>& value) {
    if (!stream.IsListStart()) {
      ReportAttributeError(stream, "expected token '[', got something else");
      stream.SkipValue();
      return;
    }
    stream.ExpectToken(kTOKEN_ListOpen);
    value.SetCount(0);
    while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
      if (stream.AtEnd()) {
        stream.ExpectToken(kTOKEN_ListClose);  // counts the unclosed list
        break;
      }
      const size_t before = stream.GetPosition();
      Tup element{};
      E::Read(stream, element);
      value.PushBack(element);
      if (stream.GetPosition() == before) break;
    }
    value.SetCapacity(value.Count());
  }
};
