/*
 * Runs the title menu. Each Update settles who has the input focus, unloads and returns while the
 * game world runs, and otherwise sets up profile and content, brings up the main movie and opens
 * or closes the help and credits overlays. Scripts steer it through the "frontend" table at the
 * end, where many functions only set a field that the next Update acts on. The rest of the engine
 * is reached through a replaceable FrontEndHost. The save slot and skip flags live in s_values,
 * outside the FrontEnd object, so they survive its destruction.
 */
#include "ui/screens/front_end.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "app/script/script_marshalling.h"
#include "app/script/script_namespaces.h"
#include "audio/music_service.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "object/script/script_binding_table.h"
#include "platform/thread.h"
#include "resource/files/hd_install.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/flash/flash_resources.h"
#include "ui/localisation/system_line_codes.h"
#include "ui/screens/message_box_queue.h"
#include "ui/screens/loading_monitor.h"

namespace {

FrontEndHost s_defaultHost;
// Not null at any time: SetFrontEndHost puts the default host back when given null, so
// GetFrontEndHost can dereference it unchecked.
FrontEndHost* s_host = &s_defaultHost;
FrontEnd* s_frontEnd = nullptr;
FrontEndValues s_values;

constexpr f32 kStep = 1.0f / 30.0f;

// Loads and adds a front-end movie as the table says: texture priority 3,
// scale kind 0, add flag off, layer 1, input and arrow navigation on.
FlashMovie* AddFrontEndMovie(FlashMovie* loaded, const char* name, s32 depth, bool transparent) {
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (ui == nullptr) return nullptr;
  const RsRef<DUIMovie> resource = GetDUIMovieRef(name);
  // A movie loaded earlier by PreloadMovie skips the load and is only added. A null from either
  // step ends in the same warning path below.
  FlashMovie* movie = loaded != nullptr ? loaded : ui->LoadMovie(resource, 3, true);
  if (movie != nullptr) movie = ui->AddMovie(movie, resource, 0, depth, false);
  // One warning while a movie keeps failing, not one every update.
  static std::vector<std::string> s_failing;
  // Example: a movie that fails on three updates is warned about on the first only. Once it plays,
  // its name is erased, so a later failure is reported again.
  const auto failing = std::find(s_failing.begin(), s_failing.end(), name);
  if (movie == nullptr) {
    if (failing == s_failing.end()) {
      Log::Print(kLOGCHAN_2, kLOG_Warning, "front end: %s does not play", name);
      s_failing.push_back(name);
    }
    return nullptr;
  }
  if (failing != s_failing.end()) s_failing.erase(failing);
  FlashLockHold hold;
  movie->layer = 1;
  movie->SetTransparentBackground(transparent);
  movie->takesInput = true;
  movie->arrowKeyNavigation = true;
  return movie;
}

// Moves a movie on by a fixed 1/30 second, whatever the real frame time. Null is accepted, so
// callers can pass the result of a failed AddFrontEndMovie straight in.
void Advance(FlashMovie* movie) {
  if (FlashMovieManager* ui = FlashMovieManager::Get(); ui != nullptr && movie != nullptr) ui->AdvanceMovie(movie, kStep);
}

void RemoveFocus(FlashMovie* movie) {
  if (FlashMovieManager* ui = FlashMovieManager::Get(); ui != nullptr && movie != nullptr) ui->RemoveFocus(movie);
}

void PushFocus(FlashMovie* movie) {
  if (FlashMovieManager* ui = FlashMovieManager::Get(); ui != nullptr && movie != nullptr) ui->PushFocus(movie);
}

// Takes the slot's address so that the owner's pointer is cleared too, even when the manager is
// already gone. An empty slot does nothing, which lets Unload run repeatedly.
void Remove(FlashMovie** slot, bool destroyNow) {
  if (*slot == nullptr) return;
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->RemoveMovie(slot, destroyNow);
  *slot = nullptr;
}

}  // namespace

bool FrontEndHost::PollInstall(u64* bytesDone, u64* bytesTotal) {
  return HdInstallManager::Get().Poll(bytesDone, bytesTotal);
}

