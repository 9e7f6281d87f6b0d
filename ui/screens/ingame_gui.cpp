/*
 * Turns a requested screen number into movie loads, removals and hook calls. ApplyState compares
 * the request with the shown state and runs Close for the old screen, then Open for the new one;
 * their per-screen steps go through CloseMovie and OpenMovie. Those two only note the wish in
 * wantsPause, and ApplyState compares it with appliedPause once both have run, so a switch between
 * screens does not flicker the pause. Each screen has its own movie slot, and a destroy listener
 * empties a slot whose movie dies some other way.
 */
#include "ui/screens/ingame_gui.h"

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/enum_registry.h"
#include "object/entity/message.h"
#include "object/reflection/enum_kinds.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"

// The screens' messages: no data, made by type name; the movies' scripts
// and the game send them.
#define KW_SCREEN_MESSAGE(ClassName)                                                                 \
  class ClassName : public Message {                                                                 \
  public:                                                                                            \
    static constexpr const char* kTypeName = #ClassName;                                             \
    static RTTIType* GetStaticType() {                                                               \
      return StaticTypeRecord<ClassName>(&Message::GetStaticType, &ClassFactory<ClassName>,          \
                                         &Message::GetAttributes, kMEMTAG_Object);                   \
    }                                                                                                \
    ClassName() { Type = GetStaticType(); }                                                          \
  }

// Each class gets its own type record derived from Message, and its constructor stamps Type with
// that record, so an instance is told apart from a plain Message without carrying data.
KW_SCREEN_MESSAGE(CharacterSelectDoneMessage);
KW_SCREEN_MESSAGE(ShopDoneMessage);
KW_SCREEN_MESSAGE(MapDoneMessage);

#undef KW_SCREEN_MESSAGE

namespace {

// Stands in while nothing is installed, so g_hooks is never null and its users need no test.
IngameGUIHooks g_defaultHooks;
IngameGUIHooks* g_hooks = &g_defaultHooks;

constexpr const char* kNotebookCloseSound = "SFX/UI/Notebook/Close";


// A manager that exists but has zero worlds counts as no running game, the same as no manager.
bool IsGameWorldRunning() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr && simulation->GetWorldCount() > 0;
}

}  // namespace

// The pointer is kept, not owned: installed hooks must outlive their use or be replaced with null
// first.
void SetIngameGUIHooks(IngameGUIHooks* hooks) { g_hooks = hooks != nullptr ? hooks : &g_defaultHooks; }

IngameGUIHooks& GetIngameGUIHooks() { return *g_hooks; }

void RegisterIngameGUITypes() {
  // The initialiser of a function-local static runs once, so a second call does not enter the
  // names again.
  static const bool registered = [] {
    const EnumTypeKey key = EnumKeyOf<IngameGUIState>();
    EnumRegistry::Register(key, "kIngameGUIState_Hidden", kIngameGUIState_Hidden);
    EnumRegistry::Register(key, "kIngameGUIState_StampShop", kIngameGUIState_StampShop);
    EnumRegistry::Register(key, "kIngameGUIState_CharSelect", kIngameGUIState_CharSelect);
    EnumRegistry::Register(key, "kIngameGUIState_Pause", kIngameGUIState_Pause);
    EnumRegistry::Register(key, "kIngameGUIState_Notebook", kIngameGUIState_Notebook);
    EnumRegistry::Register(key, "kIngameGUIState_SellScreen", kIngameGUIState_SellScreen);
    EnumRegistry::Register(key, "kIngameGUIState_Credits", kIngameGUIState_Credits);
    EnumRegistry::Register(key, "kIngameGUIState_CutscenePause", kIngameGUIState_CutscenePause);
    // Called for their effect: the type records are made now and not at the first construction of
    // a message.
    CharacterSelectDoneMessage::GetStaticType();
    ShopDoneMessage::GetStaticType();
    MapDoneMessage::GetStaticType();
    return true;
  }();
  (void)registered;
}

