// Value kinds of containers: Array<T> lists, SortedArray<K,V> and
// HashTable<K,V> maps, and Tuples, over any element, key and value kind
// (containers nest freely).
//
// Text: lists "[x,y]"; maps "{k=v;...}" (sorted tables in key order, hash
// tables in slot order); tuples "<x,y>", read also without the brackets
// where the enclosing structure separates by ",". Compiled: a u32 count
// and the elements' compiled forms (counted parts go to the value list);
// tuples as their members. A container is never a default.
//
// Include only in files that declare attributes.
//
// Failures: the stream counts errors; a list, table or tuple not closed
// before the end of the text keeps what was read; applying compiled data
// stops with false when the record holds less than the count promises.
#pragma once

#include <cstdlib>
#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/containers/sorted_array.h"
#include "core/containers/tuple.h"
#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/reflection/value_kind.h"

namespace type_identity_detail {
KW_NAME_PART(SortedArrayOpen, "SortedArray<");
KW_NAME_PART(HashTableOpen, "HashTable<");
KW_NAME_PART(TupleOpen, "Tuple<");
KW_NAME_PART(NameComma, ",");
}  // namespace type_identity_detail

template <class K, class V, class L, class A>
struct TypeNameOf<SortedArray<K, V, L, A>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::SortedArrayOpen, TypeNameOf<K>,
                                       type_identity_detail::NameComma, TypeNameOf<V>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};
template <class K, class V, class H, class E>
struct TypeNameOf<HashTable<K, V, H, E>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::HashTableOpen, TypeNameOf<K>,
                                       type_identity_detail::NameComma, TypeNameOf<V>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};
template <class A, class B>
struct TypeNameOf<Tuple<A, B>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::TupleOpen, TypeNameOf<A>,
                                       type_identity_detail::NameComma, TypeNameOf<B>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};
template <class A, class B, class C>
struct TypeNameOf<Tuple<A, B, C>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::TupleOpen, TypeNameOf<A>,
                                       type_identity_detail::NameComma, TypeNameOf<B>,
                                       type_identity_detail::NameComma, TypeNameOf<C>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};
template <class A, class B, class C, class D>
struct TypeNameOf<Tuple<A, B, C, D>> {
  static constexpr const char* value =
      type_identity_detail::JoinedName<type_identity_detail::TupleOpen, TypeNameOf<A>,
                                       type_identity_detail::NameComma, TypeNameOf<B>,
                                       type_identity_detail::NameComma, TypeNameOf<C>,
                                       type_identity_detail::NameComma, TypeNameOf<D>,
                                       type_identity_detail::TemplateClose>::value.bytes;
};

