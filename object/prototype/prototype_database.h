// The prototype database: the ".proto" files as resources of their own
// type, loaded by PrototypeRsMgr.
//
// At start-up LoadPrototypeFiles (run on the "Prototype Init" thread)
// reads "Data/All.proto" and then "Data/Update.proto" with redefinition
// allowed; without "Data/All.proto" it loads every prototype resource the
// resource side already knows and every ".proto" file under
// "Data/Prototypes", walked breadth first (names starting with "." are
// skipped, the extension test ignores case). A file's "Require" statements
// load the named files first. LoadWorldPrototypes reads the downloadable
// world's "Data/Murkhollow.proto" and "Data/Update_Murkhollow.proto".
//
// The resource side (prototype_resource_hooks.h) resolves names, keeps the
// rows and calls PrototypeRsMgr's operations: Load defines and registers a
// file's prototypes, Free unregisters them, Write gives the text form.
//
// Ownership: a loaded object is a PrototypeFile, an array (tag 39) holding
// one reference on each prototype the file defined; Free releases them and
// the array. Prototypes outlive it while others hold references.
// Threads: the loading thread; the main thread waits for it before
// anything is built from prototypes.
// Failures: parse errors go to the log; a file that fails to parse still
// keeps what it defined before the error. Loads that cannot happen give
// null objects.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class RTTIPrototype;
class Stream;

using PrototypeFile = Array<RTTIPrototype*>;

class PrototypeRsMgr {
public:
  // The one manager of the prototype resource type.
  static PrototypeRsMgr& Get();

  // Parses a file's text (fileName for reports, may be null) with the
  // manager's redefine flag and the Require handler; the file's object,
  // null only when it could not be allocated.
  PrototypeFile* Load(const char* text, u32 length, const char* fileName);
  // Unregisters each prototype of the file that is registered, drops the
  // file's references and frees it. Null does nothing.
  void Free(PrototypeFile* file);
  // "Prototype <name> [: <parent>]<body>\n" for each prototype of the file.
  void Write(const PrototypeFile* file, Stream& stream);
  // Drops the compiled records of the loaded prototypes; succeeds.
  bool UnloadAll();

  bool redefine = false;
};

// The start-up load (see above).
void LoadPrototypeFiles();
// The downloadable world's files, the second with redefinition allowed.
void LoadWorldPrototypes();
// The Require handler: "Data/<fileName>" as a prototype resource, loaded
// blocking unless a load of it is under way. Refuses absolute names and
// names with ".." parts: data names files inside the data folder only.
bool RequirePrototypeFile(const char* fileName, void* context);
// The loaded object of a valid handle, loading it blocking when needed;
// null for an invalid handle.
PrototypeFile* LoadPrototypeResource(s32 handle);