// The leading :: reaches the global function; without it the member of the same name would hide
// it.
void FrontEndHost::GotoMusicState(const char* state, bool force) { ::GotoMusicState(Name::Intern(state), force); }

void FrontEndHost::Sleep(u32 ms) { plat::SleepMs(ms); }

void SetFrontEndHost(FrontEndHost* host) { s_host = host != nullptr ? host : &s_defaultHost; }

FrontEndHost& GetFrontEndHost() { return *s_host; }

FrontEndValues& GetFrontEndValues() { return s_values; }

// Returns false, without calling Play, for a null movie or label, a movie without a view, or a
// label the view cannot go to. With play false the playhead is moved and Play is not called.
bool SendMovieToLabel(FlashMovie* movie, const char* label, bool play) {
  if (movie == nullptr || label == nullptr) return false;
  FlashLockHold hold;
  uikit::MovieView* view = movie->GetView();
  if (view == nullptr || !view->GotoLabeledFrame(label, 0)) return false;
  if (play) view->Play();
  return true;
}

// Returns null when a front end already exists, so a caller cannot mistake the existing one for
// its own. The check after new matters because this class's operator new is noexcept and may yield
// null.
FrontEnd* FrontEnd::Create(lua_State* scriptState) {
  if (s_frontEnd != nullptr) return nullptr;
  FrontEnd* frontEnd = new FrontEnd();
  if (frontEnd == nullptr) return nullptr;
  s_frontEnd = frontEnd;
  RegisterFrontEndScriptFunctions();
  if (scriptState != nullptr) {
    // Restoring the top discards whatever the registration leaves on the Lua stack, so the
    // caller's stack stays balanced.
    const int top = lua_gettop(scriptState);
    RegisterScriptTable(scriptState, g_frontendScriptBindings);
    lua_settop(scriptState, top);
  }
  FlashMovie::AddDestroyListener(&FrontEnd::OnMovieDestroyed, frontEnd);
  frontEnd->m_listening = true;
  return frontEnd;
}

FrontEnd* FrontEnd::Get() { return s_frontEnd; }

void FrontEnd::Destroy() {
  delete s_frontEnd;
  s_frontEnd = nullptr;
}

FrontEnd::~FrontEnd() {
  // The listener goes first, so removing the movies below does not call back into an object being
  // destroyed. Unload itself needs the movie manager and is skipped when that has already shut
  // down.
  if (m_listening) FlashMovie::RemoveDestroyListener(&FrontEnd::OnMovieDestroyed, this);
  if (FlashMovieManager::Get() != nullptr) {
    Unload();
    GetMessageBoxScreen().HideMessageBox();
  }
  // Covers a front end deleted directly and not through Destroy; otherwise Get would hand out a
  // dangling pointer.
  if (s_frontEnd == this) s_frontEnd = nullptr;
}

void* FrontEnd::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Flash); }

void FrontEnd::operator delete(void* block) noexcept { MemDelete(block); }

void FrontEnd::OnMovieDestroyed(void* context, FlashMovie* movie) {
  // Whoever destroys a movie the front end points at (the manager's
  // shutdown, another screen), its slot forgets it.
  FrontEnd* self = static_cast<FrontEnd*>(context);
  for (FlashMovie** slot :
       {&self->preloadedMovie, &self->frontEndMovie, &self->helpMovie, &self->creditsMovie})
    if (*slot == movie) *slot = nullptr;
}

// Loads the title movie without adding it; ShowFrontEndMovie later takes it over. A second call
// while one is waiting does nothing.
void FrontEnd::PreloadMovie() {
  if (preloadedMovie != nullptr) return;
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (ui != nullptr) preloadedMovie = ui->LoadMovie(GetDUIMovieRef(kMovie), 3, true);
}

// Only turns input and arrow navigation back on. The jump to the title's label is made by Update
// afterwards.
void FrontEnd::ResetToTitle() {
  if (frontEndMovie == nullptr) return;
  FlashLockHold hold;
  frontEndMovie->takesInput = true;
  frontEndMovie->arrowKeyNavigation = true;
}

