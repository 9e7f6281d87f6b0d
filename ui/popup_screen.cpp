/*
 * Takes popup memory from the tagged heap; with a noexcept operator new, a null block makes the
 * new expression yield null.
 */
#include "ui/popup_screen.h"

#include "core/memory/memory.h"

void* PopupScreen::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void PopupScreen::operator delete(void* block) noexcept { MemDelete(block); }

void* SplashScreen::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_DebugUI); }

void SplashScreen::operator delete(void* block) noexcept { MemDelete(block); }
