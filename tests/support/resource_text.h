// A resource object read from and written to its text form through the
// type's registered text functions, and freed as the reader made it.
#pragma once

#include <string>

#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"

// Null when the text reads nothing; `errors` (when given) says whether the
// stream reported errors.
template <class T>
T* ReadTextResource(void (*read)(void**, InputDataStream&), const char* text, bool* errors = nullptr) {
  TextInputDataStream stream(text);
  void* object = nullptr;
  read(&object, stream);
  if (errors != nullptr) *errors = stream.HasErrors();
  return static_cast<T*>(object);
}

template <class T>
std::string WriteTextResource(void (*write)(const void*, OutputDataStream&), const T* object) {
  TextOutputDataStream stream;
  write(object, stream);
  return stream.GetText();
}

template <class T>
void FreeTextResource(T* object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
}