// A waiting message box takes the focus from the in-game GUI, and the GUI gets it back once no box
// is left. The host's focused flag makes each handover happen once, though this runs on every
// Update; without it the same movie would be pushed again each time.
void FrontEnd::UpdateFocus() {
  FrontEndHost& host = GetFrontEndHost();
  if (GetMessageBoxCount() > 0) {
    if (host.HasLocalPlayer() && host.IsIngameGUIFocused()) {
      RemoveFocus(host.GetIngameFocusMovie());
      host.SetIngameGUIFocused(false);
    }
    GetMessageBoxScreen().ShowMessageBox();
    shownMessageBoxTicket = MessageBoxQueue::Get().GetTicket();
    return;
  }
  GetMessageBoxScreen().HideMessageBox();
  shownMessageBoxTicket = -1;
  if (host.HasLocalPlayer() && !host.IsIngameGUIFocused()) {
    PushFocus(host.GetIngameFocusMovie());
    host.SetIngameGUIFocused(true);
  }
}

void FrontEnd::ShowFrontEndMovie() {
  FrontEndHost& host = GetFrontEndHost();
  host.SetWorldRendering(false);
  // The preloaded pointer leaves its slot before the movie is added, so two slots do not refer to
  // one movie and Unload does not remove it twice. On failure frontEndMovie stays null and the
  // next Update tries again with a fresh load.
  FlashMovie* preloaded = preloadedMovie;
  preloadedMovie = nullptr;
  frontEndMovie = AddFrontEndMovie(preloaded, kMovie, kMovieDepth, false);
  if (frontEndMovie != nullptr) Log::Print(kLOGCHAN_2, kLOG_Info, "front end: the title movie %s is up", kMovie);
  Advance(frontEndMovie);
  host.EnableSessionTimeouts();
}

// Compares the wanted state (showOptions) with the actual one (helpMovie) and acts only when they
// differ, so a failed load is retried on the next Update while the flag stays set.
void FrontEnd::UpdateHelp() {
  if (showOptions && helpMovie == nullptr) {
    helpMovie = AddFrontEndMovie(nullptr, kHelpMovie, kOverlayDepth, true);
    if (helpMovie == nullptr) return;
    // One step runs before the member is written and the label sought, and another after them, so
    // the movie has moved on from both before it receives the focus.
    Advance(helpMovie);
    helpMovie->SetMemberBool(Name::Intern("bRunningInFrontEnd"), true);
    SendMovieToLabel(helpMovie, "help", false);
    Advance(helpMovie);
    PushFocus(helpMovie);
  } else if (!showOptions && helpMovie != nullptr) {
    // Focus is dropped while the pointer is still valid, since Remove clears it.
    RemoveFocus(helpMovie);
    Remove(&helpMovie, false);
    SendMovieToLabel(frontEndMovie, "menu", false);
    Advance(frontEndMovie);
  }
}

// Works like UpdateHelp, with the music state changed alongside. Music changes only on the opening
// or closing step, not on every Update.
void FrontEnd::UpdateCredits() {
  FrontEndHost& host = GetFrontEndHost();
  if (showCredits && creditsMovie == nullptr) {
    creditsMovie = AddFrontEndMovie(nullptr, kCreditsMovie, kOverlayDepth, true);
    if (creditsMovie == nullptr) return;
    Advance(creditsMovie);
    creditsMovie->SetMemberBool(Name::Intern("bRunningInFrontEnd"), true);
    Advance(creditsMovie);
    PushFocus(creditsMovie);
    host.GotoMusicState("Credits", true);
  } else if (!showCredits && creditsMovie != nullptr) {
    RemoveFocus(creditsMovie);
    Remove(&creditsMovie, false);
    // Credits may lie over the help movie, so closing them returns to help when it is open, and to
    // the title movie's "start" label otherwise.
    if (helpMovie != nullptr) {
      SendMovieToLabel(helpMovie, "help", false);
      Advance(helpMovie);
    } else if (frontEndMovie != nullptr) {
      SendMovieToLabel(frontEndMovie, "start", false);
      Advance(frontEndMovie);
    }
    host.GotoMusicState("Title", true);
  }
}