// Without a movie manager no advance can be under way, so the answer is false and requests apply
// at once.
bool IsIngameGUIRequestDeferred() {
  FlashMovieManager* movies = FlashMovieManager::Get();
  return movies != nullptr && (movies->busy || movies->IsAdvancing());
}

IngameGUI::~IngameGUI() {
  // The manager owns the movies: a screen left open goes with its GUI.
  if (FlashMovieManager* movies = FlashMovieManager::Get()) {
    for (FlashMovie** slot : {&stampShopMovie, &notebookMovie, &pauseMovie, &cutscenePauseMovie,
                              &characterSelectMovie, &sellScreenMovie, &creditsMovie}) {
      // The slot is emptied before the removal, which works on a local copy, so no slot still
      // points at a movie that is being taken away.
      FlashMovie* movie = *slot;
      *slot = nullptr;
      movies->RemoveMovie(&movie, false);
    }
  }
  // The listener holds this object as its context, so it must go before the object does. It goes
  // last because the removals above may still call it.
  if (m_listening) FlashMovie::RemoveDestroyListener(&IngameGUI::OnMovieDestroyed, this);
}

// The listener is not bound to one movie: a movie that belongs to somebody else matches no slot
// and changes nothing.
void IngameGUI::OnMovieDestroyed(void* context, FlashMovie* movie) {
  auto* gui = static_cast<IngameGUI*>(context);
  for (FlashMovie** slot : {&gui->stampShopMovie, &gui->notebookMovie, &gui->pauseMovie, &gui->cutscenePauseMovie,
                            &gui->characterSelectMovie, &gui->sellScreenMovie, &gui->creditsMovie})
    if (*slot == movie) *slot = nullptr;
}

// The list order is the priority should several slots be set. Credits and cutscene pause are not
// looked at: with just one of those open the result is null and ApplyState pushes no movie focus.
FlashMovie* IngameGUI::GetFocusMovie() const {
  for (FlashMovie* movie : {pauseMovie, stampShopMovie, notebookMovie, characterSelectMovie, sellScreenMovie})
    if (movie != nullptr) return movie;
  return nullptr;
}

void IngameGUI::ApplyState() {
  // Recorded even when nothing changes; Unload reads it to decide whether a screen has to be
  // closed.
  lastTarget = requestedState;
  // A screen whose movie failed to load still became the state, so asking for it again stops here.
  // Another state has to be applied in between to retry it.
  if (lastTarget == state) return;
  FlashMovieManager* movies = FlashMovieManager::Get();
  const bool hadFocus = hasFocus;
  // The focus comes off while the old movie still exists, since Close destroys it. If hasFocus is
  // already false, both focus steps are skipped and the flag stays as it is.
  if (hadFocus) {
    if (FlashMovie* focused = GetFocusMovie(); focused != nullptr && movies != nullptr) movies->RemoveFocus(focused);
    hasFocus = false;
  }
  Close(state);
  Open(requestedState);
  // The flag turns true again even when no movie takes the focus, as after a change to hidden, so
  // the next screen opened gets the pad.
  if (hadFocus && !hasFocus) {
    if (FlashMovie* focused = GetFocusMovie(); focused != nullptr && movies != nullptr) movies->PushFocus(focused);
    hasFocus = true;
  }
  previousState = state;
  state = requestedState;
  // Going from pause (3) to notebook (4), Close sets wantsPause false and Open sets it true again;
  // appliedPause is still true, so no hook runs. Going from 3 to 0 leaves it false and ResumeGame
  // is called once.
  if (wantsPause != appliedPause) {
    if (wantsPause)
      g_hooks->PauseGame();
    else
      g_hooks->ResumeGame();
    GetSceneHooks().ClearDrawLists(0);
    GetSceneHooks().ClearDrawLists(1);
    appliedPause = wantsPause;
  }
}

