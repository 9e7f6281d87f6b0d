// One object written, read and freed through the text functions of its
// type, named by a traits template `Kind<T>` with static `Write` and `Read`
// members: the fuzz targets that round-trip several record types share it.
#pragma once

#include <string>

#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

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