void FrontEnd::Update() {
  FrontEndHost& host = GetFrontEndHost();
  // 1. Nothing starts the deferred custom screen yet: it is dropped.
  if (deferredLoadingScreen.IsValid()) deferredLoadingScreen.Reset();
  // 2.
  UpdateFocus();
  // 3.
  if (host.IsGameWorldRunning()) {
    // Repeats on every Update while the game runs, which is cheap because empty slots are skipped.
    // Returning here also keeps the idle sleep below out of gameplay.
    Unload();
    return;
  }
  // 4. The menu must not spin the processor.
  host.Sleep(kIdleSleepMs);
  // 5.
  if (pendingProfileIndex >= 0) {
    // Scripts only store the index; the profile is set up here, outside the script call. Resetting
    // to -1 makes it happen once per request, and a negative index from a script is ignored.
    host.InitProfile(pendingProfileIndex);
    host.SetUpDownloadableContent();
    pendingProfileIndex = -1;
  }
  // 6.
  if (!host.IsDownloadableContentLoaded() && host.HasProfile() && host.IsLocalPlayerIndexSet()) {
    // Tried on each Update until the content is loaded. The restart then rebuilds the title movie
    // with the content present.
    host.SetUpDownloadableContent();
    if (host.IsDownloadableContentLoaded()) restartRequested = true;
  }
  // 7.
  if (restartRequested) {
    // Must come before Unload, which clears frontEndMovie. A player who already has a profile is
    // thereby marked to skip to the menu when the new movie comes up, which happens just below in
    // this same Update.
    if (frontEndMovie != nullptr && host.HasProfile() && host.IsLocalPlayerIndexSet()) s_values.skipToMenu = true;
    Unload();
    restartRequested = false;
  }
  // 8.
  if (frontEndMovie == nullptr) ShowFrontEndMovie();
  // 9.
  const s32 code = host.TakeReturnToTitleCode();
  if (code == 3 && frontEndMovie != nullptr) {
    ResetToTitle();
    {
      // The inner braces release this hold before SendMovieToLabel takes its own.
      FlashLockHold hold;
      frontEndMovie->video.stop = true;
    }
    SendMovieToLabel(frontEndMovie, "pre-title", false);
  }
  // 10, 11.
  UpdateHelp();
  UpdateCredits();
}

void FrontEnd::Unload() {
  if (frontEndMovie != nullptr) {
    // Undoes the SetWorldRendering(false) of ShowFrontEndMovie, and only when the title movie was
    // up, so an Unload during the game leaves the setting alone.
    GetFrontEndHost().SetWorldRendering(true);
    Remove(&frontEndMovie, true);
  }
  Remove(&preloadedMovie, false);
  Remove(&helpMovie, false);
  Remove(&creditsMovie, false);
  // Without clearing these, the next Update that reaches the overlays would reopen them.
  showOptions = false;
  showCredits = false;
}

void FrontEnd::OnConfirmNewGame(s32 result, uintptr_t) {
  // Looked up again because the front end or its movie may have gone while the box was waiting.
  // Any result but 1 leaves the menu as it is.
  FrontEnd* frontEnd = Get();
  if (result != 1 || frontEnd == nullptr || frontEnd->frontEndMovie == nullptr) return;
  SendMovieToLabel(frontEnd->frontEndMovie, "startGame", true);
}

// --- the "frontend" table --------------------------------------------------------