namespace container_kind_detail {

// Whether the stream stands at the closer of a structure (consuming it).
// At the end of the text the stream counts the error and the structure
// ends with what was read.
inline bool Closes(InputDataStream& stream, u32 closer) {
  if (stream.ExpectToken(closer, true)) return true;
  return stream.AtEnd();
}

// "{" with an optional name before it; false when it is not there (the
// error is counted when the stream had none before).
inline bool OpenBlock(InputDataStream& stream) {
  const bool hadErrors = stream.HasErrors();
  stream.BeginBlock();
  return hadErrors || !stream.HasErrors();
}

// Keys of maps: read with the "=" after them.
template <class K>
struct MapKey {
  static void Read(InputDataStream& stream, K& key) {
    ValueKind<K>::Read(stream, key);
    stream.ExpectToken(kTOKEN_Equals);
  }
};
template <>
struct MapKey<Name> {
  static void Read(InputDataStream& stream, Name& key) { stream.ReadNameKey(key); }
};
template <>
struct MapKey<String> {
  static void Read(InputDataStream& stream, String& key) { stream.ReadStringKey(key); }
};

// Coordinate keys: "<a,b>" or "a,b", then the "=". Without the brackets the
// two numbers are read as words, because inside a block a number would
// expect the block's ";" after it.
inline void ReadPairKey(InputDataStream& stream, Pair<s32>& key) {
  if (stream.ExpectToken(kTOKEN_TupleOpen, true)) {
    stream.ReadS32(key.a);
    stream.ReadS32(key.b);
    stream.ExpectToken(kTOKEN_TupleClose, true);
  } else {
    s32* const parts[2] = {&key.a, &key.b};
    for (u32 i = 0; i < 2; ++i) {
      InlineString<32> word;
      stream.ReadWord(word);
      char* stop = nullptr;
      const long long value = std::strtoll(word.CStr(), &stop, 10);
      if (word.Length() == 0 || stop == nullptr || *stop != '\0') ReportAttributeError(stream, "Invalid integer value");
      *parts[i] = s32(u32(u64(value)));
      if (i == 0) stream.ExpectToken(kTOKEN_Comma);
    }
  }
  stream.ExpectToken(kTOKEN_Equals);
}
template <>
struct MapKey<Pair<s32>> {
  static void Read(InputDataStream& stream, Pair<s32>& key) { ReadPairKey(stream, key); }
};

// A compiled key: its own compiled form, then what stands before "=" and
// the "=".
template <class K>
bool CompileKey(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
  if (!ValueKind<K>::Compile(values, bytes, stream)) return false;
  InlineString<16> rest;
  return stream.ReadStringKey(rest);
}

// Coordinate keys compile to their two words, read with or without
// brackets.
template <>
inline bool CompileKey<Pair<s32>>(Array<Any>&, Array<u8>& bytes, InputDataStream& stream) {
  Pair<s32> key{0, 0};
  ReadPairKey(stream, key);
  AppendPlainBytes(bytes, key);
  return !stream.HasErrors();
}

// The most elements a compiled count can stand for: every element takes
// at least one byte or one value.
inline u32 ElementsLeft(const CompiledReader& reader, u32 count) {
  const u32 left = reader.BytesLeft() + reader.ValuesLeft();
  return count < left ? count : left;
}

// A keyed table's block (sorted array or hash table): key and value pairs
// up to the closer, their count patched in front.
template <class K, class V>
bool CompileKeyedBlock(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
  const u32 at = ReserveCompiledCount(bytes);
  stream.BeginBlock();
  u32 count = 0;
  while (!stream.IsBlockEnd()) {
    if (stream.HasErrors()) return false;
    const size_t before = stream.GetPosition();
    ++count;
    if (!CompileKey<K>(values, bytes, stream)) return false;
    if (!ValueKind<V>::Compile(values, bytes, stream)) return false;
    if (stream.HasErrors() || !CompileAdvanced(stream, before)) return false;
  }
  stream.EndBlock();
  if (stream.HasErrors()) return false;
  PatchCompiledCount(bytes, at, count);
  return true;
}

// Values that own reflected objects: a pointer to one, or a list of such
// pointers. Release deletes what such a value holds (nothing for other
// values), for tables that drop the value of a repeated key.
template <class V>
struct OwnedObjects {
  static void Release(V& value) {
    if constexpr (requires { typename ValueKind<V>::PointedClass; }) {
      delete value;
      value = nullptr;
    }
  }
};
template <class P>
struct OwnedObjects<Array<P>> {
  static void Release(Array<P>& value) {
    if constexpr (requires { typename ValueKind<P>::PointedClass; }) {
      for (u32 i = 0; i < value.Count(); ++i) {
        // The same object listed twice goes once.
        bool earlier = false;
        for (u32 j = 0; j < i && !earlier; ++j) earlier = value[j] == value[i];
        if (!earlier) delete value[i];
      }
      value.SetCount(0);
    }
  }
};

}  // namespace container_kind_detail

