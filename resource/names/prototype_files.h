// LoosePrototypeFiles: the resource side of the prototype database until
// the resource instance table takes prototype resources over: it serves
// ".proto" files found as loose files under the data root (file root 1).
// Resource references of other types are resolved and named through the
// resource instance table.
//
// Each name that resolves to an existing file gets a row of its own (a
// handle (row << 4) | 1); rows are never given back. A blocking request
// reads the whole file and hands its text to PrototypeRsMgr::Load; the row
// is marked as loading meanwhile, so that a Require of the file being read
// is satisfied. Free and FreeAll hand loaded objects back to
// PrototypeRsMgr::Free, which unregisters the file's prototypes.
//
// Install makes it the object model's PrototypeResourceHooks; Remove frees
// every loaded file and restores the default hooks.
//
// Threads: any thread; a lock guards the rows (it is not held while a file
// is parsed, so that Require may load further files).
// Failures: names of missing files resolve to -16; a file that cannot be
// read loads as null (an ERROR line says which).
#pragma once

#include <mutex>

#include "core/containers/array.h"
#include "core/text/string.h"
#include "object/prototype/prototype_resource_hooks.h"

class LoosePrototypeFiles : public PrototypeResourceHooks {
public:
  LoosePrototypeFiles() = default;
  ~LoosePrototypeFiles() override;

  s32 ResolveResourceId(const char* name) override;
  void* GetResourceInstance(s32 handle, s32 priority) override;
  bool IsLoadInProgress(s32 handle) override;
  void ForEachInstance(void (*visitor)(s32 handle, void* context), void* context) override;
  bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
                 bool includeFolders) override;
  // Resources of other types, for resource references: resolved among the
  // mounted packs and loose files, named by the file that owns the row of
  // the resource instance table.
  s32 ResolveResourceName(const char* name, const RsTypeDescriptor* type) override;
  const char* GetResourceName(s32 handle) override;

  // Frees the row's loaded object (its prototypes are unregistered).
  void Free(s32 handle);
  // Frees every loaded object, latest loaded first.
  void FreeAll();
  u32 GetRowCount();

  // The process's adapter, installed as the prototype hooks; Remove frees
  // what it loaded and uninstalls it.
  static void Install();
  static void Remove();

private:
  struct Row {
    String path;
    void* object = nullptr;
    bool loading = false;
    u32 loadOrder = 0;
  };
  // The row of a valid handle, or null; call under the lock.
  Row* RowOf(s32 handle);

  std::recursive_mutex m_lock;
  Array<Row*> m_rows;
  u32 m_loads = 0;
};
