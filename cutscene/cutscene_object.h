// CutsceneObject: a restore action. Whatever its constructor changes in
// the world for a cutscene, its destructor undoes. A cutscene command owns
// the restore actions it made (CutsceneCommand::AddRestoreAction) and
// deletes them, the last added first, when it is deleted with its
// timeline. Allocated with the tag Cutscene. Threads: main thread.
#pragma once

#include "core/memory/memory.h"

class CutsceneObject {
public:
  virtual ~CutsceneObject() = default;

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
  static void operator delete(void* block) { MemDelete(block); }
};
