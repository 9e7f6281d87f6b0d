/*
 * Connects prototype files to the resource system in both directions. PrototypeResourceMgr turns
 * loaded text into a PrototypeFile through PrototypeRsMgr, and writes or frees it the same way.
 * TablePrototypeHooks serves the object model's requests from the instance table, translating
 * between handles and rows. Its handle-taking methods check the table and the handle first, so
 * they answer null or false when the table does not exist.
 */
#include "resource/types/prototype_resource.h"

#include "core/containers/array.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "object/prototype/prototype_database.h"
#include "object/prototype/prototype_resource_hooks.h"
#include "object/stream/byte_stream.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"
#include "resource/files/mem_file.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_cache_helper.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

PrototypeResourceMgr g_prototypeResourceMgr;

// Native: the object size does not seed the type hash.
RsTypeDescriptor g_prototypeResourceDescriptor{
    "PrototypeResource", "prto", "A .proto file containing multiple prototypes; NOT an individual prototype", 16,
    kRSC_Game,           0x402,  0,
    kRSK_Native,         &g_prototypeResourceMgr};

// The row sits above the low four bits: handle 0x2A1 gives row 0x2A, which is 42. The unsigned
// cast keeps a negative handle from shifting in sign bits.
u32 PrototypeRowOf(s32 handle) { return u32(handle) >> 4; }

// Bit 0 must be set, so the invalid handle -16, whose low four bits are clear, is refused before
// its row is looked at.
bool IsPrototypeTableHandle(Rs_InstanceMgr* table, s32 handle) {
  return table != nullptr && (handle & 1) != 0 && PrototypeRowOf(handle) < table->GetRowCount();
}

// Packs the caller's function and context into the single context pointer that the table passes
// along.
struct PrototypeVisit {
  void (*visitor)(s32 handle, void* context);
  void* context;
};

void VisitPrototypeRow(void* context, const RsTypeDescriptor*, void*, RsFile*, u32 row, u32) {
  auto* visit = static_cast<PrototypeVisit*>(context);
  // The reverse of PrototypeRowOf, with bit 0 set so that the handle passes
  // IsPrototypeTableHandle: row 42 becomes 0x2A1.
  visit->visitor(s32((row << 4) | 1u), visit->context);
}

// The object model's resource hook, answered by the instance table.
class TablePrototypeHooks : public PrototypeResourceHooks {
public:
  s32 ResolveResourceId(const char* name) override {
    if (name == nullptr || name[0] == '\0') return kInvalidPrototypeHandle;
    return ResolveResourceIdLocked(name, &g_prototypeResourceDescriptor);
  }
  void* GetResourceInstance(s32 handle, s32 priority) override {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (!IsPrototypeTableHandle(table, handle)) return nullptr;
    // Decided on the signed value, before a negative priority is raised to 0 for the unsigned
    // parameter; -5 is therefore a non-blocking request at 0.
    const bool blocking = priority >= s32(kRsPriority_Blocking);
    // The leading :: is needed: inside the class the plain name finds this method and hides the
    // free function.
    return ::GetResourceInstance(table, PrototypeRowOf(handle), &g_prototypeResourceDescriptor,
                                 priority < 0 ? 0u : u32(priority), false, blocking, false);
  }
  bool IsLoadInProgress(s32 handle) override {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    return IsPrototypeTableHandle(table, handle) && (table->GetState(PrototypeRowOf(handle)) & kRSROW_Pending) != 0;
  }
  void ForEachInstance(void (*visitor)(s32 handle, void* context), void* context) override {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    if (table == nullptr || visitor == nullptr) return;
    // Lives on the stack, so the table must finish its visits before ForEachInstance returns.
    PrototypeVisit visit{visitor, context};
    table->ForEachInstance(&g_prototypeResourceDescriptor, &VisitPrototypeRow, &visit, false);
  }
  bool FindFiles(const char* folder, int root, Array<String>& names, const char* pattern,
                 bool includeFolders) override {
    return ::FindFiles(folder, root, names, pattern, includeFolders);
  }
  s32 ResolveResourceName(const char* name, const RsTypeDescriptor* type) override {
    return ResolveResourceIdLocked(name, type);
  }
  const char* GetResourceName(s32 handle) override {
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    return IsPrototypeTableHandle(table, handle) ? table->GetResourceName(PrototypeRowOf(handle)) : nullptr;
  }
};

TablePrototypeHooks g_tablePrototypeHooks;

}  // namespace

RsTypeDescriptor* RsTypeOf<PrototypeResource>::Descriptor() { return &g_prototypeResourceDescriptor; }

void* PrototypeResourceMgr::Construct(RsCacheHelper& helper, const RsTypeDescriptor*, const u8*, MemFile*,
                                      Array<MemFile*>& mainFiles, File*) {
  Array<char> text(kMEMTAG_Prototype);
  for (MemFile* piece : mainFiles) {
    if (piece == nullptr) continue;
    const s64 size = piece->GetSize();
    if (size <= 0) continue;
    // Each piece goes after the previous ones: pieces of 10 and 5 bytes land at 0 and 10. The
    // count is checked after growing because an array that could not grow shows it only there, and
    // reading into it would overrun.
    const u32 at = text.Count();
    text.SetCount(at + u32(size), true);
    if (text.Count() != at + u32(size)) return nullptr;
    // Rewound so that the whole piece is read, wherever its position was left.
    piece->Seek(0, kFileSeek_Begin);
    if (piece->Read(text.Data() + at, u32(size)) != s32(size)) return nullptr;
  }
  // Taken before the terminator is added, so 15 bytes of text give a length of 15 in an array of
  // 16.
  const u32 length = text.Count();
  text.PushBack('\0');
  if (text.Count() != length + 1) return nullptr;
  const char* name = nullptr;
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get()) name = table->GetResourceName(PrototypeRowOf(helper.GetHandle()));
  return PrototypeRsMgr::Get().Load(text.Data(), length, name);
}

void PrototypeResourceMgr::DestroyObject(const RsTypeDescriptor*, void* object) {
  // The object is a PrototypeFile made by Load, although the type is registered under
  // PrototypeResource.
  PrototypeRsMgr::Get().Free(static_cast<PrototypeFile*>(object));
}

bool PrototypeResourceMgr::Write(RsCacheHelper&, const RsTypeDescriptor*, const RsMungeParams*, void* object, u8*,
                                 File*, File* mainFile) {
  if (object == nullptr || mainFile == nullptr) return false;
  // The text is built in memory first, so the file gets one write whose count can be checked; a
  // file without definitions writes nothing and succeeds.
  Array<u8> bytes(kMEMTAG_Prototype);
  ArrayWriter writer(bytes);
  PrototypeRsMgr::Get().Write(static_cast<const PrototypeFile*>(object), writer);
  return bytes.IsEmpty() || mainFile->Write(bytes.Data(), bytes.Count()) == s32(bytes.Count());
}

void InstallPrototypeResourceHooks() { SetPrototypeResourceHooks(&g_tablePrototypeHooks); }

void RemovePrototypeResourceHooks() {
  // Removes only this file's own hook; if another one has been installed since, it stays.
  if (&GetPrototypeResourceHooks() == &g_tablePrototypeHooks) SetPrototypeResourceHooks(nullptr);
}