// Array<T>: "[x,y]"; compiled u32 count then the elements. Named so a list
// type that reads differently can take the rest from it.
template <class T>
struct ArrayValueKind {
  using E = ValueKind<T>;
  static constexpr u32 kKind = 2;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const Array<T>& value) {
    stream.WriteToken(kTOKEN_ListOpen);
    for (const T& element : value) E::Write(stream, element);
    stream.WriteToken(kTOKEN_ListClose);
  }
  static void Read(InputDataStream& stream, Array<T>& value) {
    if (!stream.ExpectToken(kTOKEN_ListOpen)) return;
    value.SetCount(0);
    while (!container_kind_detail::Closes(stream, kTOKEN_ListClose)) {
      const size_t before = stream.GetPosition();
      T* slot = value.PushBackSlot();
      if (slot == nullptr) {
        stream.SkipValue();
      } else {
        ::new (slot) T();
        E::Read(stream, *slot);
      }
      if (stream.GetPosition() == before) break;
    }
    value.SetCapacity(value.Count());
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return CompileCountedList(values, bytes, stream,
                              [](Array<Any>& v, Array<u8>& b, InputDataStream& s, const void*) {
                                return E::Compile(v, b, s);
                              });
  }
  static bool Apply(Array<T>& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    value.SetCount(0);
    value.Reserve(container_kind_detail::ElementsLeft(reader, count));
    for (u32 i = 0; i < count; ++i) {
      T* slot = value.PushBackSlot();
      if (slot == nullptr) return false;
      ::new (slot) T();
      if (!E::Apply(*slot, reader)) return false;
    }
    return true;
  }
  static bool Equal(const Array<T>&, const Array<T>&) { return false; }
};
template <class T>
struct ValueKind<Array<T>> : ArrayValueKind<T> {};

// SortedArray<K,V>: "{k=v;...}" in key order; read in any order. Of a key
// given twice the later value stays. A table whose values own reflected
// objects (object pointers or lists of them) owns those objects: the
// objects of a value that goes (a repeated key's earlier one, or what the
// table held before a read replaced it) are deleted.
template <class K, class V, class L, class A>
struct ValueKind<SortedArray<K, V, L, A>> {
  using Table = SortedArray<K, V, L, A>;
  using Entry = typename Table::Entry;
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  // Empties the table, with the objects its values own.
  static void Empty(Table& value) {
    for (Entry& entry : value) container_kind_detail::OwnedObjects<V>::Release(entry.b);
    value.SetCount(0);
  }

  static void Write(OutputDataStream& stream, const Table& value) {
    stream.BeginBlock(nullptr);
    for (const Entry& entry : value) {
      ValueKind<K>::Write(stream, entry.a);
      stream.WriteToken(kTOKEN_Equals);
      ValueKind<V>::Write(stream, entry.b);
    }
    stream.EndBlock();
  }
  static void Read(InputDataStream& stream, Table& value) {
    if (!container_kind_detail::OpenBlock(stream)) return;
    Empty(value);
    while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
      const size_t before = stream.GetPosition();
      Entry* slot = value.PushBackSlot();
      if (slot == nullptr) {
        stream.SkipValue();
      } else {
        ::new (slot) Entry();
        container_kind_detail::MapKey<K>::Read(stream, slot->a);
        ValueKind<V>::Read(stream, slot->b);
      }
      if (stream.GetPosition() == before) break;
    }
    // A stable sort, so that of equal keys the later one in the text wins.
    value.Normalize([](Entry& dropped) { container_kind_detail::OwnedObjects<V>::Release(dropped.b); });
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return container_kind_detail::CompileKeyedBlock<K, V>(values, bytes, stream);
  }
  static bool Apply(Table& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    Empty(value);
    value.Reserve(container_kind_detail::ElementsLeft(reader, count));
    for (u32 i = 0; i < count; ++i) {
      K key{};
      V element{};
      if (!ValueKind<K>::Apply(key, reader) || !ValueKind<V>::Apply(element, reader)) {
        container_kind_detail::OwnedObjects<V>::Release(element);
        return false;
      }
      if (V* held = value.Find(key)) container_kind_detail::OwnedObjects<V>::Release(*held);
      value.Insert(key, element);
    }
    return true;
  }
  static bool Equal(const Table&, const Table&) { return false; }
};

// HashTable<K,V>: "{k=v;...}" in slot order. A table of object pointers
// owns its objects: one that a repeated key replaces is deleted.
template <class K, class V, class H, class EQ>
struct ValueKind<HashTable<K, V, H, EQ>> {
  using Table = HashTable<K, V, H, EQ>;

