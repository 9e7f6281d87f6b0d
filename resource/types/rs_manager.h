// RsManager: the base of every resource manager, the object that turns a
// type's loaded bytes into an object, writes an object back into its
// compiled form and frees it. The instance table, the resource thread and
// the I/O scheduler call it through the operations below, in this order of
// declaration; each default is what a type without a need of its own gets.
//
// Load segments: a load hands the manager one or more memory blocks
// (RsLoadSegment); the manager sees each as a MemFile. The entry's extra
// part comes first (its own block), then the main part (one block, or the
// blocks LayoutSegments provided for types with flag 0x10).
//
// Ownership: a manager is a static object of its type's code; the base
// destructor frees nothing. Objects it creates belong to the instance
// table's rows and come back to DestroyObject. Threads: Construct, Load and
// ReleaseSegments run on the resource thread (or the owner thread),
// LayoutSegments and the batch hooks on the I/O threads, BlockingGet and
// OnBlockingWait on any waiting thread. Failures: null objects; the loader
// reports them.
#pragma once

#include "core/types.h"

template <class T>
class Array;
class File;
class MemFile;
class RsCacheHelper;
class RsMungeParams;
struct RsTypeDescriptor;

// One block that receives loaded bytes.
struct RsLoadSegment {
  u8* base;
  u32 filled;
  u32 capacity;
};

class RsManager {
public:
  RsManager() = default;
  virtual ~RsManager();
  RsManager(const RsManager&) = delete;
  RsManager& operator=(const RsManager&) = delete;

  // Once per type before its first load; false refuses the load.
  virtual bool Initialize();
  // Reloads the row: unloads it (retiring the object of a pinned row), then
  // answers the row's object, asking for it at priority 1000 when absent.
  virtual void* BlockingGet(const RsTypeDescriptor* descriptor, u32 row);
  // A new empty object; the base has none.
  virtual void* CreateObject(const RsTypeDescriptor* descriptor);
  virtual void DestroyObject(const RsTypeDescriptor* descriptor, void* object);
  // Builds the object from one segment; the base builds nothing.
  virtual void* Load(const RsTypeDescriptor* descriptor, const u8* params, MemFile& segment);
  // The resource thread's entry: Load with the first main-part file.
  virtual void* Construct(RsCacheHelper& helper, const RsTypeDescriptor* descriptor, const u8* params,
                          MemFile* extraFile, Array<MemFile*>& mainFiles, File* sourceFile);
  // Writes the object's compiled form into `mainFile` (and `extraFile`);
  // `outParams` receives the 16 bytes of manager parameters.
  virtual bool Write(RsCacheHelper& helper, const RsTypeDescriptor* descriptor,
                     const RsMungeParams* compileParams, void* object, u8* outParams, File* extraFile,
                     File* mainFile);
  virtual void LayoutSegments(const u8* params, u32 mainSize, Array<RsLoadSegment>& segments);
  // After a successful construction; the base calls FreeSegments.
  virtual void ReleaseSegments(Array<RsLoadSegment>& segments);
  virtual void FreeSegments(Array<RsLoadSegment>& segments);
  virtual u32 GetMemorySize(const void* object);
  // What stands in a row while its object is unloaded (flag 0x1000); the
  // same object for repeated calls on a row.
  virtual void* MakePlaceholder(s32 handle, const RsTypeDescriptor* descriptor);
  // The load batch a request joins (flag 0x4000), 255 for none.
  virtual u8 PickBatch(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize, const u8* params);
  virtual void OnRequestCancelled(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize,
                                  const u8* params);
  virtual void OnRequestRead(s32 handle, const RsTypeDescriptor* descriptor, u32 mainSize,
                             const u8* params);
  virtual void OnBlockingWait(s32 handle, const RsTypeDescriptor* descriptor);
};