namespace {

// Returns 1, the number of Lua results, so a binding can return this call directly.
int PushBool(lua_State* state, bool value) {
  lua_pushboolean(state, value ? 1 : 0);
  return 1;
}

bool Truth(lua_State* state, int index) { return lua_toboolean(state, index) != 0; }

// A slot number truncated towards zero; huge and odd values stay in range.
s32 Slot(lua_State* state, int index) {
  const f64 value = lua_tonumber(state, index);
  // The negated test also catches NaN, which fails both comparisons. Examples: 3.9 gives 3, -1.5
  // gives -1, 1e12 gives 2147483647, and NaN gives -2147483648. Casting such values directly would
  // be undefined.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return value > 0 ? 2147483647 : s32(-2147483647 - 1);
  return s32(value);
}

int Fe_GetBuildName(lua_State* state) {
  // The bindings here check their argument count first; a wrong count returns no results and has
  // no effect.
  if (lua_gettop(state) != 0) return 0;
  lua_pushstring(state, "");
  return 1;
}

int Fe_DeferStartCustomLoadingScreen(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const RsRef<DUIMovie> movie = GetDUIMovieRef(LuaToResourceName(state, 1));
  // An invalid movie reference leaves an earlier request in place.
  if (FrontEnd* frontEnd = FrontEnd::Get(); frontEnd != nullptr && movie.IsValid())
    frontEnd->deferredLoadingScreen = movie;
  return 0;
}

int Fe_IsInstalling(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  u64 done = 0, total = 0;
  return PushBool(state, !GetFrontEndHost().PollInstall(&done, &total));
}

int Fe_GetInstallCompletion(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  u64 done = 0, total = 0;
  GetFrontEndHost().PollInstall(&done, &total);
  // Adding one to both sides avoids dividing by zero: 0 of 0 bytes gives 1.0, 0 of 99 gives 0.01
  // and 99 of 99 gives 1.0.
  lua_pushnumber(state, (f64(done) + 1.0) / (f64(total) + 1.0));
  return 1;
}

int Fe_OverlayVisible(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  FrontEnd* frontEnd = FrontEnd::Get();
  // Reports the message-box screen's movie, not the help or credits overlays.
  return PushBool(state, frontEnd != nullptr && GetMessageBoxScreen().GetMovie() != nullptr);
}

int Fe_InitProfile(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->pendingProfileIndex = Slot(state, 1);
  return 0;
}

int Fe_SetAssignedControllerWithStartOrA(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  const s32 index = GetFrontEndHost().AssignControllerWithStartOrA();
  // A negative index means no controller was assigned, and an index already pending is kept.
  if (FrontEnd* frontEnd = FrontEnd::Get(); frontEnd != nullptr && index >= 0) frontEnd->pendingProfileIndex = index;
  return 0;
}

int Fe_Unload(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->Unload();
  return 0;
}

// The field is a template argument because the table holds plain function pointers with no room
// for extra data; each flag gets its own function.
template <bool FrontEndValues::*Field>
int Fe_SetFlag(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  GetFrontEndValues().*Field = Truth(state, 1);
  return 0;
}

template <bool FrontEndValues::*Field>
int Fe_GetFlag(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  return PushBool(state, GetFrontEndValues().*Field);
}

template <bool FrontEnd::*Field>
int Fe_SetOverlay(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Only records the wish; UpdateHelp or UpdateCredits loads or removes the movie on a later
  // Update.
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->*Field = Truth(state, 1);
  return 0;
}

int Fe_ShowSaveIcon(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  LoadingMonitor* monitor = LoadingMonitor::Get();
  if (monitor == nullptr) return 0;
  if (Truth(state, 1)) monitor->ShowSaving();
  else monitor->FinishSaving();
  return 0;
}

// Asks for the title movie to be rebuilt at the next Update that finds no game running.
void Restart() {
  if (FrontEnd* frontEnd = FrontEnd::Get()) frontEnd->restartRequested = true;
}

int Fe_StartNewGame(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Slot and campaign are stored before StartGame, so they are already current when the host
  // begins. StartGame's first flag is true when continuing a save, its second for the downloadable
  // campaign.
  s_values.currentSaveSlot = Slot(state, 1);
  s_values.dlcCampaign = false;
  GetFrontEndHost().StartGame(false, false);
  return 0;
}

int Fe_StartNewDLCGame(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  s_values.currentSaveSlot = Slot(state, 1);
  s_values.dlcCampaign = true;
  // Without the content loaded no game starts and the front end restarts instead; the slot and
  // campaign stored above stay set.
  if (GetFrontEndHost().IsDownloadableContentLoaded()) GetFrontEndHost().StartGame(false, true);
  else Restart();
  return 0;
}

// Does not start the game itself: it sends the title movie to "startGame", or queues a
// confirmation first when the slot holds a save. OnConfirmNewGame then makes the same jump on a
// yes. With one argument the main campaign's slot is checked.
int Fe_AttemptStartNewGame(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  const s32 slot = Slot(state, 1);
  const bool dlc = count == 2 && Truth(state, 2);
  FrontEndHost& host = GetFrontEndHost();
  if (host.HasProfile() && host.HasSaveSlot(slot, dlc)) {
    QueueMessageBox(SystemLineCodeText(kLC_TitleConfirm), SystemLineCodeText(kLC_WarningOverwriteSave), 3,
                    &FrontEnd::OnConfirmNewGame, 0);
    return 0;
  }
  if (FrontEnd* frontEnd = FrontEnd::Get()) SendMovieToLabel(frontEnd->frontEndMovie, "startGame", true);
  return 0;
}

template <bool kDLC>
int Fe_Continue(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  const s32 slot = Slot(state, 1);
  FrontEndHost& host = GetFrontEndHost();
  // The values are stored only after all checks pass, so a refused continue leaves the previous
  // slot and campaign untouched.
  if (host.HasProfile() && host.HasSaveSlot(slot, kDLC) && (!kDLC || host.IsDownloadableContentLoaded())) {
    s_values.dlcCampaign = kDLC;
    s_values.currentSaveSlot = slot;
    host.StartGame(true, kDLC);
  } else {
    Restart();
  }
  return 0;
}

int Fe_IsControllerAssigned(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  return PushBool(state, GetFrontEndHost().IsLocalPlayerIndexSet());
}

int Fe_ExitGame(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  GetFrontEndHost().ExitGame();
  return 0;
}

struct Entry {
  const char* name;
  ScriptFunction function;
};

const Entry kEntries[] = {
    {"GetBuildName", &Fe_GetBuildName},
    {"GetBuildDate", &Fe_GetBuildName},
    {"DeferStartCustomLoadingScreen", &Fe_DeferStartCustomLoadingScreen},
    {"IsInstalling", &Fe_IsInstalling},
    {"GetInstallCompletion", &Fe_GetInstallCompletion},
    {"OverlayVisible", &Fe_OverlayVisible},
    {"InitProfile", &Fe_InitProfile},
    {"SetAssignedControllerWithStartOrA", &Fe_SetAssignedControllerWithStartOrA},
    {"Unload", &Fe_Unload},
    {"SetPlayerCharacterIsVessa", &Fe_SetFlag<&FrontEndValues::playerCharacterIsVessa>},
    {"GetPlayerCharacterIsVessa", &Fe_GetFlag<&FrontEndValues::playerCharacterIsVessa>},
    {"ShowOptions", &Fe_SetOverlay<&FrontEnd::showOptions>},
    {"ShowCredits", &Fe_SetOverlay<&FrontEnd::showCredits>},
    {"ShowSaveIcon", &Fe_ShowSaveIcon},
    {"StartNewGame", &Fe_StartNewGame},
    {"StartNewDLCGame", &Fe_StartNewDLCGame},
    {"AttemptStartNewGame", &Fe_AttemptStartNewGame},
    {"ContinueGame", &Fe_Continue<false>},
    {"ContinueDLCGame", &Fe_Continue<true>},
    {"IsControllerAssigned", &Fe_IsControllerAssigned},
    {"SetSkipToMenu", &Fe_SetFlag<&FrontEndValues::skipToMenu>},
    {"GetSkipToMenu", &Fe_GetFlag<&FrontEndValues::skipToMenu>},
    {"SetSkipToCredits", &Fe_SetFlag<&FrontEndValues::skipToCredits>},
    {"GetSkipToCredits", &Fe_GetFlag<&FrontEndValues::skipToCredits>},
    {"ExitGame", &Fe_ExitGame},
};

}  // namespace

void RegisterFrontEndScriptFunctions() {
  // Fills the table once per process, while Create may run again after Destroy. Create calls this
  // before it registers the table with Lua, so the state sees the full set.
  static bool registered = false;
  if (registered) return;
  registered = true;
  ScriptBindingTable& table = g_frontendScriptBindings;
  for (const Entry& entry : kEntries) {
    // An earlier stub of the same name is replaced, not shadowed.
    bool replaced = false;
    // The loop does not stop at the first match, so every entry of that name ends up with the new
    // function. Names are compared by content, as equal strings may have different addresses.
    for (u32 i = 0; i < table.EntryCount(); ++i)
      if (std::string(table.entries[i].name) == entry.name) {
        table.entries[i].function = entry.function;
        replaced = true;
      }
    if (!replaced) table.Append(entry.name, entry.function);
  }
}
