/*
 * Keeps the interface movies from loading to destruction, and steps and draws them in depth order.
 * A movie is prepared with references to its textures and file, then added, which builds its view
 * if it has a resource and lists it. Advancing feeds input, queued variables and time to the
 * movies, and rendering draws the active views that have advanced at least once. The Flash lock
 * guards the list during this work; where the device is held as well, it is taken first. Removals
 * asked for during an advance are parked and worked off later on the main thread, so the list does
 * not shrink while it is walked.
 */
#include "ui/flash/flash_movie_manager.h"

extern "C" {
#include <lua.h>
}

#include <algorithm>
#include <cstring>
#include <string>

#include "app/input/input_mapping.h"
#include "core/memory/memory.h"
#include "core/threads/thread.h"
#include "render/device/texture.h"
#include "render/device/ui_kit_notices.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_graph.h"
#include "render/scene/text_draw_list.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/blob.h"
#include "ui/flash/flash_device_renderer.h"
#include "ui/flash/flash_kit.h"
#include "ui/flash/flash_kit_adapters.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_resources.h"
#include "ui/localisation/line_database.h"

namespace {

FlashMovieManager* g_flashMovieManager = nullptr;

constexpr const char* kKeyIconMovie = "UI/Flash/PC_Keys/PC_Keys";

// Until a main thread id is recorded, each caller counts as the main thread.
bool ManagerOnMainThread() { return Thread::MainThreadId() == 0 || Thread::IsMainThread(); }

// The device is taken from the render thread before the Flash lock, and
// given back after it.
class DeviceHold {
public:
  // Locals are destroyed in reverse order, so a DeviceHold must be declared above the
  // FlashLockHold in its scope. The scene graph is remembered so that the release goes to the one
  // that was acquired; with none, the hold does nothing.
  DeviceHold() : m_scene(SceneGraph::Get()) {
    if (m_scene != nullptr) m_scene->AcquireDevice();
  }
  ~DeviceHold() {
    if (m_scene != nullptr) m_scene->ReleaseDevice();
  }
  DeviceHold(const DeviceHold&) = delete;
  DeviceHold& operator=(const DeviceHold&) = delete;

private:
  SceneGraph* m_scene;
};

// The low bit marks a handle that names a table row; others are ignored. The -16 used below for
// "no file" has that bit clear, so passing it here has no effect.
void AdjustRow(s32 handle, s32 delta) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table != nullptr && (handle & 1) != 0) table->AdjustRefCounts(&handle, 1, delta);
}

// The row number sits above the low four bits: handle 0x231 asks for row 0x23.
void RequestRow(s32 handle, const RsTypeDescriptor* type, u32 priority) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (table == nullptr || type == nullptr || (handle & 1) == 0) return;
  GetResourceInstance(table, u32(handle) >> 4, type, priority, false, false, false);
}

// The file name part of a path: after the last "/" or "\".
std::string ShortNameOf(const char* path) {
  // Null gives an empty name, and a path without separators comes back whole.
  // "UI/Flash/PC_Keys/PC_Keys" gives "PC_Keys".
  if (path == nullptr) return std::string();
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last != nullptr ? std::string(last + 1) : std::string(path);
}

// True from a ratio of 16:10 upwards, compared in 64-bit integers to avoid overflow and rounding.
// 1920x1080 gives 19200 >= 17280, so it is wide; 1280x1024 gives 12800 against 16384, so it is
// not. A target with no size yet counts as wide.
bool WideScreen(s32 width, s32 height) {
  if (width == 0 && height == 0) return true;
  return s64(width) * 10 >= s64(height) * 16;
}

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
  // Only a flag is set here; Render acts on it at the next draw and then clears it.
  if (g_flashMovieManager != nullptr) g_flashMovieManager->GetKit().deviceWasReset = true;
}

}  // namespace

FlashMovieManager::FlashMovieManager() : m_kit(std::make_unique<FlashKitState>()) {
  // Set before the notices are registered, because their functions reach the kit through this
  // pointer.
  g_flashMovieManager = this;
  UiKitNotices notices;
  notices.releaseKitTexture = &ReleaseManagerKitTexture;
  notices.releaseDeviceResources = &ReleaseManagerKitDeviceResources;
  notices.deviceWasReset = &MarkManagerKitDeviceReset;
  SetUiKitNotices(&notices);
  SetFrameMovieOverlay(&DrawFlashMoviesForFrame);
  // The key-icon movie's record is on its way; it is made on the first
  // LoadMovie.
  m_keyIconResource = GetDUIMovieRef(kKeyIconMovie);
  if (m_keyIconResource.IsValid()) {
    AdjustRow(m_keyIconResource.Handle(), +1);
    RequestRow(m_keyIconResource.Handle(), RsTypeOf<DUIMovie>::Descriptor(), kRsPriority_Blocking);
  }
}

