/*
 * Takes FrontEnd objects from MemNew and returns them through MemDelete.
 */
#include "ui/front_end.h"

#include "core/memory/memory.h"

void* FrontEnd::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void FrontEnd::operator delete(void* block) noexcept { MemDelete(block); }