  // Stores the pair; an owned object the key held before goes.
  static void Store(Table& value, const K& key, const V& element) {
    if constexpr (requires { typename ValueKind<V>::PointedClass; }) {
      if (V* held = value.Find(key); held != nullptr && *held != nullptr && *held != element) delete *held;
    }
    value.Set(key, element);
  }
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const Table& value) {
    stream.BeginBlock(nullptr);
    for (u32 i = 0; i < value.Capacity(); ++i) {
      if (!value.IsUsed(i)) continue;
      ValueKind<K>::Write(stream, value.KeyAt(i));
      stream.WriteToken(kTOKEN_Equals);
      ValueKind<V>::Write(stream, value.ValueAt(i));
    }
    stream.EndBlock();
  }
  static void Read(InputDataStream& stream, Table& value) {
    if (!container_kind_detail::OpenBlock(stream)) return;
    while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
      const size_t before = stream.GetPosition();
      K key{};
      V element{};
      container_kind_detail::MapKey<K>::Read(stream, key);
      ValueKind<V>::Read(stream, element);
      Store(value, key, element);  // a later duplicate replaces the earlier
      if (stream.GetPosition() == before) break;
    }
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return container_kind_detail::CompileKeyedBlock<K, V>(values, bytes, stream);
  }
  static bool Apply(Table& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    value.Clear();
    const u32 n = container_kind_detail::ElementsLeft(reader, count);
    const u32 need = static_cast<u32>((8ull * n) / 7 + 1);
    if (value.Capacity() < need) {
      u32 slots = 8;
      while (slots < need) slots <<= 1;
      value.Rehash(slots);
    }
    for (u32 i = 0; i < count; ++i) {
      K key{};
      V element{};
      if (!ValueKind<K>::Apply(key, reader) || !ValueKind<V>::Apply(element, reader)) return false;
      Store(value, key, element);
    }
    return true;
  }
  static bool Equal(const Table&, const Table&) { return false; }
};

// Tuples: "<x,y>"; the brackets may be left out when reading.
template <class A, class B, class C, class D, class E>
struct ValueKind<Tuple<A, B, C, D, E>> {
  using T = Tuple<A, B, C, D, E>;
  static constexpr u32 kKind = 1;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  template <class F>
  static bool ForEach(T& tuple, F&& f) {
    if (!f(tuple.a)) return false;
    if constexpr (!std::is_same_v<B, no_type>)
      if (!f(tuple.b)) return false;
    if constexpr (!std::is_same_v<C, no_type>)
      if (!f(tuple.c)) return false;
    if constexpr (!std::is_same_v<D, no_type>)
      if (!f(tuple.d)) return false;
    if constexpr (!std::is_same_v<E, no_type>)
      if (!f(tuple.e)) return false;
    return true;
  }

  static void Write(OutputDataStream& stream, const T& value) {
    stream.WriteToken(kTOKEN_TupleOpen);
    ForEach(const_cast<T&>(value), [&](auto& member) {
      ValueKind<std::remove_cvref_t<decltype(member)>>::Write(stream, member);
      return true;
    });
    stream.WriteToken(kTOKEN_TupleClose);
  }
  static void Read(InputDataStream& stream, T& value) {
    const bool bracketed = stream.ExpectToken(kTOKEN_TupleOpen, true);
    ForEach(value, [&](auto& member) {
      ValueKind<std::remove_cvref_t<decltype(member)>>::Read(stream, member);
      return true;
    });
    if (bracketed) stream.ExpectToken(kTOKEN_TupleClose, true);
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    if (!stream.BeginTuple()) return false;
    T scratch{};
    const bool ok = ForEach(scratch, [&](auto& member) {
      return ValueKind<std::remove_cvref_t<decltype(member)>>::Compile(values, bytes, stream) &&
             !stream.HasErrors();
    });
    if (!ok) return false;
    return stream.EndTuple();
  }
  static bool Apply(T& value, CompiledReader& reader) {
    return ForEach(value, [&](auto& member) {
      return ValueKind<std::remove_cvref_t<decltype(member)>>::Apply(member, reader);
    });
  }
  static bool Equal(const T&, const T&) { return false; }
};