FlashMovieManager::~FlashMovieManager() {
  {
    DeviceHold device;
    FlashLockHold hold;
    if (m_keyIconMovie != nullptr) m_pendingDestroy.push_back(m_keyIconMovie);
    m_keyIconMovie = nullptr;
    // RemoveMovie takes a movie off m_movies when it makes it pending, so the two lists do not
    // normally overlap. The search below keeps a movie that is also in the deferred list from
    // being deleted twice.
    for (FlashMovie* movie : m_movies) m_pendingDestroy.push_back(movie);
    for (FlashMovie* movie : m_deferredRemove)
      if (std::find(m_pendingDestroy.begin(), m_pendingDestroy.end(), movie) == m_pendingDestroy.end() &&
          movie->shortName.empty())
        m_pendingDestroy.push_back(movie);
    m_movies.clear();
    m_deferredRemove.clear();
    m_deferredRemoveAndDestroy.clear();
    // The movies go before the kit, since DestroyMovie uses the kit's command handler and releases
    // views and definitions made by its loader.
    DestroyPending();
    ShutdownFlashKit(*m_kit);
    m_kit.reset();
  }
  if (m_keyIconResource.IsValid()) AdjustRow(m_keyIconResource.Handle(), -1);
  if (g_flashMovieManager == this) {
    g_flashMovieManager = nullptr;
    SetUiKitNotices(nullptr);
    SetFrameMovieOverlay(nullptr);
  }
}

// Because this is noexcept, a null result makes the new expression yield null without running the
// constructor. Initialize relies on that for its null check.
void* FlashMovieManager::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Flash); }

void FlashMovieManager::operator delete(void* block) noexcept { MemDelete(block); }

FlashMovieManager* FlashMovieManager::Get() { return g_flashMovieManager; }

// Creates the single manager; false means that one already exists or that memory ran out. The kit
// is not initialised here: that waits for InitializeKit or for the first AddMovie with a resource.
bool FlashMovieManager::Initialize(lua_State* scriptState) {
  if (g_flashMovieManager != nullptr) return false;
  // The font configuration is on its way before the kit set-up needs it.
  RsRef<FlashConfig> config = GetFlashConfigRef("UI/FlashConfig");
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  if (config.IsValid() && (table == nullptr || table->GetLoadedObject(config.Row()) == nullptr))
    RequestFlashConfig(config);
  auto* manager = new FlashMovieManager;
  if (manager == nullptr) return false;
  manager->m_kit->flashConfig = config;
  manager->SetScriptState(scriptState);
  if (scriptState != nullptr) {
    // The script library's table; its functions join it later.
    const int top = lua_gettop(scriptState);
    lua_getglobal(scriptState, "flash");
    const bool present = lua_istable(scriptState, -1);
    lua_pop(scriptState, 1);
    // An existing table is kept, so functions already registered in it survive.
    if (!present) {
      lua_newtable(scriptState);
      lua_setglobal(scriptState, "flash");
    }
    lua_settop(scriptState, top);
  }
  FlashKitState& kit = manager->GetKit();
  kit.defaultFontFile = ResolveBlobId(kBuiltInFontFile);
  if ((kit.defaultFontFile & 1) != 0) {
    AdjustRow(kit.defaultFontFile, +1);
    RequestRow(kit.defaultFontFile, RsTypeOf<Blob>::Descriptor(), 1);
  }
  return true;
}

void FlashMovieManager::Shutdown() {
  FlashMovieManager* manager = g_flashMovieManager;
  if (manager == nullptr) return;
  // Unless it was added elsewhere, the key-icon movie still has layer 3 and no short name, so
  // RemoveMovie destroys it at once and clears the slot. The destructor then skips it.
  manager->RemoveMovie(&manager->m_keyIconMovie, false);
  delete manager;
}

void FlashMovieManager::SetScriptState(lua_State* state) {
  m_state = state;
  // The handler may not exist before the kit is initialised, so both places that initialise the
  // kit copy m_state into it afterwards.
  if (m_kit->fsCommandHandler != nullptr) m_kit->fsCommandHandler->scriptState = state;
}

void FlashMovieManager::InitializeKit(u32 textLanguage) {
  DeviceHold device;
  FlashLockHold hold;
  InitializeFlashKit(*m_kit, textLanguage);
  if (m_kit->fsCommandHandler != nullptr) m_kit->fsCommandHandler->scriptState = m_state;
}

