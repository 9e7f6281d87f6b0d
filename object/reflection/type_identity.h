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

// A const type is named as the type itself.
template <class T>
struct TypeNameOf<const T> : TypeNameOf<T> {};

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

// The name of a template instance, spelled as the data spells it
// ("Array<unsigned int>", "Tuple<String,String>"): the texts of the parts,
// each a type with a `value` text, joined at compile time.
template <class... Parts>
struct JoinedName {
  static constexpr size_t kLength = (Length(Parts::value) + ... + 0);
  struct Text {
    char bytes[kLength + 1];
  };
  static constexpr Text MakeText() {
    Text text{};
    size_t at = 0;
    ((Append(text, at, Parts::value)), ...);
    text.bytes[at] = '\0';
    return text;
  }
  static constexpr void Append(Text& text, size_t& at, const char* part) {
    for (size_t i = 0; part[i] != '\0'; ++i) text.bytes[at++] = part[i];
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

// A pointer type is named as its class followed by "*".
template <class T>
struct TypeNameOf<T*> {
  static constexpr const char* value = type_identity_detail::PointerName<T>::value.bytes;
};

// A literal part of a joined name.
#define KW_NAME_PART(Part, text)                 \
  struct Part {                                  \
    static constexpr const char* value = (text); \
  }

// The one identity of T (the same address in every file of the program).
template <class T>
constexpr const TypeIdentity* TypeIdentityOf() {
  return &type_identity_detail::Holder<T>::value;
}

// The scalars and the engine's own value types.
KW_TYPE_NAME(bool, "bool");
KW_TYPE_NAME(char, "char");
KW_TYPE_NAME(signed char, "signed char");
KW_TYPE_NAME(unsigned char, "unsigned char");
KW_TYPE_NAME(short, "short");
KW_TYPE_NAME(unsigned short, "unsigned short");
KW_TYPE_NAME(int, "int");
KW_TYPE_NAME(unsigned int, "unsigned int");
// s64 and u64 are long and unsigned long here; the data calls them so.
KW_TYPE_NAME(long, "__int64");
KW_TYPE_NAME(unsigned long, "unsigned __int64");
KW_TYPE_NAME(long long, "long long");
KW_TYPE_NAME(unsigned long long, "unsigned long long");
KW_TYPE_NAME(float, "float");
KW_TYPE_NAME(double, "double");

class Name;
class String;
class WString;
KW_TYPE_NAME(Name, "Name");
KW_TYPE_NAME(String, "String");
KW_TYPE_NAME(WString, "WString");
