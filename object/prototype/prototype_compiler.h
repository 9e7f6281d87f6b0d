// The prototype compiler: turns a named entity prototype, with its parents
// and every prototype it applies, into a compiled record from which
// entities are built without reading text (entity_from_prototype.h).
//
// A record lists the components to create, each a CompiledAttributes of its
// class, and the overrides to apply to them, each a path of descriptors from
// a component class down to one attribute with its compiled value (or a
// reset to the attribute's default); plus the world of built entities, the
// "RegisterForDebug" flag and a hash of the body texts compiled into it.
//
// Records are made on first use, one per prototype name, and kept in a
// cache until DestroyCompiledPrototypes. A prototype that cannot be
// compiled (its body sets "Compile" to 0, or anything in its chain is not
// understood by the compiler) is remembered as such and built by reading
// its bodies instead. Compiling is off until the application switches it
// on (the configuration key "enableCompiledPrototypes").
//
// Ownership: the cache owns its records; a record keeps its name, the
// values it compiled (prototype and entity references among them) and its
// arrays (tag 39 "Prototype").
// Threads: the thread that builds entities (the main thread), after the
// prototype files are loaded.
// Failures: compiling reports nothing to the caller but success; the first
// message of a failed compile goes to the log as a warning of the "Sim"
// channel; errors in attribute values are also reported by the text stream.
#pragma once

#include "core/containers/array.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/reflection/any.h"

class Attribute;
class CompiledAttributes;
class RTTIPrototype;
class RTTIType;

// One override: applied to the component of ComponentType (or a subclass),
// descending through Path to its last attribute.
struct CompiledOverride {
  CompiledOverride();
  RTTIType* ComponentType = nullptr;
  Array<Attribute*> Path;
  Array<Any> Values;
  Array<u8> Bytes;
  // The value was empty: the attribute gets its default back.
  bool Reset = false;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};

class CompiledPrototype {
public:
  CompiledPrototype();
  // Deletes the component entries and override records.
  ~CompiledPrototype();
  CompiledPrototype(const CompiledPrototype&) = delete;
  CompiledPrototype& operator=(const CompiledPrototype&) = delete;

  // Empties the record for a new compile.
  void Clear();

  ::Name PrototypeName;
  // The own type record of the prototype compiled: built entities take it.
  RTTIType* Type = nullptr;
  s32 World = 0;
  Array<CompiledAttributes*> Components;
  Array<CompiledOverride*> Overrides;
  u32 Hash = 0x811C9DC5u;
  bool RegisterForDebug = false;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block);
};

// The switch "enableCompiledPrototypes" (off until set).
void SetCompiledPrototypesEnabled(bool enabled);
bool AreCompiledPrototypesEnabled();

// The cached record of a registered prototype, compiled on first use; null
// when compiling is off, for an anonymous prototype, and for one that
// failed to compile.
CompiledPrototype* GetCompiledPrototype(const RTTIPrototype* prototype);
// Compiles the prototype's chain into the record (emptied first); false on
// the first error.
bool CompilePrototype(CompiledPrototype& record, const RTTIPrototype* prototype);
// The first component entry whose class is `type` or derives from it; -1.
s32 FindCompiledComponent(const CompiledPrototype& record, const RTTIType* type);
// Deletes every cached record (and the memory of failures).
void DestroyCompiledPrototypes();
// The number of cached entries, failures included.
u32 GetCompiledPrototypeCount();