bool FlashMovieManager::IsKitInitialised() const { return m_kit->initialised; }

void FlashMovieManager::SetTargetSize(s32 width, s32 height) {
  m_targetWidth = width;
  m_targetHeight = height;
}

void FlashMovieManager::GetTargetSize(s32* width, s32* height) const {
  // A render target overrides the size given to SetTargetSize.
  if (m_renderTarget != nullptr) {
    *width = s32(m_renderTarget->width);
    *height = s32(m_renderTarget->height);
    return;
  }
  *width = m_targetWidth;
  *height = m_targetHeight;
}

void FlashMovieManager::OnMouse(bool leftButtonDown, s32 y, s32 x) {
  FlashLockHold hold;
  m_mouse.OnMouse(leftButtonDown, y, x);
}

void FlashMovieManager::OnMouseWheel(u32 position, u32 wheelWord) {
  FlashLockHold hold;
  m_mouse.OnMouseWheel(position, wheelWord);
}

// ------------------------------------------------------------- loading

void FlashMovieManager::PrepareMovie(FlashMovie& movie, const DUIMovie& resource, s32 texturePriority,
                                     bool referenceTextures) {
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  // Each texture stored here is counted once, and DestroyMovie gives that count back. Invalid
  // references are left out of the movie's list.
  if (referenceTextures)
    for (const RsRef<Texture>& texture : resource.Textures) {
      if (!texture.IsValid()) continue;
      movie.textures.PushBack(texture);
      AdjustRow(texture.Handle(), +1);
      RequestRow(texture.Handle(), textureType, u32(texturePriority));
    }
  // Layer 3 together with an empty short name is how RemoveMovie recognises a movie that was never
  // added; AddMovie changes the layer and sets the name.
  movie.layer = 3;
  char mapped[kFlashPathCapacity];
  MapFlashPath(resource.FlashFile.Text(), mapped);
  // The reference keeps the file in place until AddMovie has built the view from it and lets it
  // go. DestroyMovie drops it if the movie was not added.
  movie.fileHandle = mapped[0] != '\0' ? ResolveBlobId(mapped) : -16;
  if ((movie.fileHandle & 1) != 0) {
    AdjustRow(movie.fileHandle, +1);
    RequestRow(movie.fileHandle, RsTypeOf<Blob>::Descriptor(), 1);
  } else {
    movie.fileHandle = -16;
  }
}

void FlashMovieManager::EnsureKeyIconMovie(bool referenceTextures) {
  FlashLockHold hold;
  if (m_keyIconMade) return;
  // Set before the attempt, so a missing record is not looked up again on later loads.
  m_keyIconMade = true;
  // Its record may have joined the data after the manager was made.
  if (!m_keyIconResource.IsValid()) {
    m_keyIconResource = GetDUIMovieRef(kKeyIconMovie);
    if (m_keyIconResource.IsValid()) AdjustRow(m_keyIconResource.Handle(), +1);
  }
  const DUIMovie* resource = FetchDUIMovie(m_keyIconResource);
  if (resource == nullptr) return;
  m_keyIconMovie = new FlashMovie;
  PrepareMovie(*m_keyIconMovie, *resource, 3, referenceTextures);
}

// The flag applies to the key-icon movie, and only on the load that makes it; the requested movie
// references its textures regardless. The result is not listed, so it is neither advanced nor
// drawn until AddMovie.
FlashMovie* FlashMovieManager::LoadMovie(RsRef<DUIMovie> resource, s32 texturePriority, bool referenceTextures) {
  if (!resource.IsValid()) return nullptr;
  EnsureKeyIconMovie(referenceTextures);
  const DUIMovie* record = FetchDUIMovie(resource);
  if (record == nullptr) return nullptr;
  auto* movie = new FlashMovie;
  PrepareMovie(*movie, *record, texturePriority, true);
  return movie;
}

FlashMovie* FlashMovieManager::LoadMovie(const char* resourceName, s32 texturePriority, bool referenceTextures) {
  if (resourceName == nullptr || resourceName[0] == '\0') return nullptr;
  const RsRef<DUIMovie> resource = GetDUIMovieRef(resourceName);
  FlashMovie* movie = nullptr;
  if (resource.IsValid()) movie = LoadMovie(resource, texturePriority, referenceTextures);
  // A name without a usable record still gives a movie, made from the name alone with no textures
  // or file from here. Null comes back just for a null or empty name.
  if (movie == nullptr) return new FlashMovie(Name::Intern(resourceName, kNAME_Copy));
  // Named after its resource, so that FindMovie knows it.
  movie->SetName(Name::Intern(resourceName, kNAME_Copy));
  return movie;
}

