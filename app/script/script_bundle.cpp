#include "app/script/script_bundle.h"

#include <cstring>
#include <new>
#include <string>

#include "core/memory/memory.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"

namespace {

constexpr const char* kBootScriptPath = "Data/Config/boot.lua";
constexpr const char* kInputScriptPath = "Data/Config/input.lua";

Rs_InstanceMgr* ScriptBundleTableOf(s32 handle, u32* row) {
  if ((handle & 1) == 0) return nullptr;
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  *row = u32(handle) >> 4;
  if (table == nullptr || *row >= table->GetRowCount()) return nullptr;
  return table;
}

void AddScannedScript(void* context, const char* path, size_t length) {
  std::string name(path, length);
  static_cast<ScriptBundle*>(context)->Add(ResolveBlobId(name.c_str()));
}

}  // namespace

ScriptBundle::ScriptBundle() : m_members(kMEMTAG_RsrcClump) {}

ScriptBundle::~ScriptBundle() { Release(); }

void ScriptBundle::AddReference() {
  if (m_referenced) return;
  m_referenced = true;
  for (s32 handle : m_members) RsHandle::AddRef(handle);
}

void ScriptBundle::Add(s32 handle) {
  m_members.PushBack(handle);
  if (m_referenced) RsHandle::AddRef(handle);
}

void ScriptBundle::Preload() {
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  for (s32 handle : m_members) {
    u32 row = 0;
    if (Rs_InstanceMgr* table = ScriptBundleTableOf(handle, &row))
      GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, false, false);
  }
}

u32 ScriptBundle::Load() {
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  u32 loaded = 0;
  for (s32 handle : m_members) {
    u32 row = 0;
    Rs_InstanceMgr* table = ScriptBundleTableOf(handle, &row);
    if (table != nullptr &&
        GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false) != nullptr)
      ++loaded;
  }
  return loaded;
}

void ScriptBundle::Release() {
  if (!m_referenced) return;
  m_referenced = false;
  for (s32 handle : m_members) RsHandle::Release(handle);
}

ScriptBundle* BuildScriptBundle() {
  const s32 boot = ResolveBlobId(kBootScriptPath);
  const s32 input = ResolveBlobId(kInputScriptPath);
  void* block = MemNew(sizeof(ScriptBundle), kMEMTAG_RsrcClump);
  if (block == nullptr) return nullptr;
  ScriptBundle* bundle = new (block) ScriptBundle();
  bundle->AddReference();
  bundle->Add(boot);
  bundle->Add(input);
  u32 row = 0;
  Rs_InstanceMgr* table = ScriptBundleTableOf(boot, &row);
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  const Blob* blob = table != nullptr ? static_cast<const Blob*>(table->Lock(row, descriptor)) : nullptr;
  if (blob != nullptr)
    ScanScriptBundlePaths(reinterpret_cast<const char*>(blob->bytes), blob->size, &AddScannedScript, bundle);
  bundle->Preload();
  if (table != nullptr) table->Unlock(row, descriptor);
  return bundle;
}

void DestroyScriptBundle(ScriptBundle* bundle) {
  if (bundle == nullptr) return;
  bundle->~ScriptBundle();
  MemDelete(bundle);
}
