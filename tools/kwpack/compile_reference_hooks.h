// The tools run without a resource table, so the usual hooks would turn
// every reference in a text they compile ("@Worlds/.../Tile.Hfld",
// "@Effects/Spark") into the null handle and the compiled file would lose
// it. While one of these hooks lives it stands in: each referenced name
// gets a handle of its own and writing the handle gives the same name
// back, so the compiled text names exactly what the source named. The game
// resolves the names when it loads the file. Everything else goes to the
// hooks that were installed before, which the destructor puts back.
//
// Threads: the tool's one thread. Failures: an empty name resolves to the
// invalid handle; a handle these hooks did not give out has no name.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "object/prototype/prototype_resource_hooks.h"

namespace kwpack {

class CompileReferenceHooks : public PrototypeResourceHooks {
public:
  CompileReferenceHooks();
  ~CompileReferenceHooks() override;
  CompileReferenceHooks(const CompileReferenceHooks&) = delete;
  CompileReferenceHooks& operator=(const CompileReferenceHooks&) = delete;

  s32 ResolveResourceName(const char* name, const RsTypeDescriptor* type) override;
  const char* GetResourceName(s32 handle) override;

  s32 ResolveResourceId(const char* name) override;
  void* GetResourceInstance(s32 handle, s32 priority) override;
  bool IsLoadInProgress(s32 handle) override;
  void ForEachInstance(void (*visitor)(s32 handle, void* context), void* context) override;
  bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
                 bool includeFolders) override;

private:
  PrototypeResourceHooks* m_previous;
  std::deque<std::string> m_names;  // a deque keeps each name's characters in place
  std::map<std::string, s32> m_handles;
};

}  // namespace kwpack
