// Compile parameters of source assets, from ".Munge" files.
//
// For a resource type T, a folder may hold "T.Munge" (every platform) and
// "T.Win.Munge" (this platform); a source may have its own "<source with
// the type's extension>~m" beside it. Each holds one reflected object in
// the engine text format, of a class derived from RsMungeParams. The
// parameters of a source in folder a/b are, applied in this order (later
// values win): a/T.Munge, a/T.Win.Munge, a/b/T.Munge, a/b/T.Win.Munge,
// then the source's own file; their time is the newest of the files
// involved, and a compiled file older than it is out of date.
//
// The registry keeps every folder file it read (its text and the newest
// time up its chain) until the program ends or ClearMungeParams. Threads:
// the thread that checks or compiles loose files; no lock of its own.
// Failures: a missing file is skipped; a text that does not read, or names
// a class that is not an RsMungeParams, leaves the parameters as they were.
#pragma once

#include "core/types.h"

class RsMungeParams;
struct RsTypeDescriptor;

struct MungeParamsRecord;

class MungeParamsRegistry {
public:
  // The record of {folder (lower case, "/" separators), type, platform
  // file or generic file}, reading it (and its chain) on first use; null
  // when neither it nor any file up its chain exists.
  static const MungeParamsRecord* Lookup(const char* folder, const RsTypeDescriptor* type, bool platform);
  // The record's text, the next record up the chain, the newest time.
  static const char* TextOf(const MungeParamsRecord* record);
  static const MungeParamsRecord* NextOf(const MungeParamsRecord* record);
  static u64 NewestTimeOf(const MungeParamsRecord* record);
  // Forgets every record (files changed on disk; tests).
  static void Clear();
};

// Reads one parameter text into *params, creating the object of the class
// the text names when *params is null. False when the text names no class
// derived from RsMungeParams, or does not read.
bool ReadMungeParamsText(const char* text, u32 size, RsMungeParams** params);

// Applies every parameter file that governs `source` (see the file
// comment) to *params and raises *time to the newest of them.
void ComputeMungeParams(const char* source, const RsTypeDescriptor* type, RsMungeParams** params, u64* time);

// The type's short extension: the first of its extensions, without ".".
// Copied into `out` (at most `size` bytes); "" for none.
void TypeShortExtension(const RsTypeDescriptor* type, char* out, u32 size);
