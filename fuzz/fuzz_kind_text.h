// One object written, read and freed through the text functions of its
// type, named by a traits template `Kind<T>` with static `Write` and `Read`
// members, or compiled from text as a prototype value: the fuzz targets
// that round-trip several record types share it.
#pragma once

#include <cstdlib>
#include <string>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/type_identity.h"

template <template <class> class Kind, class T>
std::string WriteKindText(const T* object) {
  TextOutputDataStream out;
  Kind<T>::Write(object, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

template <template <class> class Kind, class T>
T* ReadKindText(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  Kind<T>::Read(&object, in);
  return static_cast<T*>(object);
}

template <class T>
void FreeKindObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
}

// Reads `text` as a T; when it reads, `use` sees the object, which is then
// written, read back and written and read once more: the last two texts
// must be equal (stops the process otherwise). Every object is freed.
template <template <class> class Kind, class T, class Use>
void RoundTripKindText(const std::string& text, Use use) {
  T* loaded = ReadKindText<Kind, T>(text);
  if (loaded == nullptr) return;
  use(*loaded);
  const std::string first = WriteKindText<Kind>(loaded);
  T* again = ReadKindText<Kind, T>(first);
  if (again == nullptr) std::abort();
  const std::string second = WriteKindText<Kind>(again);
  T* third = ReadKindText<Kind, T>(second);
  if (third == nullptr) std::abort();
  if (WriteKindText<Kind>(third) != second) std::abort();
  FreeKindObject(third);
  FreeKindObject(again);
  FreeKindObject(loaded);
}

// Compiles `text` as a T's prototype value; when it compiles, the value is
// applied to a fresh T, which `use` then sees.
template <class T, class Use>
void CompileKindText(const std::string& text, Use use) {
  TextInputDataStream in(text.c_str(), text.size());
  CompiledAttributes record;
  if (!record.Compile(in, TypeIdentityOf<T>(), nullptr)) return;
  T target;
  record.Apply(&target, nullptr);
  use(target);
}
