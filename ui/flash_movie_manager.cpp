/*
 * Holds the added movies and the kit state behind one global pointer. Advance and AdvanceMovie
 * step movies with m_advancing set; a RemoveMovie call made meanwhile goes to m_removals, which
 * FlushRemovals drains when the outermost step ends. The constructor publishes the manager and
 * routes the device's notices to its kit, and the destructor withdraws both. StartFlashUi stores
 * the script state that InitializeKit later hands to the command handler.
 */
#include "ui/flash_movie_manager.h"

#include "render/device/ui_kit_notices.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/blob.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_resources.h"
#include "ui/flash_movie.h"

namespace {

FlashMovieManager* g_flashMovieManager = nullptr;

// The device's notices reach the kit of the one manager.
void ReleaseManagerKitTexture(void* kitTexture) {
  if (g_flashMovieManager != nullptr) ReleaseKitTexture(g_flashMovieManager->GetKit(), kitTexture);
}
void ReleaseManagerKitDeviceResources() {
  if (g_flashMovieManager == nullptr) return;
  FlashKitState& kit = g_flashMovieManager->GetKit();
  if (kit.renderer != nullptr) kit.renderer->ResetVideoMode();
}
void MarkManagerKitDeviceReset() {
  if (g_flashMovieManager != nullptr) g_flashMovieManager->GetKit().deviceWasReset = true;
}

}  // namespace

FlashMovieManager::FlashMovieManager() : m_kit(std::make_unique<FlashKitState>()) {
  g_flashMovieManager = this;
  UiKitNotices notices;
  notices.releaseKitTexture = &ReleaseManagerKitTexture;
  notices.releaseDeviceResources = &ReleaseManagerKitDeviceResources;
  notices.deviceWasReset = &MarkManagerKitDeviceReset;
  SetUiKitNotices(&notices);
}

FlashMovieManager::~FlashMovieManager() {
  // Movies go before the kit, while the global is still set, so their destroy listeners can still
  // reach the manager through Get().
  for (FlashMovie* movie : m_movies) delete movie;
  m_kit.reset();
  // A manager constructed later would have taken the global over; its pointer and notices are then
  // left alone.
  if (g_flashMovieManager == this) {
    g_flashMovieManager = nullptr;
    SetUiKitNotices(nullptr);
  }
}

void FlashMovieManager::InitializeKit(u32 textLanguage) {
  InitializeFlashKit(*m_kit, textLanguage);
  // The pointer is copied here, so SetScriptState has to come before this call to reach the
  // handler.
  if (m_kit->fsCommandHandler != nullptr) m_kit->fsCommandHandler->scriptState = m_state;
}

bool FlashMovieManager::IsKitInitialised() const { return m_kit->initialised; }

FlashMovieManager* FlashMovieManager::Get() { return g_flashMovieManager; }

void FlashMovieManager::Advance(f32 dt, s32 layer) {
  if (layer == 0 || layer == 1) ++m_advances[layer];
  m_advancing = true;
  // By index: a movie may ask for movies to be added while it advances.
  for (size_t i = 0; i < m_movies.size(); ++i)
    if (m_movies[i]->layer == layer) m_movies[i]->Advance(dt);
  m_advancing = false;
  // Removals wait until the loop is done, because erasing inside it would shift the indices and
  // skip a movie.
  FlushRemovals();
}

FlashMovie* FlashMovieManager::LoadMovie(const char* movieResource, s32 loadFlags, s32 scaleMode) {
  (void)loadFlags;
  (void)scaleMode;
  if (movieResource == nullptr || movieResource[0] == '\0') return nullptr;
  return new FlashMovie(Name::Intern(movieResource, kNAME_Copy));
}

void FlashMovieManager::AddMovie(FlashMovie* movie, u32 flags, s32 layer) {
  (void)flags;
  if (movie == nullptr) return;
  // Set before the duplicate check, so adding a held movie again moves it to the new layer.
  movie->layer = layer;
  for (FlashMovie* held : m_movies)
    if (held == movie) return;
  m_movies.push_back(movie);
}

void FlashMovieManager::AdvanceMovie(FlashMovie* movie, f32 seconds) {
  if (movie == nullptr) return;
  // A call from inside another step leaves the flag and the removals to that outer step.
  const bool outer = !m_advancing;
  m_advancing = true;
  movie->Advance(seconds);
  if (!outer) return;
  m_advancing = false;
  FlushRemovals();
}

void FlashMovieManager::RemoveMovie(FlashMovie* movie, bool destroy) {
  if (movie == nullptr) return;
  if (m_advancing) {
    m_removals.push_back(PendingRemoval{movie, destroy});
    return;
  }
  RemoveNow(movie, destroy);
}

// A movie not on the list is not deleted even with destroy set. That also makes a removal queued
// twice delete only once, as the second finds no match.
void FlashMovieManager::RemoveNow(FlashMovie* movie, bool destroy) {
  for (size_t i = 0; i < m_movies.size(); ++i)
    if (m_movies[i] == movie) {
      m_movies.erase(m_movies.begin() + i);
      if (destroy) delete movie;
      return;
    }
}

void FlashMovieManager::FlushRemovals() {
  // The swap gives the loop a list of its own, which stays fixed whatever the destroy listeners
  // do.
  std::vector<PendingRemoval> removals;
  removals.swap(m_removals);
  for (const PendingRemoval& removal : removals) RemoveNow(removal.movie, removal.destroy);
}

FlashMovie* FlashMovieManager::FindMovie(const Name& name) const {
  if (name.IsEmpty()) return nullptr;
  for (FlashMovie* movie : m_movies)
    if (movie->GetName() == name) return movie;
  return nullptr;
}

bool StartFlashUi(lua_State* state) {
  if (g_flashMovieManager != nullptr) return false;
  FlashMovieManager* manager = new FlashMovieManager;
  if (manager == nullptr) return false;
  manager->SetScriptState(state);
  // The font configuration and the default font movie are on their way
  // before the kit set-up needs them.
  FlashKitState& kit = manager->GetKit();
  kit.flashConfig = GetFlashConfigRef("UI/FlashConfig");
  RequestFlashConfig(kit.flashConfig);
  kit.defaultFontFile = ResolveBlobId(kBuiltInFontFile);
  if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get(); table != nullptr && (kit.defaultFontFile & 1) != 0) {
    // The reference is taken before the load is requested. An id with its low bit clear gets
    // neither; otherwise the index is the id shifted right by four, 0x123 giving 0x12.
    table->AdjustRefCounts(&kit.defaultFontFile, 1, +1);
    GetResourceInstance(table, u32(kit.defaultFontFile) >> 4, RsTypeOf<Blob>::Descriptor(), kRsPriority_Default,
                        false, false, false);
  }
  return true;
}

// The destructor clears the global, so StartFlashUi can run again afterwards.
void ShutdownFlashUi() { delete g_flashMovieManager; }
