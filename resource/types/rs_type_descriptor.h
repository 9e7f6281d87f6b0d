// RsTypeDescriptor: the static description of one kind of resource (its
// name, extensions, category, behaviour flags, data version and manager).
//
// The code that defines a type fills the first nine fields in a static
// record and registers it once with Rs_DescriptorRegistry::Register (its
// library's registration call runs before any thread starts); registration
// fills the rest. Each descriptor states its object size as a constant,
// never with sizeof, because the size seeds the type hash of text types and
// so the keys of every resource name of that type.
//
// Lifetime: descriptors are static and live for the whole program; the
// registry never frees one. Threads: after registration the fields are only
// read, from any thread, except the owner-thread fields, which the loader
// reads and writes without a lock (hence atomic).
#pragma once

#include <atomic>

#include "core/types.h"

template <class T>
class Array;
class Attribute;
class InputDataStream;
class OutputDataStream;
class RsManager;
struct RsTypeDescriptor;

// Behaviour flags (RsTypeDescriptor::Flags).
enum RsTypeFlags : u32 {
  kRSF_Streamed = 0x1,             // not awaited by clumps
  kRSF_NoCache = 0x2,              // never in the hard-disk asset cache
  kRSF_Carried4 = 0x4,             // carried, not read
  kRSF_NoCompile = 0x8,            // never compiled on demand, never cached
  kRSF_ManagerLayout = 0x10,       // the manager lays out the load blocks
  kRSF_ResourceThread = 0x20,      // built on the resource thread in the background
  kRSF_NoExtensions = 0x40,        // no extension entries at registration
  kRSF_OwnerThread = 0x80,         // built and destroyed on the owner thread only
  kRSF_Unloadable = 0x100,         // unloaded when its last reference goes
  kRSF_Carried200 = 0x200,         // carried, not read
  kRSF_LoosePath = 0x400,          // names keep their extension; loose files
  kRSF_ReaderCreates = 0x800,      // the text reader creates the object
  kRSF_Placeholder = 0x1000,       // unloaded while referenced: placeholder
  kRSF_ReloadWhilePinned = 0x2000,
  kRSF_Bucketed = 0x4000,          // the manager batches its loads
};

// Category bits (RsTypeDescriptor::CategoryMask).
enum RsTypeCategory : u32 {
  kRSC_Render = 0x1,
  kRSC_Game = 0x2,
  kRSC_World = 0x4,
  kRSC_Animation = 0x8,
  kRSC_Audio = 0x10,
  kRSC_Interface = 0x20,
  kRSC_All = 0xFFFFFFFFu,
};

// Kind: how objects of the type are stored.
enum RsTypeKind : u32 {
  kRSK_Text = 0,    // reflected objects stored as attribute text
  kRSK_Native = 1,  // the manager reads its own compiled form
};

// The type index of a row without type.
constexpr u8 kRsNoType = 255;

// The type's attribute list (text types).
using RsAttributeListAccessor = Array<Attribute*>* (*)();
// Writes an object of the type to a text stream.
using RsTextWriter = void (*)(const void* object, OutputDataStream& stream);
// Reads an object from a text stream into *object: fills the object there,
// or (flag 0x800, or *object null) creates one.
using RsTextReader = void (*)(void** object, InputDataStream& stream);
// Builds an object from a loose source file (a full path); null on failure.
using RsBuildFunction = void* (*)(const char* path, RsTypeDescriptor* descriptor);

// One accepted extension of a type's loose sources.
struct RsExtensionEntry {
  char* text;  // own copy, tag "Rsrc System"
  RsBuildFunction build;
  RsExtensionEntry* next;
};

struct RsTypeDescriptor {
  // Filled by the type's code.
  const char* TypeName;     // also the key of the by-name map
  const char* Extensions;   // comma-separated, each with an optional "."
  const char* Description;
  u32 ObjectSize;           // a constant: seeds the type hash of text types
  u32 CategoryMask;
  u32 Flags;
  u32 DataVersion;          // compiled data of another version is refused
  u32 Kind;                 // RsTypeKind
  RsManager* Manager;

  // Filled by registration and at run time.
  RsAttributeListAccessor GetAttributes = nullptr;
  RsTextWriter WriteText = nullptr;
  RsTextReader ReadText = nullptr;
  std::atomic<bool> LayoutHashComputed{false};
  std::atomic<bool> ManagerReady{false};
  u8 TypeIndex = kRsNoType;
  u32 TypeHash = 0;
  u32 LayoutHash = 0;
  std::atomic<u32> OwnerThreadId{0xFFFFFFFFu};
  std::atomic<u32> OwnerSuspended{0xFFFFFFFFu};
  std::atomic<void*> OwnerWake{nullptr};
  RsExtensionEntry* ExtensionEntries = nullptr;

  bool HasFlag(u32 flag) const { return (Flags & flag) != 0; }
};