// --------------------------------------------------------------- adding

void FlashMovieManager::InsertSorted(FlashMovie* movie) {
  // The stable sort keeps movies of equal depth in the order they were added. With depths 1 and 5
  // listed, another 1 lands between them, so it advances and draws after the first 1.
  m_movies.push_back(movie);
  std::stable_sort(m_movies.begin(), m_movies.end(),
                   [](const FlashMovie* a, const FlashMovie* b) { return a->depth < b->depth; });
}

bool FlashMovieManager::MakeKitMovie(FlashMovie& movie, const DUIMovie& resource, s32 scaleKind) {
  FlashKitState& kit = *m_kit;
  const char* path = resource.FlashFile.Text();
  uikit::MovieInfo info;
  if (kit.loader == nullptr || !kit.loader->GetMovieInfo(path, &info)) return false;
  // The loader may call back while it creates the movie, so the current movie, the list for
  // created textures and the command target are set beforehand. On success m_current stays set
  // until AddMovie has listed the movie; on failure it is cleared here.
  m_current = &movie;
  kit.creatingMovieTextures = &movie.kit.createdTextures;
  FlashCommandTarget previous;
  if (kit.fsCommandHandler != nullptr) {
    previous = kit.fsCommandHandler->current;
    // No view exists yet, so the target carries just the movie's request flag. The former target
    // is put back afterwards, because a movie can be added while another one is advancing.
    kit.fsCommandHandler->current = FlashCommandTarget{nullptr, &movie.activeRequested};
  }
  movie.kit.definition = kit.loader->CreateMovie(path);
  if (movie.kit.definition != nullptr) {
    movie.kit.definition->SetFSCommandHandler(kit.fsCommandHandler);
    movie.kit.definition->SetUserEventHandler(kit.userEventHandler);
    movie.kit.view = movie.kit.definition->CreateInstance();
  }
  kit.creatingMovieTextures = nullptr;
  if (kit.fsCommandHandler != nullptr) kit.fsCommandHandler->current = previous;
  if (movie.kit.view == nullptr) {
    m_current = nullptr;
    return false;
  }
  movie.kit.info = movie.kit.definition->Info();
  uikit::MovieView& view = *movie.kit.view;
  view.SetBackgroundAlpha(movie.IsTransparentBackground() ? 0.0f : 1.0f);
  view.SetBackgroundColor(0);
  s32 width = 0, height = 0;
  GetTargetSize(&width, &height);
  uikit::Viewport& viewport = movie.kit.viewport;
  uikit::ScaleMode mode = uikit::ScaleMode::kNoBorder;
  // Kinds 0 and 2 span the whole target and differ in scale mode. Another value leaves the
  // viewport's rectangle as it was and uses kNoBorder.
  switch (scaleKind) {
    case 0:
      viewport.left = 0;
      viewport.top = 0;
      viewport.width = width;
      viewport.height = height;
      break;
    case 1:
      // Centred at its own size: a 640x480 movie on a 1280x720 target gets left 320 and top 120. A
      // movie larger than the target gets negative offsets.
      viewport.left = (width - movie.kit.info.width) / 2;
      viewport.top = (height - movie.kit.info.height) / 2;
      viewport.width = movie.kit.info.width;
      viewport.height = movie.kit.info.height;
      mode = uikit::ScaleMode::kNoScale;
      break;
    case 2:
      viewport.left = 0;
      viewport.top = 0;
      viewport.width = width;
      viewport.height = height;
      mode = uikit::ScaleMode::kShowAll;
      break;
    default: break;
  }
  movie.wideScreen = WideScreen(width, height);
  viewport.bufferWidth = width;
  viewport.bufferHeight = height;
  viewport.scale = 1.0f;
  viewport.aspectRatio = 1.0f;
  view.SetViewport(viewport);
  view.SetViewScaleMode(mode);
  view.SetViewAlignment(uikit::Align::kCenter);
  return true;
}

