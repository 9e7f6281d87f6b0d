/*
 * Puts the resource side and the prototype parser together. A file name becomes a handle through
 * the resource hooks, LoadPrototypeResource asks for that handle's object, and Load turns the
 * file's text into an array of prototypes. A Require statement met while parsing comes back in
 * through RequirePrototypeFile and may start a nested load. The manager's redefine flag is shared
 * state: Load reads it at parse time, so the start-up functions set it just around the blocking
 * load of an update file. Free undoes Load, and must drop compiled records before the prototypes
 * they point at.
 */
#include "object/prototype/prototype_database.h"

#include <cctype>
#include <cstring>
#include <new>

#include "core/log/log.h"
#include "core/text/string.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/prototype_parser.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/prototype/rtti_prototype.h"
#include "object/stream/byte_stream.h"

namespace {

constexpr s32 kPrototypeBlockingPriority = 1000;
constexpr int kPrototypeReadRoot = 1;
const char* const kPrototypeWorldContentName = "Murkhollow";

// A handle counts as valid when its lowest bit is set: 7 passes, while 0 and 6 are refused.
bool IsValidPrototypeHandle(s32 handle) { return (handle & 1) != 0; }

void WritePrototypeRawText(Stream& stream, const char* text, u32 length) {
  if (length != 0) stream.Transfer(const_cast<char*>(text), static_cast<s32>(length));
}

// Resolves and loads one file blocking; the loaded object or null.
PrototypeFile* LoadNamedPrototypeFile(const char* name) {
  const s32 handle = GetPrototypeResourceHooks().ResolveResourceId(name);
  return LoadPrototypeResource(handle);
}

bool EndsWithProtoIgnoringCase(const char* name) {
  const size_t n = std::strlen(name);
  static const char kExtension[] = ".proto";
  const size_t e = sizeof kExtension - 1;
  if (n < e) return false;
  // Compares the last six characters, lowering the name's side, so "Props.PROTO" passes and
  // "Props.proto.bak" does not.
  for (size_t i = 0; i < e; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[n - e + i])) != kExtension[i]) return false;
  }
  return true;
}

// A name from data that stays inside the data folder: not absolute, no
// drive, no ".." part.
bool IsPrototypeDataRelativeName(const char* name) {
  if (name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
  if (std::strchr(name, ':') != nullptr) return false;
  const char* part = name;
  for (;;) {
    const size_t length = std::strcspn(part, "/\\");
    // A part must be exactly two dots to be refused: "a/../b" fails at its second part, while
    // "a..b/c" passes because its first part is four characters long.
    if (length == 2 && part[0] == '.' && part[1] == '.') return false;
    if (part[length] == '\0') return true;
    part += length + 1;
  }
}

void CollectPrototypeHandle(s32 handle, void* context) {
  static_cast<Array<s32>*>(context)->PushBack(handle);
}

}  // namespace

PrototypeRsMgr& PrototypeRsMgr::Get() {
  static PrototypeRsMgr manager;
  return manager;
}

PrototypeFile* PrototypeRsMgr::Load(const char* text, u32 length, const char* fileName) {
  void* memory = MemNew(sizeof(PrototypeFile), kMEMTAG_Prototype);
  if (memory == nullptr) return nullptr;
  auto* file = ::new (memory) PrototypeFile(kMEMTAG_Prototype);
  // The parse result is dropped on purpose of keeping partial files: whatever was put into the
  // array before an error stays registered, and the array holds the references that Free gives
  // back later.
  ParsePrototypeText(text, length, *file, redefine, fileName != nullptr ? fileName : "",
                     &RequirePrototypeFile, nullptr);
  return file;
}

