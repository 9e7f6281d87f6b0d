// PrototypeResourceHooks: what the prototype database asks of the resource
// system: resolve a prototype resource by name, load it blocking, tell a
// load in progress, visit the prototype rows it knows, list a folder; and
// what resource references in prototype bodies and other texts ask of it:
// resolve a resource of any type by name, and the name of a handle's row.
//
// The object model holds one registration slot for it
// (SetPrototypeResourceHooks) that starts with an instance of this class,
// which knows no resource: every name resolves to the invalid handle, so
// the database then loads nothing. The resource system installs its
// adapter at start-up and keeps it alive until it installs another or null
// (which restores the default).
//
// Handles are those of the instance table: (row << 4) | 1, -16 for none.
// The adapter feeds loaded texts to PrototypeRsMgr (prototype_database.h)
// and hands its loaded objects back to it to free.
//
// Threads: the thread that loads prototypes; the adapter guards its own
// tables. Failures: the invalid handle, null objects, false.
#pragma once

#include "core/types.h"

template <class T>
class Array;
class String;
struct RsTypeDescriptor;

constexpr s32 kInvalidPrototypeHandle = -16;

class PrototypeResourceHooks {
public:
  virtual ~PrototypeResourceHooks() = default;

  // The handle of the prototype resource of that name ("Data/All.proto"),
  // or kInvalidPrototypeHandle.
  virtual s32 ResolveResourceId(const char* name) {
    (void)name;
    return kInvalidPrototypeHandle;
  }
  // The loaded object of the handle; when not loaded, a request at the
  // priority: 1000 loads it before returning (null when it cannot be
  // loaded).
  virtual void* GetResourceInstance(s32 handle, s32 priority) {
    (void)handle;
    (void)priority;
    return nullptr;
  }
  // Whether a load of the handle's resource is under way.
  virtual bool IsLoadInProgress(s32 handle) {
    (void)handle;
    return false;
  }
  // Calls the visitor with the handle of every prototype row it knows.
  virtual void ForEachInstance(void (*visitor)(s32 handle, void* context), void* context) {
    (void)visitor;
    (void)context;
  }
  // Appends the entries of a folder under a file root (files and, with
  // includeFolders, sub-folders; names without the path); false when the
  // folder cannot be read.
  // RsRef<T>::FromName: the handle of the resource of that name for the
  // type descriptor (T's; opaque here), or kInvalidPrototypeHandle. Called
  // only for names of one character or more; adds no reference.
  virtual s32 ResolveResourceName(const char* name, const RsTypeDescriptor* type) {
    (void)name;
    (void)type;
    return kInvalidPrototypeHandle;
  }
  // The name that the pack or loose file owning the valid handle's row
  // records for it; null when no file owns the row.
  virtual const char* GetResourceName(s32 handle) {
    (void)handle;
    return nullptr;
  }
  virtual bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
                         bool includeFolders) {
    (void)folder;
    (void)root;
    (void)names;
    (void)pattern;
    (void)includeFolders;
    return false;
  }
};

void SetPrototypeResourceHooks(PrototypeResourceHooks* hooks);
PrototypeResourceHooks& GetPrototypeResourceHooks();