void IngameGUI::Unload() {
  // Closing by way of ApplyState also brings back the HUD and lifts the pause. When the request is
  // deferred, just the movies go below; state and pause wait for a later ApplyState.
  if (lastTarget != 0) {
    requestedState = 0;
    if (!IsIngameGUIRequestDeferred()) ApplyState();
  }
  FlashMovieManager* movies = FlashMovieManager::Get();
  for (FlashMovie** slot : {&stampShopMovie, &pauseMovie, &notebookMovie, &characterSelectMovie, &sellScreenMovie}) {
    // After a normal close the slot is null already, so the loop matters mainly when ApplyState
    // had to be put off.
    if (*slot == nullptr) continue;
    FlashMovie* movie = *slot;
    *slot = nullptr;
    if (movies != nullptr) movies->RemoveMovie(&movie, false);
  }
}

// Hidden and unknown numbers fall through to the default, which is why a request for 0 closes the
// old screen and opens nothing.
void IngameGUI::Open(s32 which) {
  switch (which) {
    case kIngameGUIState_StampShop: OpenStampShop(); break;
    case kIngameGUIState_CharSelect: OpenCharacterSelect(); break;
    case kIngameGUIState_Pause: OpenPause(); break;
    case kIngameGUIState_Notebook: OpenNotebook(); break;
    case kIngameGUIState_SellScreen: OpenSellScreen(); break;
    case kIngameGUIState_Credits: OpenCredits(); break;
    case kIngameGUIState_CutscenePause: OpenCutscenePause(); break;
    default: break;
  }
}

void IngameGUI::Close(s32 which) {
  switch (which) {
    case kIngameGUIState_StampShop: CloseStampShop(); break;
    case kIngameGUIState_CharSelect: CloseCharacterSelect(); break;
    case kIngameGUIState_Pause: ClosePause(); break;
    case kIngameGUIState_Notebook: CloseNotebook(); break;
    case kIngameGUIState_SellScreen: CloseSellScreen(); break;
    case kIngameGUIState_Credits: CloseCredits(); break;
    case kIngameGUIState_CutscenePause: CloseCutscenePause(); break;
    default: break;
  }
}

// True means that this call put a new movie into the slot, and callers tie their follow-up steps
// to it. A missing world, an occupied slot, a missing manager and a failed load all give false.
bool IngameGUI::OpenMovie(FlashMovie*& slot, const char* name, s32 depth, bool transparent) {
  if (!IsGameWorldRunning() || slot != nullptr) return false;
  // A program without an interface shows no screens.
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr) return false;
  FlashMovie* movie = movies->LoadMovie(name, 3, false);
  // The result replaces the loaded pointer, so a failed add and a failed load meet in the same
  // null test.
  if (movie != nullptr) movie = movies->AddMovie(movie, 0, depth, true);
  if (movie == nullptr) {
    // The state changes all the same; without a screen nothing pauses.
    Log::Print(kLOGCHAN_Gui, kLOG_Error, "in-game screen: the movie \"%s\" could not be loaded", name);
    return false;
  }
  // One listener serves all seven slots, so it is added with the first movie; the flag tells the
  // destructor whether there is one to remove.
  if (!m_listening) {
    FlashMovie::AddDestroyListener(&IngameGUI::OnMovieDestroyed, this);
    m_listening = true;
  }
  {
    // Added, the movie is the render thread's to draw as well.
    FlashLockHold hold;
    movie->layer = 1;
    movie->takesInput = true;
    movie->arrowKeyNavigation = true;
    movie->SetTransparentBackground(transparent);
  }
  // Set last, so a failure above leaves the slot and the pause wish alone. As Close has just
  // cleared wantsPause, a screen that failed to load leaves the game running.
  slot = movie;
  wantsPause = true;
  return true;
}

// An empty slot changes nothing, neither the input delay nor the pause wish. True tells the caller
// that a movie was really closed.
bool IngameGUI::CloseMovie(FlashMovie*& slot) {
  if (slot == nullptr) return false;
  FlashMovie* movie = slot;
  slot = nullptr;
  if (FlashMovieManager* movies = FlashMovieManager::Get()) movies->RemoveMovie(&movie, true);
  g_hooks->HoldCutsceneInput(kCloseInputDelay);
  wantsPause = false;
  return true;
}

