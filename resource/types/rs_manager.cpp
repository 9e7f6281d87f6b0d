/*
 * Supplies what a resource type gets when its manager overrides nothing: null objects, a refused
 * Write, size 0, batch 255 and notifications that do nothing. Two defaults lead on to another
 * virtual, so a manager can override just the target: Construct hands the first main file to Load,
 * and ReleaseSegments calls FreeSegments. BlockingGet is the one default that works on the
 * instance table.
 */
#include "resource/types/rs_manager.h"

#include "core/containers/array.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"

RsManager::~RsManager() = default;

bool RsManager::Initialize() { return true; }

void* RsManager::BlockingGet(const RsTypeDescriptor* descriptor, u32 row) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr) return nullptr;
  // Read before the unload, because UnloadRow takes the pinned state as an argument.
  bool pinned = table->GetPinCount(row) != 0;
  table->UnloadRow(row, descriptor, pinned, false, false);
  // An object still in the row after the unload is the answer; a row without one goes on to the
  // blocking request.
  if (void* object = table->GetLoadedObject(row)) return object;
  return GetResourceInstance(table, row, descriptor, kRsPriority_Blocking, false, true, false);
}

void* RsManager::CreateObject(const RsTypeDescriptor*) { return nullptr; }

void RsManager::DestroyObject(const RsTypeDescriptor*, void*) {}

void* RsManager::Load(const RsTypeDescriptor*, const u8*, MemFile&) { return nullptr; }

void* RsManager::Construct(RsCacheHelper&, const RsTypeDescriptor* descriptor, const u8* params,
                           MemFile*, Array<MemFile*>& mainFiles, File*) {
  // Emptiness is tested first because element 0 exists only in a filled array; Load takes a
  // reference, so a null file must stop here.
  if (mainFiles.IsEmpty() || mainFiles[0] == nullptr) return nullptr;
  return Load(descriptor, params, *mainFiles[0]);
}

bool RsManager::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void*, u8*, File*,
                      File*) {
  return false;
}

void RsManager::LayoutSegments(const u8*, u32, Array<RsLoadSegment>&) {}

void RsManager::ReleaseSegments(Array<RsLoadSegment>& segments) { FreeSegments(segments); }

void RsManager::FreeSegments(Array<RsLoadSegment>&) {}

u32 RsManager::GetMemorySize(const void*) { return 0; }

void* RsManager::MakePlaceholder(s32, const RsTypeDescriptor*) { return nullptr; }

u8 RsManager::PickBatch(s32, const RsTypeDescriptor*, u32, const u8*) { return 255; }

void RsManager::OnRequestCancelled(s32, const RsTypeDescriptor*, u32, const u8*) {}

void RsManager::OnRequestRead(s32, const RsTypeDescriptor*, u32, const u8*) {}

void RsManager::OnBlockingWait(s32, const RsTypeDescriptor*) {}
