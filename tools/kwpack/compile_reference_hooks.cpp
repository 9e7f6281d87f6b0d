/*
 * Numbers each distinct reference name on its first resolve and answers later lookups from the
 * same two tables, one per direction. Calls that need real resources go to the hooks saved at
 * construction, so those must outlive this object.
 */
#include "tools/kwpack/compile_reference_hooks.h"

namespace kwpack {

// The current hooks are saved before this object replaces them, so nested objects must be
// destroyed in reverse order of creation.
CompileReferenceHooks::CompileReferenceHooks() : m_previous(&GetPrototypeResourceHooks()) {
  SetPrototypeResourceHooks(this);
}

CompileReferenceHooks::~CompileReferenceHooks() { SetPrototypeResourceHooks(m_previous); }

s32 CompileReferenceHooks::ResolveResourceName(const char* name, const RsTypeDescriptor*) {
  if (name == nullptr || name[0] == '\0') return kInvalidPrototypeHandle;
  auto found = m_handles.find(name);
  if (found != m_handles.end()) return found->second;
  // The name's index sits above four low bits and bit 0 is set, which GetResourceName checks: the
  // first three names get 1, 17 and 33.
  const s32 handle = s32((u32(m_names.size()) << 4) | 1u);
  m_names.emplace_back(name);
  m_handles.emplace(m_names.back(), handle);
  return handle;
}

const char* CompileReferenceHooks::GetResourceName(s32 handle) {
  const u32 index = u32(handle) >> 4;
  if ((handle & 1) == 0 || handle < 0 || index >= m_names.size()) return nullptr;
  return m_names[index].c_str();
}

s32 CompileReferenceHooks::ResolveResourceId(const char* name) { return m_previous->ResolveResourceId(name); }

void* CompileReferenceHooks::GetResourceInstance(s32 handle, s32 priority) {
  return m_previous->GetResourceInstance(handle, priority);
}

bool CompileReferenceHooks::IsLoadInProgress(s32 handle) { return m_previous->IsLoadInProgress(handle); }

void CompileReferenceHooks::ForEachInstance(void (*visitor)(s32 handle, void* context), void* context) {
  m_previous->ForEachInstance(visitor, context);
}

bool CompileReferenceHooks::FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
                                      bool includeFolders) {
  return m_previous->FindFiles(folder, root, names, pattern, includeFolders);
}

}  // namespace kwpack