// Null can mean two things for the caller's pointer. If the movie has no usable record it is
// returned untouched and still exists; if the kit's movie could not be made, DestroyPending has
// already deleted it, so the pointer must not be used again.
FlashMovie* FlashMovieManager::AddMovie(FlashMovie* movie, RsRef<DUIMovie> resource, s32 scaleKind, s32 depth,
                                        bool addFlag) {
  if (movie == nullptr) return nullptr;
  const DUIMovie* record = movie->IsDetached() ? nullptr : FetchDUIMovie(resource);
  if (!movie->IsDetached() && record == nullptr) return nullptr;
  // 1-2: layer, names, depth; the textures pinned.
  movie->layer = 0;
  movie->addFlag = addFlag;
  movie->shortName = record != nullptr ? ShortNameOf(record->FlashFile.Text()) : ShortNameOf(movie->GetName().Text());
  movie->depth = depth;
  if (record != nullptr) {
    // LoadMovie may have filled this list already; filling it again would count each texture
    // twice.
    if (movie->textures.Count() == 0)
      for (const RsRef<Texture>& texture : record->Textures) {
        if (!texture.IsValid()) continue;
        movie->textures.PushBack(texture);
        AdjustRow(texture.Handle(), +1);
        RequestRow(texture.Handle(), RsTypeOf<Texture>::Descriptor(), 3);
      }
    // The flag makes the pin happen once, even if the movie is added again, and tells DestroyMovie
    // to undo it.
    if (Rs_InstanceMgr* table = Rs_InstanceMgr::Get(); table != nullptr && !movie->texturesPinned) {
      for (const RsRef<Texture>& texture : movie->textures)
        if (texture.IsValid()) table->Lock(texture.Row(), RsTypeOf<Texture>::Descriptor());
      movie->texturesPinned = true;
    }
  }
  // 3: the device, then the lock; the kit set up on first need.
  DeviceHold device;
  FlashLockHold hold;
  // A detached movie has no record and does not start the kit.
  if (!m_kit->initialised && record != nullptr) {
    const LineDatabase* lines = LineDatabase::Get();
    InitializeFlashKit(*m_kit, lines != nullptr ? lines->GetTextLanguage() : 0);
    if (m_kit->fsCommandHandler != nullptr) m_kit->fsCommandHandler->scriptState = m_state;
  }
  DestroyPending();
  // 4-8: the kit's movie.
  if (record != nullptr && !MakeKitMovie(*movie, *record, scaleKind)) {
    m_pendingDestroy.push_back(movie);
    DestroyPending();
    return nullptr;
  }
  // 9: listed and active; the kit has read the file.
  movie->active = true;
  // Both flags are needed: Advance copies the request into active on each step, so setting active
  // alone would be undone.
  movie->activeRequested = true;
  // Adding a listed movie again does not list it twice, nor does it sort the list by the new
  // depth.
  if (std::find(m_movies.begin(), m_movies.end(), movie) == m_movies.end()) InsertSorted(movie);
  m_current = nullptr;
  if ((movie->fileHandle & 1) != 0) AdjustRow(movie->fileHandle, -1);
  movie->fileHandle = -16;
  // With its clock at zero, each layer steps on its next Advance instead of waiting out the
  // remainder.
  for (f32& time : m_layerTime) time = 0.0f;
  return movie;
}

FlashMovie* FlashMovieManager::AddMovie(FlashMovie* movie, s32 scaleKind, s32 depth, bool addFlag) {
  if (movie == nullptr) return nullptr;
  // Finds the resource through the movie's name, which the LoadMovie taking a resource name sets.
  return AddMovie(movie, movie->IsDetached() ? RsRef<DUIMovie>() : GetDUIMovieRef(movie->GetName().Text()),
                  scaleKind, depth, addFlag);
}

// ------------------------------------------------------------- removing

void FlashMovieManager::DestroyMovie(FlashMovie* movie) {
  FlashKitState& kit = *m_kit;
  // The order matters. Replaced images are restored while the view still exists, and the focus
  // list and command handler drop their pointers before it is freed. Then members, view and
  // definition go in the reverse of the order they depend on one another, and the created textures
  // after them. The movie's own textures are unpinned before their references are dropped.
  RestoreReplacedImages(movie->kit.replacedImages);
  RemoveFocus(movie);
  if (kit.fsCommandHandler != nullptr && movie->kit.view != nullptr)
    kit.fsCommandHandler->ForgetView(movie->kit.view.get());
  movie->kit.members.clear();
  movie->kit.view.reset();
  movie->kit.definition.reset();
  ReleaseFlashImageTextures(movie->kit.createdTextures);
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  const RsTypeDescriptor* textureType = RsTypeOf<Texture>::Descriptor();
  for (const RsRef<Texture>& texture : movie->textures) {
    if (!texture.IsValid()) continue;
    if (movie->texturesPinned && table != nullptr) table->Unlock(texture.Row(), textureType);
    AdjustRow(texture.Handle(), -1);
  }
  movie->textures.SetCount(0);
  if ((movie->fileHandle & 1) != 0) AdjustRow(movie->fileHandle, -1);
  movie->fileHandle = -16;
  if (m_current == movie) m_current = nullptr;
  delete movie;
}

