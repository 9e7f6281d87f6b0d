/*
 * Gathers boot.lua, input.lua and the scripts named in boot.lua's text into one preloaded clump.
 * BuildScriptBundle locks the boot Blob so that ScanScriptBundlePaths can read its bytes, and each
 * hit comes back through AddScannedScript, which receives the clump as its context.
 * DestroyScriptBundle takes apart the block that was allocated there, so it must be given that
 * same pointer.
 */
#include "app/script/script_bundle.h"

#include <new>
#include <string>

#include "core/memory/memory.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/blob.h"

namespace {

constexpr const char* kBootScriptPath = "Data/Config/boot.lua";
constexpr const char* kInputScriptPath = "Data/Config/input.lua";

void AddScannedScript(void* context, const char* path, size_t length) {
  std::string name(path, length);
  Clump::AddResource(ResolveBlobId(name.c_str()), static_cast<Clump*>(context));
}

}  // namespace

Clump* BuildScriptBundle() {
  const s32 boot = ResolveBlobId(kBootScriptPath);
  const s32 input = ResolveBlobId(kInputScriptPath);
  void* block = MemNew(sizeof(Clump), kMEMTAG_RsrcClump);
  if (block == nullptr) return nullptr;
  Clump* bundle = static_cast<Clump*>(block);
  Clump::InitNamed("LuaScripts", bundle);
  Clump::AdjustReference(1, bundle);
  Clump::AddResource(boot, bundle);
  Clump::AddResource(input, bundle);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* descriptor = RsTypeOf<Blob>::Descriptor();
  // Bit 0 marks a valid handle and the row sits above the low four bits: 0x35 is valid and names
  // row 3.
  const u32 row = u32(boot) >> 4;
  const bool bootValid = (boot & 1) != 0 && table != nullptr && row < table->GetRowCount();
  const Blob* blob = bootValid ? static_cast<const Blob*>(table->Lock(row, descriptor)) : nullptr;
  if (blob != nullptr)
    ScanScriptBundlePaths(reinterpret_cast<const char*>(blob->bytes), blob->size, &AddScannedScript, bundle);
  Clump::Preload(bundle, 3);
  if (bootValid) table->Unlock(row, descriptor);
  return bundle;
}

void DestroyScriptBundle(Clump* bundle) {
  if (bundle == nullptr) return;
  Clump::Delete(bundle);
  bundle->~Clump();
  MemDelete(bundle);
}
