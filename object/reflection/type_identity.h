// TypeIdentity: the engine's own identity of a C++ type, used where a value
// must be mapped back to its class (the type registry, attribute values)
// without the language's run-time type information.
//
// Every type gets exactly one identity object; only its address matters for
// identity. A type and a pointer to it have two different identities; the
// pointer's records the type it points to. The name is the one the data
// uses ("SaveData::Fixup", "Message"), never the compiler's spelling, so it
// is safe to compare with or write to text. A pointer identity's name is the
// class name followed by "*".
//
// A reflected class declares its name as a member
//     static constexpr const char* kTypeName = "Message";
// other types (scalars, vectors, engine value types) name themselves with
// KW_TYPE_NAME(type, "text") at namespace scope, beside their definition.
//
// Identities are constant data: usable from any thread at any time,
// including static initialisation and exit. Nothing here can fail.
#pragma once

#include <cstddef>

struct TypeIdentity {
  const char* name;
  // For the identity of a pointer type: the identity of the pointed type.
  const TypeIdentity* pointee;
};

template <class T>
struct TypeNameOf {
  static constexpr const char* value = T::kTypeName;
};

#define KW_TYPE_NAME(Type, text)                 \
  template <>                                    \
  struct TypeNameOf<Type> {                      \
    static constexpr const char* value = (text); \
  }

namespace type_identity_detail {

constexpr size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

template <class T>
struct PointerName {
  static constexpr size_t kLength = Length(TypeNameOf<T>::value);
  struct Text {
    char bytes[kLength + 2];
  };
  static constexpr Text MakeText() {
    Text text{};
    const char* name = TypeNameOf<T>::value;
    for (size_t i = 0; i < kLength; ++i) text.bytes[i] = name[i];
    text.bytes[kLength] = '*';
    text.bytes[kLength + 1] = '\0';
    return text;
  }
  static constexpr Text value = MakeText();
};

template <class T>
struct Holder {
  static constexpr TypeIdentity value{TypeNameOf<T>::value, nullptr};
};

template <class T>
struct Holder<T*> {
  static constexpr TypeIdentity value{PointerName<T>::value.bytes, &Holder<T>::value};
};

template <class T>
struct Holder<const T> : Holder<T> {};

}  // namespace type_identity_detail

// The one identity of T (the same address in every file of the program).
template <class T>
constexpr const TypeIdentity* TypeIdentityOf() {
  return &type_identity_detail::Holder<T>::value;
}