void FlashMovieManager::DestroyPending() {
  // Callers in this class already hold this lock, so it must allow nested holds on one thread.
  FlashLockHold hold;
  // A destroyed movie's listeners may remove movies: take the list first.
  while (!m_pendingDestroy.empty()) {
    std::vector<FlashMovie*> pending;
    // Movies made pending during the destruction land in the emptied member list, and the outer
    // loop picks them up on its next pass.
    pending.swap(m_pendingDestroy);
    for (FlashMovie* movie : pending) DestroyMovie(movie);
  }
}

// The slot is cleared only when the movie is destroyed within this call. A parked removal, or one
// without destroyNow, leaves the pointer set while the movie awaits destruction, so the caller
// must not count on the object afterwards.
void FlashMovieManager::RemoveMovie(FlashMovie** slot, bool destroyNow) {
  if (slot == nullptr || *slot == nullptr) return;
  FlashMovie* movie = *slot;
  if (movie->shortName.empty() && movie->layer == 3) {
    // Never added.
    {
      DeviceHold device;
      FlashLockHold hold;
      m_pendingDestroy.push_back(movie);
      DestroyPending();
    }
    *slot = nullptr;
    return;
  }
  // Advance walks m_movies by index, and erasing now would shift a later movie into a place
  // already passed. The request is parked for WorkOffDeferred.
  if (m_advancing) {
    FlashLockHold hold;
    (destroyNow ? m_deferredRemoveAndDestroy : m_deferredRemove).push_back(movie);
    return;
  }
  {
    FlashLockHold hold;
    auto found = std::find(m_movies.begin(), m_movies.end(), movie);
    if (found != m_movies.end()) {
      m_movies.erase(found);
      movie->active = false;
      movie->activeRequested = false;
      if (std::find(m_pendingDestroy.begin(), m_pendingDestroy.end(), movie) == m_pendingDestroy.end())
        m_pendingDestroy.push_back(movie);
    }
  }
  // The movie is already unlisted and inactive; the next DestroyPending, from AddMovie or Render
  // for example, frees it.
  if (!destroyNow) return;
  DeviceHold device;
  FlashLockHold hold;
  DestroyPending();
  if (m_kit->renderer != nullptr) m_kit->renderer->EndDisplay();
  *slot = nullptr;
}

void FlashMovieManager::WorkOffDeferred() {
  // On another thread the parked removals simply stay until a later advance on the main thread.
  if (!ManagerOnMainThread()) return;
  std::vector<FlashMovie*> destroy, remove;
  {
    // The lists are taken under the lock, but the removals run outside it: RemoveMovie may acquire
    // the device, which has to come before the Flash lock.
    FlashLockHold hold;
    destroy.swap(m_deferredRemoveAndDestroy);
    remove.swap(m_deferredRemove);
  }
  for (size_t i = destroy.size(); i-- > 0;) {
    // RemoveMovie may clear the slot it is given, so it gets a local copy; the pointer held by the
    // original caller is not changed.
    FlashMovie* copy = destroy[i];
    RemoveMovie(&copy, true);
  }
  for (size_t i = remove.size(); i-- > 0;) {
    FlashMovie* copy = remove[i];
    RemoveMovie(&copy, false);
  }
}

// ------------------------------------------------------------ advancing

void FlashMovieManager::SnapshotPad(s32 layer) {
  // Each layer has its own pad, updated from the raw input by the fixed step. Presses and repeats
  // therefore follow the layer's steps, not the rate at which the source pad is updated. An
  // assigned source goes before the first player's pad.
  VirtualGamepad& snapshot = m_pads[layer];
  const VirtualGamepad* source = m_padSource;
  if (source == nullptr)
    if (PlayerInput* player = GetPlayerInput(0)) source = &player->pad;
  if (source == nullptr) return;
  snapshot.raw = source->raw;
  snapshot.Update(kStep);
}

