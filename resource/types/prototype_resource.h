// PrototypeResource: a ".proto" file as one resource ("prto", flags 0x402:
// names keep their path and are found as loose files; never in the asset
// cache). Its object is the prototype database's PrototypeFile
// (object/prototype/prototype_database.h), not an individual prototype.
//
// PrototypeResourceMgr builds the object by handing the file's text to
// PrototypeRsMgr::Load (which parses it and follows its Require lines,
// loading those files blocking first) and gives objects back to
// PrototypeRsMgr::Free, which unregisters the file's prototypes. Objects
// are built on whichever thread waits for the row (a Require nests such a
// wait) and stay until the instance table shuts down.
//
// The object model reaches prototype files through its resource hook
// (object/prototype/prototype_resource_hooks.h); InstallPrototypeResource-
// Hooks installs the instance table's answer: names resolve among the
// mounted files (a ".proto" name as a loose file under the read root),
// loads are GetResourceInstance requests (blocking at 1000), "in progress"
// is the row's load-pending bit. Rs_Init installs it and Rs_Exit removes
// it.
//
// Registration: RegisterResourceTypes. Threads: as every manager; the hook
// from any thread. Failures: null objects, the invalid handle -16.
#pragma once

#include "resource/types/rs_manager.h"

struct RsTypeDescriptor;
template <class T>
struct RsTypeOf;

struct PrototypeResource {
  static constexpr const char* kTypeName = "PrototypeResource";
};

template <>
struct RsTypeOf<PrototypeResource> {
  static RsTypeDescriptor* Descriptor();
};

class PrototypeResourceMgr : public RsManager {
public:
  // The loaded text of every piece, in order, parsed as one file named
  // after the row's resource.
  void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params,
                  MemFile* extraFile, Array<MemFile*>& mainFiles, File* sourceFile) override;
  void DestroyObject(const RsTypeDescriptor* descriptor, void* object) override;
  // The file's definitions as prototype text.
  bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const RsMungeParams* compileParams,
             void* object, u8* outParams, File* extraFile, File* mainFile) override;
};

// Installs (or removes, restoring the object model's default) the
// instance table's prototype resource hook.
void InstallPrototypeResourceHooks();
void RemovePrototypeResourceHooks();