void PrototypeRsMgr::Free(PrototypeFile* file) {
  if (file == nullptr) return;
  // Compiled records point at the type records of the prototypes that go
  // here, and a later prototype of the same name would find them.
  if (!file->IsEmpty()) DestroyCompiledPrototypes();
  for (RTTIPrototype* prototype : *file) {
    // Unregistering comes before Release, which may drop the last reference and leave nothing to
    // unregister. A prototype without an OwnType has no registration to undo.
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
  file->~PrototypeFile();
  MemFree(file);
}

void PrototypeRsMgr::Write(const PrototypeFile* file, Stream& stream) {
  if (file == nullptr) return;
  String line(kMEMTAG_Prototype);
  String body(kMEMTAG_Prototype);
  for (const RTTIPrototype* prototype : *file) {
    const char* name = prototype->GetName();
    // For a prototype B with parent A the line reads "Prototype B  : A", followed by the stored
    // body with its braces and a line feed.
    line.Printf("Prototype %s ", name != nullptr ? name : "");
    if (prototype->ParentPrototype != nullptr) {
      const char* parent = prototype->ParentPrototype->GetName();
      line.AppendText(" : ");
      line.AppendText(parent != nullptr ? parent : "");
    }
    WritePrototypeRawText(stream, line.CStr(), line.Length());
    GetText(prototype, body);
    WritePrototypeRawText(stream, body.CStr(), body.Length());
    WritePrototypeRawText(stream, "\n", 1);
  }
}

bool PrototypeRsMgr::UnloadAll() {
  DestroyCompiledPrototypes();
  return true;
}

PrototypeFile* LoadPrototypeResource(s32 handle) {
  if (!IsValidPrototypeHandle(handle)) return nullptr;
  return static_cast<PrototypeFile*>(
      GetPrototypeResourceHooks().GetResourceInstance(handle, kPrototypeBlockingPriority));
}

bool RequirePrototypeFile(const char* fileName, void*) {
  if (fileName == nullptr || !IsPrototypeDataRelativeName(fileName)) {
    Log::Print(kLOGCHAN_Game, kLOG_Error, "Require of '%s' refused: not a file of the data folder",
               fileName != nullptr ? fileName : "");
    return false;
  }
  String path;
  path.Printf("Data/%s", fileName);
  PrototypeResourceHooks& hooks = GetPrototypeResourceHooks();
  const s32 handle = hooks.ResolveResourceId(path.CStr());
  // An unresolved name makes the Require fail, which ends the parse of the file that asked for it.
  if (!IsValidPrototypeHandle(handle)) return false;
  // The file being read (or one that requires it) is satisfied already.
  if (hooks.IsLoadInProgress(handle)) return true;
  return LoadPrototypeResource(handle) != nullptr;
}

void LoadPrototypeFiles() {
  PrototypeRsMgr& manager = PrototypeRsMgr::Get();
  if (LoadNamedPrototypeFile("Data/All.proto") != nullptr) {
    // The flag must stay set until the blocking load returns, since Load reads it then. Files the
    // update requires and loads meanwhile are parsed with it too. Clearing it makes later
    // duplicates errors again.
    manager.redefine = true;
    LoadNamedPrototypeFile("Data/Update.proto");
    manager.redefine = false;
    return;
  }

  PrototypeResourceHooks& hooks = GetPrototypeResourceHooks();
  Array<s32> handles;
  hooks.ForEachInstance(&CollectPrototypeHandle, &handles);

  Array<String> folders;
  folders.PushBack(String("Data/Prototypes"));
  Array<String> names;
  String path;
  for (u32 next = 0; next < folders.Count(); ++next) {
    // A copy, not a reference: the PushBack below can move the array's storage while the folder's
    // name is still needed.
    const String folder(folders[next]);
    names.SetCount(0);
    hooks.FindFiles(folder.CStr(), kPrototypeReadRoot, names, nullptr, true);
    for (const String& name : names) {
      if (name.Length() == 0 || name.CStr()[0] == '.') continue;
      path.Printf("%s/%s", folder.CStr(), name.CStr());
      if (EndsWithProtoIgnoringCase(name.CStr())) {
        handles.PushBack(hooks.ResolveResourceId(path.CStr()));
      } else {
        // A name without the extension is taken for a folder and appended, so the outer loop
        // reaches it after the folders already waiting.
        folders.PushBack(path);
      }
    }
  }
  for (s32 handle : handles) {
    // Loading waits until the handles are gathered. A handle listed twice, as a known resource and
    // as a found file, is simply asked for again.
    if (IsValidPrototypeHandle(handle) && !hooks.IsLoadInProgress(handle)) LoadPrototypeResource(handle);
  }
}

void LoadWorldPrototypes() {
  PrototypeRsMgr& manager = PrototypeRsMgr::Get();
  String path;
  path.Printf("Data/%s.proto", kPrototypeWorldContentName);
  LoadNamedPrototypeFile(path.CStr());
  path.Printf("Data/Update_%s.proto", kPrototypeWorldContentName);
  manager.redefine = true;
  LoadNamedPrototypeFile(path.CStr());
  manager.redefine = false;
}