void FlashMovieManager::Advance(f32 dt, s32 layer, MovieVariableQueueTable* queues) {
  if (layer < 0 || layer >= s32(kLayers)) return;
  if (dt > kMaxAdvance) dt = kMaxAdvance;
  if (layer == 1) {
    // Moves at 6 per second between 0 and 2, so a full fade takes a third of a second. It runs
    // ahead of the step clock and so changes on each call for layer 1, even when no step is due.
    blurAmount = blurRequested ? std::min(2.0f, blurAmount + 6.0f * dt) : std::max(0.0f, blurAmount - 6.0f * dt);
  }
  // One call runs at most one fixed step. With 0.01 s left and a dt of 0.03 the clock falls to
  // -0.02, the step runs, and adding kStep leaves kStep - 0.02, so the overshoot is not lost.
  m_layerTime[layer] -= dt;
  if (m_layerTime[layer] > 0.0f) return;
  m_layerTime[layer] += kStep;
  const bool mainThread = ManagerOnMainThread();
  // Off the main thread the snapshot keeps its old step counter, so UpdateNavigator returns early
  // for movies that have already seen that step.
  if (mainThread) SnapshotPad(layer);
  {
    FlashLockHold hold;
    if (!m_kit->initialised) {
      // Detached movies still take their sets.
      for (FlashMovie* movie : m_movies) {
        movie->active = movie->activeRequested;
        if (movie->active && movie->layer == layer && movie->IsDetached()) movie->Advance(kStep);
      }
      ++m_steps[layer];
      return;
    }
    m_advancing = true;
    m_eventsDelivered = false;
    FlashFSCommandHandler* commands = m_kit->fsCommandHandler.get();
    if (mainThread && commands != nullptr) commands->RunQueuedCommands();
    // By index: a movie's commands may add movies while it advances.
    for (size_t i = 0; i < m_movies.size(); ++i) {
      FlashMovie* movie = m_movies[i];
      // Commands change the request flag; it takes effect here, at the start of the movie's turn,
      // not halfway through its step.
      movie->active = movie->activeRequested;
      if (!movie->active || movie->layer != layer) continue;
      m_current = movie;
      uikit::MovieView* view = movie->GetView();
      if (view == nullptr) {
        if (queues != nullptr)
          if (MovieVariableQueue* queue = queues->Find(movie)) queue->Flush(*movie);
        movie->Advance(kStep);
        continue;
      }
      if (commands != nullptr) commands->current = FlashCommandTarget{view, &movie->activeRequested};
      // Input is held back until the movie has run its first step.
      if (movie->takesInput && movie->kit.advancedOnce) {
        // With a focus list, pad input goes just to its last entry; with an empty one, each movie
        // taking input gets it. Mouse events ignore the focus.
        if (m_focus.empty() || m_focus.back() == movie) {
          movie->kit.navigator.arrowKeyNavigation = movie->arrowKeyNavigation;
          UpdateNavigator(*view, movie->kit.navigator, m_pads[layer]);
        }
        if (m_mouse.Deliver(*view)) m_eventsDelivered = true;
      }
      // Variables are set before the view advances, so the movie runs this step with the new
      // values. The shared queue goes first, and where both set the same variable the movie's own
      // queue is applied last.
      if (queues != nullptr)
        if (MovieVariableQueue* queue = queues->Find(movie)) queue->Flush(*movie);
      movie->FlushOwnQueue();
      view->Advance(kStep);
      movie->kit.advancedOnce = true;
      movie->NoteAdvanced(kStep);
    }
    m_current = nullptr;
    if (commands != nullptr) commands->current = FlashCommandTarget{};
    // Cleared after the whole pass, so each eligible movie of the layer gets the same events. If
    // none took them, they wait for a later step of this or another layer.
    if (m_eventsDelivered) m_mouse.Clear();
    m_advancing = false;
    ++m_steps[layer];
  }
  // Must stay outside the scope above, because a removal may take the device before the lock.
  if (mainThread) WorkOffDeferred();
}

// Steps one movie outside the layer clocks, without pad or mouse input and without flushing the
// queues here. It may run inside another movie's step, so the current movie and command target are
// saved and put back.
void FlashMovieManager::AdvanceMovie(FlashMovie* movie, f32 dt) {
  if (movie == nullptr) return;
  {
    FlashLockHold hold;
    if (!m_kit->initialised) {
      if (movie->IsDetached()) {
        movie->active = movie->activeRequested;
        movie->Advance(std::min(dt, kMaxMovieAdvance));
      }
      return;
    }
    const bool outer = !m_advancing;
    m_advancing = true;
    movie->active = movie->activeRequested;
    if (movie->active) {
      FlashFSCommandHandler* commands = m_kit->fsCommandHandler.get();
      FlashMovie* previous = m_current;
      m_current = movie;
      const f32 step = std::min(dt, kMaxMovieAdvance);
      if (movie->GetView() != nullptr) {
        FlashCommandTarget saved;
        if (commands != nullptr) {
          saved = commands->current;
          commands->current = FlashCommandTarget{movie->GetView(), &movie->activeRequested};
        }
        movie->GetView()->Advance(step);
        movie->kit.advancedOnce = true;
        movie->NoteAdvanced(step);
        if (commands != nullptr) commands->current = saved;
      } else {
        movie->Advance(step);
      }
      m_current = previous;
    }
    // Only the outermost advance clears the flag. If a nested one did, a removal could erase from
    // the list that Advance is still walking.
    if (outer) m_advancing = false;
    if (!outer) return;
  }
  if (ManagerOnMainThread()) WorkOffDeferred();
}