void IngameGUI::OpenStampShop() {
  const char* name = g_hooks->IsDLCGame() ? "UI/Flash/StampShop_DLC/StampShop_DLC" : "UI/Flash/StampShop/StampShop";
  // The HUD is hidden just when the movie came up, and CloseStampShop shows it again just when it
  // closed one, so a failed load touches neither.
  if (OpenMovie(stampShopMovie, name, kDepth, true)) g_hooks->HideHUD();
}

void IngameGUI::CloseStampShop() {
  if (CloseMovie(stampShopMovie)) g_hooks->ShowHUD();
}

// Lies one depth below the other screens (65277 against 65278) and has an opaque background.
void IngameGUI::OpenCharacterSelect() {
  OpenMovie(characterSelectMovie, "UI/Flash/CharacterSelect/CharacterSelect", kCharacterSelectDepth, false);
}

void IngameGUI::CloseCharacterSelect() { CloseMovie(characterSelectMovie); }

void IngameGUI::OpenPause() { OpenMovie(pauseMovie, "UI/Flash/Pause/Pause", kDepth, true); }

void IngameGUI::ClosePause() { CloseMovie(pauseMovie); }

void IngameGUI::OpenNotebook() {
  // OpenMovie tests this too, but its false does not stop the steps below: without this line a
  // notebook still in its slot would be restarted with no world running.
  if (!IsGameWorldRunning()) return;
  const char* name = g_hooks->IsDLCGame() ? "UI/Flash/Notebook_DLC/Notebook_DLC" : "UI/Flash/Notebook/Notebook";
  OpenMovie(notebookMovie, name, kDepth, true);
  // A notebook that was up already starts over too.
  if (notebookMovie == nullptr) return;
  // The render thread may be drawing it.
  FlashLockHold hold;
  notebookMovie->activeRequested = true;
  notebookMovie->active = true;
  if (uikit::MovieView* view = notebookMovie->GetView()) view->GotoLabeledFrame("Reset");
}

// The delay and the cleared pause apply even when the slot is already empty, for example after the
// destroy listener cleared it; CloseMovie alone would then leave wantsPause true. After a real
// close, repeating them changes nothing.
void IngameGUI::CloseNotebook() {
  if (notebookMovie != nullptr) g_hooks->PlaySound(kNotebookCloseSound);
  CloseMovie(notebookMovie);
  g_hooks->HoldCutsceneInput(kCloseInputDelay);
  wantsPause = false;
}

void IngameGUI::OpenSellScreen() {
  if (!OpenMovie(sellScreenMovie, "UI/Flash/SellScreen/SellScreen", kDepth, false)) return;
  // The label is read while opening, so it has to be set before ApplyState. An empty one leaves
  // the movie at its own start.
  if (sellScreenLabel.Length() == 0) return;
  FlashMovieManager* movies = FlashMovieManager::Get();
  // The manager needs no null test, as OpenMovie could not have succeeded without it. Advancing
  // can run the movie's script and end the movie; the listener then clears the slot, hence the
  // test that follows.
  movies->AdvanceMovie(sellScreenMovie, FlashMovieManager::kStep);
  if (sellScreenMovie == nullptr) return;
  {
    FlashLockHold hold;
    if (uikit::MovieView* view = sellScreenMovie->GetView()) view->GotoLabeledFrame(sellScreenLabel.CStr());
  }
  movies->AdvanceMovie(sellScreenMovie, FlashMovieManager::kStep);
}

void IngameGUI::CloseSellScreen() { CloseMovie(sellScreenMovie); }

void IngameGUI::OpenCredits() { OpenMovie(creditsMovie, "UI/Flash/Credits/Credits", kDepth, false); }

void IngameGUI::CloseCredits() { CloseMovie(creditsMovie); }

void IngameGUI::OpenCutscenePause() {
  OpenMovie(cutscenePauseMovie, "UI/Flash/CutscenePause/CutscenePause", kDepth, true);
}

void IngameGUI::CloseCutscenePause() { CloseMovie(cutscenePauseMovie); }
