// DLCManifest: the description of a content pack (the second campaign's
// levels, sounds and texts): its display name in each of the six languages,
// the lowest content version it needs, whether it brings a pack file of its
// own, the list of its contents and a list of path remappings.
//
// A plain record: its attribute list starts from RTTIObject's and is
// registered under the type name "DLCManifest", so manifests are read and
// written as engine text ("DLCManifest" and a block of its attributes) and
// compiled like any other record. Copying copies every text and both lists
// element by element.
//
// GetManifestTable: the process-wide table from a pack's name to its
// manifest. It is made empty, with one slot, on first use and destroyed at
// exit with every key and manifest it holds. Its keys are placed by the
// 32-bit FNV-1a of their text, masked to the table size; the table grows as
// every HashTable does. Nothing in the game fills it yet: the second
// campaign's content loading only asks for it.
//
// Ownership: records are values; the table owns copies of its keys and
// manifests. Threads: main thread only; the table is not locked. Failures:
// text errors are counted by the stream; a table insertion that finds no
// memory is dropped as HashTable describes.
#pragma once

#include <type_traits>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/string.h"
#include "core/types.h"

class Attribute;

struct DLCManifest {
  static constexpr const char* kTypeName = "DLCManifest";
  static Array<Attribute*>* GetAttributes();

  String DisplayNameEN;
  String DisplayNameFR;
  String DisplayNameIT;
  String DisplayNameDE;
  String DisplayNameES;
  String DisplayNameJA;
  u32 DLCVersionRequired = 0;
  bool LoadPackfile = false;
  Array<String> Contents;
  Array<String> RemapPaths;
};

template <>
struct IsRelocatable<DLCManifest> : std::true_type {};

// Plain 32-bit FNV-1a of a pack name's bytes from 0x811C9DC5, with none of
// the final mixing the engine's own text hash adds: the manifest table
// places its keys by this value.
struct ManifestNameHash {
  u32 operator()(const String& name) const;
};

using ManifestTable = HashTable<String, DLCManifest, ManifestNameHash>;

// The manifest table, made on the first call; every call returns the same.
ManifestTable& GetManifestTable();