// -------------------------------------------------------------- drawing

bool FlashMovieManager::Render(RenderContext* context) {
  FlashLockHold hold;
  if (!m_kit->initialised) return false;
  DestroyPending();
  s32 width = 0, height = 0;
  GetTargetSize(&width, &height);
  if (m_kit->fsCommandHandler != nullptr) {
    m_kit->fsCommandHandler->targetWidth = width;
    m_kit->fsCommandHandler->targetHeight = height;
  }
  u32 drawn = 0;
  for (FlashMovie* movie : m_movies) {
    movie->wideScreen = WideScreen(width, height);
    uikit::Viewport& viewport = movie->kit.viewport;
    viewport.bufferWidth = width;
    viewport.bufferHeight = height;
    viewport.width = width;
    viewport.height = height;
    uikit::MovieView* view = movie->GetView();
    // A view that has not advanced yet is skipped, so its state before the first step is not
    // shown.
    if (view == nullptr || !movie->active || !movie->kit.advancedOnce) continue;
    if (m_kit->deviceWasReset) view->GetDirtyFlag(true);
    // DrawFlashMovieView keeps the device's viewport as it found it.
    DrawFlashMovieView(*view, width, height);
    ++drawn;
  }
  // Cleared after the loop, so each view drawn in this pass sees the reset.
  m_kit->deviceWasReset = false;
  if (drawn == 0 && m_kit->renderer != nullptr) m_kit->renderer->EndDisplay();
  // The kit changed device state behind the render context's caches; with
  // nothing drawn it touched nothing.
  if (context != nullptr && drawn != 0) RestoreRenderContextAfterFlash(*context);
  return drawn != 0;
}

bool FlashMovieManager::PushFocus(FlashMovie* movie) {
  FlashLockHold hold;
  // A movie is listed at most once; pushing it again returns false and does not move it to the
  // end.
  if (movie == nullptr || std::find(m_focus.begin(), m_focus.end(), movie) != m_focus.end()) return false;
  m_focus.push_back(movie);
  return true;
}

// Works at any position; removing the last entry hands pad input to the one before it.
// DestroyMovie calls this so that no deleted movie stays in the list.
bool FlashMovieManager::RemoveFocus(FlashMovie* movie) {
  FlashLockHold hold;
  auto found = std::find(m_focus.begin(), m_focus.end(), movie);
  if (found == m_focus.end()) return false;
  m_focus.erase(found);
  return true;
}

FlashMovie* FlashMovieManager::FindMovie(const Name& name) const {
  if (name.IsEmpty()) return nullptr;
  FlashLockHold hold;
  // Searches listed movies only. If several share a name, the one with the lowest depth is
  // returned, and among equal depths the one added first.
  for (FlashMovie* movie : m_movies)
    if (movie->GetName() == name) return movie;
  return nullptr;
}

std::string FlashMovieManager::DescribeLayers() const {
  FlashLockHold hold;
  std::string out;
  // Writes one line per layer, such as "layer 1: none", with movies in depth order and "?" for an
  // empty short name.
  for (s32 layer = 0; layer <= 3; ++layer) {
    out += "layer " + std::to_string(layer) + ":";
    u32 count = 0;
    for (const FlashMovie* movie : m_movies)
      if (movie->layer == layer) {
        out += " " + (movie->shortName.empty() ? std::string("?") : movie->shortName);
        ++count;
      }
    out += count == 0 ? " none\n" : "\n";
  }
  return out;
}

bool DrawFlashMoviesForFrame(RenderContext& context, MovieVariableQueueTable* queues) {
  FlashMovieManager* manager = FlashMovieManager::Get();
  if (manager == nullptr) return false;
  // Each frame offers layer 2 a thirtieth of a second, whatever time really passed; the other
  // layers are advanced by their own callers. Render then draws the movies of all layers, not just
  // this one.
  manager->Advance(1.0f / 30.0f, 2, queues);
  return manager->Render(&context);
}
