/*
 * Stores the movie paths and, on each start, the texture, the running flag and a start count,
 * turning null texts into empty ones.
 */
#include "ui/loading_monitor.h"

#include "core/memory/memory.h"

LoadingMonitor::LoadingMonitor(const char* savingMovie, const char* loadingMovie)
    : m_saving(savingMovie != nullptr ? savingMovie : ""), m_loading(loadingMovie != nullptr ? loadingMovie : "") {}

void LoadingMonitor::Start(const char* texture) {
  m_texture.SetText(texture != nullptr ? texture : "");
  m_running = true;
  // Counts repeated starts too, even without a Stop between them.
  ++m_starts;
}

void* LoadingMonitor::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void LoadingMonitor::operator delete(void* block) noexcept { MemDelete(block); }
