/*
 * Drives the five Flash movies of the in-game HUD and the script functions that control them.
 * Update runs once a frame: it loads whichever movies are absent, decides from mode, hide count,
 * fades and cutscenes which are requested active, then writes the prompt and talk bubble variables
 * into the frame's movie queue. Setters called by the game or by scripts either store state that
 * Update reads later or write straight to the HUD movie. World positions, keys and player state
 * come through the LVHUDGameLink, which has to be set before anything can show.
 */
#include "ui/lv_hud.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "app/input/input_mapping.h"
#include "audio/sound_instance.h"
#include "core/math/mat4.h"
#include "core/text/line_code.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/values/sound_cue.h"
#include "platform/uikit/uikit.h"
#include "render/device/graphics_manager.h"
#include "render/scene/movie_variable_queue.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

// Null until SetLVHUDGameLink is called, so code here checks it, directly or through
// LocalPlayerExists, before use.
LVHUDGameLink* g_link = nullptr;
// While this is null, Update writes no variables to the battle HUD movie.
LVHUD::BattleHUDUpdater g_battleUpdater = nullptr;

constexpr s32 kBattleArenaWorld = 3;

// The movies by resource, with their "_DLC" variant (null: none).
struct HUDMovieSlot {
  const char* name;
  const char* dlcName;
  s32 depth;
  s32 scaleKind;
};
// This movie and the battle HUD share a depth: one is requested in mode 0, the other in mode 1.
constexpr HUDMovieSlot kHUDMovie{"UI/Flash/HUD/HUD", "UI/Flash/HUD_DLC/HUD_DLC", 32784, 0};
constexpr HUDMovieSlot kBattleHUDMovie{"UI/Flash/BattleHUD/BattleHUD", "UI/Flash/BattleHUD_DLC/BattleHUD_DLC", 32784, 2};
constexpr HUDMovieSlot kBattleGamesMovie{"UI/Flash/BattleGames/BattleGames", nullptr, 32832, 2};
constexpr HUDMovieSlot kInteractionsMovie{"UI/Flash/HUDInteractions/HUDInteractions",
                                       "UI/Flash/HUDInteractions_DLC/HUDInteractions_DLC", 32800, 0};
constexpr HUDMovieSlot kZuzirezChooserMovie{"UI/Flash/ZuzirezChooser/ZuzirezChooser",
                                         "UI/Flash/ZuzirezChooser_DLC/ZuzirezChooser_DLC", 32816, 0};

// The variables, interned once: the update writes them every frame.
struct HUDNames {
  Name triggerGetCandy = Name::Intern("triggerGetCandy");
  Name getCandyLevel = Name::Intern("getCandyLevel");
  Name notebookPopupText = Name::Intern("notebookPopupText");
  Name notebookPopupIcon = Name::Intern("notebookPopupIcon");
  Name dialogBarTime = Name::Intern("dialogBarTime");
  Name dialogBarText = Name::Intern("dialogBarText");
  Name messageBoxLineCode = Name::Intern("messageBoxLineCode");
  Name showMessageBox = Name::Intern("showMessageBox");
  Name showZuzirezPower = Name::Intern("showZuzirezPower");
  Name interactionShow = Name::Intern("interaction_show");
  Name interactionType = Name::Intern("interaction_type");
  Name interactionX = Name::Intern("interaction_x");
  Name interactionY = Name::Intern("interaction_y");
  Name pcControls = Name::Intern("interaction_PCControls");
  Name pcControlsA = Name::Intern("interaction_PCControls_A");
  Name pcControlsB = Name::Intern("interaction_PCControls_B");
  Name pcControlsX = Name::Intern("interaction_PCControls_X");
  Name bubbleActive = Name::Intern("bTalkBubbleActive");
  Name bubbleText = Name::Intern("sTalkBubbleText");
  Name bubbleName = Name::Intern("sTalkCharacterName");
  Name bubbleButton = Name::Intern("bTalkBubbleShowButton");
  Name bubbleX = Name::Intern("TalkBubble_x");
  Name bubbleY = Name::Intern("TalkBubble_y");
  Name bubbleHint = Name::Intern("TalkBubblePlacementHint");
  Name bubbleOffsetX = Name::Intern("TalkBubbleScreenOffsetX");
  Name bubbleOffsetY = Name::Intern("TalkBubbleScreenOffsetY");
};

const HUDNames& Names() {
  // Built on the first call, not during static initialisation, so the names are interned only once
  // the HUD needs them.
  static const HUDNames names;
  return names;
}

bool LocalPlayerExists() { return g_link != nullptr && g_link->HasLocalPlayer(); }

void SetMemberNumber(FlashMovie* movie, const Name& name, f64 value) {
  movie->SetMemberValue(name, uikit::Value::Number(value), -1);
}

// Jumps a movie to its frame labelled "reset", holding the Flash lock around the view call. A null
// movie, or one without a view, is left alone.
void GotoReset(FlashMovie* movie) {
  if (movie == nullptr) return;
  FlashLockHold hold;
  if (uikit::MovieView* view = movie->GetView()) view->GotoLabeledFrame("reset");
}

// Without scene targets this and FadeStrength give 0, which Update reads as no fade.
f32 FadeHold() {
  SceneTargets* targets = SceneTargets::Get();
  return targets != nullptr ? targets->GetHold() : 0.0f;
}

f32 FadeStrength() {
  SceneTargets* targets = SceneTargets::Get();
  return targets != nullptr ? targets->GetAlpha() : 0.0f;
}

// Declared ahead because the constructor and destructor pass its address. Removal must give the
// same function and context pair that was added.
void ForgetDestroyedMovie(void* context, FlashMovie* movie);

}  // namespace

void SetLVHUDGameLink(LVHUDGameLink* link) { g_link = link; }

LVHUDGameLink* GetLVHUDGameLink() { return g_link; }

void LVHUD::SetBattleHUDUpdater(BattleHUDUpdater updater) { g_battleUpdater = updater; }

LVHUD::LVHUD(Entity* owner) : HUD(owner) { FlashMovie::AddDestroyListener(&ForgetDestroyedMovie, this); }

LVHUD::~LVHUD() {
  // Removed first, so that no movie destroyed from here on calls back into a HUD that is itself
  // being destroyed.
  FlashMovie::RemoveDestroyListener(&ForgetDestroyedMovie, this);
  FlashMovieManager* movies = FlashMovieManager::Get();
  FlashMovie** slots[kMovieCount] = {&m_hudMovie, &m_battleHudMovie, &m_battleGamesMovie, &m_interactionsMovie,
                                     &m_zuzirezChooserMovie};
  for (FlashMovie** slot : slots) {
    // Without a manager the pointer is only cleared; the movie is not touched.
    if (movies != nullptr && *slot != nullptr) movies->RemoveMovie(slot, true);
    *slot = nullptr;
  }
}

namespace {

void ForgetDestroyedMovie(void* context, FlashMovie* movie) {
  auto* hud = static_cast<LVHUD*>(context);
  // Whoever destroys a movie (a manager shutting down), the HUD forgets it
  // and loads it again when it next can.
  hud->ForgetMovie(movie);
}

}  // namespace

void LVHUD::ForgetMovie(FlashMovie* movie) {
  FlashMovie** slots[kMovieCount] = {&m_hudMovie, &m_battleHudMovie, &m_battleGamesMovie, &m_interactionsMovie,
                                     &m_zuzirezChooserMovie};
  // Clears the matching slot, and LoadMovies fills an empty slot at the next Update.
  for (FlashMovie** slot : slots)
    if (*slot == movie) *slot = nullptr;
}

void LVHUD::SetSubtitleInfo(const char* text1, const char* text2) {
  m_subtitleText1.SetText(text1 != nullptr ? text1 : "");
  m_subtitleText2.SetText(text2 != nullptr ? text2 : "");
}

namespace {

FlashMovie* LoadHUDMovie(FlashMovieManager& movies, const HUDMovieSlot& slot, bool dlc) {
  // A slot with no DLC name, such as the battle games movie, uses its base name even in a DLC
  // game.
  const char* name = dlc && slot.dlcName != nullptr ? slot.dlcName : slot.name;
  FlashMovie* movie = movies.LoadMovie(name, 3, true);
  if (movie == nullptr) return nullptr;
  // The pointer kept is the one AddMovie returns, not the one that was loaded.
  return movies.AddMovie(movie, slot.scaleKind, slot.depth, false);
}

}  // namespace

// Each slot is tested on its own, so one failed load does not hold up the others and is tried
// again on the next Update. Movies already loaded keep their settings, which are applied only at
// the moment of loading.
void LVHUD::LoadMovies() {
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr) return;
  // Read on every call, but it affects only slots that are still empty. Movies already loaded
  // change variant only after UnloadMovies.
  const bool dlc = g_link != nullptr && g_link->IsDLCGame();
  if (m_hudMovie == nullptr)
    if ((m_hudMovie = LoadHUDMovie(*movies, kHUDMovie, dlc)) != nullptr) m_hudMovie->activeRequested = mode == 0;
  if (m_battleHudMovie == nullptr)
    if ((m_battleHudMovie = LoadHUDMovie(*movies, kBattleHUDMovie, dlc)) != nullptr) {
      m_battleHudMovie->activeRequested = mode == 1;
      m_battleHudMovie->layer = 2;
    }
  if (m_battleGamesMovie == nullptr)
    if ((m_battleGamesMovie = LoadHUDMovie(*movies, kBattleGamesMovie, dlc)) != nullptr) {
      m_battleGamesMovie->activeRequested = mode == 1;
      m_battleGamesMovie->takesInput = true;
      m_battleGamesMovie->arrowKeyNavigation = true;
    }
  if (m_interactionsMovie == nullptr)
    if ((m_interactionsMovie = LoadHUDMovie(*movies, kInteractionsMovie, dlc)) != nullptr)
      m_interactionsMovie->layer = 2;
  if (m_zuzirezChooserMovie == nullptr)
    if ((m_zuzirezChooserMovie = LoadHUDMovie(*movies, kZuzirezChooserMovie, dlc)) != nullptr) {
      m_zuzirezChooserMovie->SetTransparentBackground(true);
      m_zuzirezChooserMovie->layer = 1;
      m_zuzirezChooserMovie->takesInput = true;
      m_zuzirezChooserMovie->arrowKeyNavigation = true;
      // A chooser loaded while already wanted is requested here, so Update sees no change and
      // skips its advance and reset.
      m_zuzirezChooserMovie->activeRequested = zuzirezChooserVisible;
    }
}

void LVHUD::UnloadMovies() {
  // Must come before the slots are emptied: CloseMessageBox returns early without a HUD movie and
  // would leave m_messageBoxShowing set. An open box is thus answered with false.
  if (m_messageBoxShowing) CloseMessageBox(false);
  FlashMovieManager* movies = FlashMovieManager::Get();
  FlashMovie** slots[kMovieCount] = {&m_hudMovie, &m_battleHudMovie, &m_battleGamesMovie, &m_interactionsMovie,
                                     &m_zuzirezChooserMovie};
  for (FlashMovie** slot : slots) {
    if (*slot == nullptr) continue;
    if (movies != nullptr) movies->RemoveMovie(slot, true);
    *slot = nullptr;
  }
}

// Gives the queue of variables for this movie in the frame being built, or null without a scene, a
// movie or a build frame. Callers skip their writes on null.
MovieVariableQueue* LVHUD::FrameQueueOf(FlashMovie* movie) {
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr || movie == nullptr) return nullptr;
  // The HUD runs in the update, before the render step starts its frame:
  // the frame it fills is the one that step then builds and draws.
  scene->PrepareBuildFrame();
  SceneFrame* frame = scene->GetBuildFrame();
  return frame != nullptr ? frame->movieQueues.Get(movie) : nullptr;
}

void LVHUD::Update() {
  // Runs first, so movies dropped by UnloadMovies or ForgetMovie can be back in the same Update
  // that uses them.
  LoadMovies();
  // Done only when the mode has changed, so the battle movies are sent to their reset frame once
  // on entering mode 1 and not every frame.
  if (mode != m_appliedMode) {
    if (m_hudMovie != nullptr) m_hudMovie->activeRequested = mode == 0;
    for (FlashMovie* movie : {m_battleHudMovie, m_battleGamesMovie}) {
      if (movie == nullptr) continue;
      movie->activeRequested = mode == 1;
      if (mode == 1) GotoReset(movie);
    }
    m_appliedMode = mode;
  }
  // A mode other than 0 or 1 has no main movie.
  FlashMovie* main = mode == 0 ? m_hudMovie : mode == 1 ? m_battleHudMovie : nullptr;

  // Needs a player, a hide count of zero and no fade hold. Written as not greater than zero, so a
  // hold of exactly 0 still shows.
  bool show = LocalPlayerExists() && m_hiddenCount == 0 && !(FadeHold() > 0.0f);
  // Taken before the cutscene test, so a cutscene does not hide this movie, but a fade does: with
  // hold 0 and alpha 0.4 the main movie stays while interactions go.
  const bool showInteractions = show && !(FadeStrength() > 0.0f);
  // The link can be used without a check because show is true only when LocalPlayerExists found
  // it. Battle mode ignores cutscenes.
  if (show && mode != 1) show = !g_link->IsCutscenePlaying();

  if (main != nullptr) main->activeRequested = show;
  // The battle games movie follows the battle HUD's request, so this has to come after the main
  // movie's request is set.
  if (m_battleGamesMovie != nullptr)
    m_battleGamesMovie->activeRequested = m_battleHudMovie != nullptr && m_battleHudMovie->activeRequested;

  // Acts only when the wish differs from the request. On becoming visible, the movie is advanced
  // by one thirtieth of a second and then sent to its reset frame.
  if (m_zuzirezChooserMovie != nullptr && m_zuzirezChooserMovie->activeRequested != zuzirezChooserVisible) {
    m_zuzirezChooserMovie->activeRequested = zuzirezChooserVisible;
    if (zuzirezChooserVisible) {
      if (FlashMovieManager* movies = FlashMovieManager::Get()) movies->AdvanceMovie(m_zuzirezChooserMovie, 1.0f / 30.0f);
      GotoReset(m_zuzirezChooserMovie);
    }
  }

  if (m_interactionsMovie != nullptr) {
    m_interactionsMovie->activeRequested = showInteractions;
    // These two differ this way only when a cutscene is playing outside battle mode. The movie
    // stays up then, so the prompt has to be dropped separately.
    if (!show && showInteractions) promptActive = false;
    // The variables are written even when the movie is not requested, which keeps the show flags
    // current for when it returns.
    if (MovieVariableQueue* queue = FrameQueueOf(m_interactionsMovie)) UpdateInteractions(*queue);
  }

  if (mode == 0 && m_hudMovie != nullptr) m_hudMovie->SetMemberBool(Names().showZuzirezPower, showZuzirezPower);
  if (mode == 1 && m_battleHudMovie != nullptr && g_battleUpdater != nullptr)
    if (MovieVariableQueue* queue = FrameQueueOf(m_battleHudMovie)) g_battleUpdater(*queue);

  // During a fade hold neither drawing step runs, though the movie state above has still been
  // updated.
  if (!(FadeHold() > 0.0f)) {
    Draw();
    PostDraw();
  }
}

void LVHUD::UpdateInteractions(MovieVariableQueue& queue) {
  const HUDNames& n = Names();
  // Prompts belong to mode 0. Clearing the flag here, before it is written, also ends a prompt
  // that was set before the mode changed.
  if (mode != 0) promptActive = false;
  queue.SetMemberNumber(n.interactionShow, promptActive ? 1.0 : 0.0);
  // The keys stay 0 if there is no link to fill them in.
  s32 keyA = 0, keyShift = 0, keyX = 0;
  if (g_link != nullptr) g_link->GetPromptKeys(&keyA, &keyShift, &keyX);
  const f64 pcControls = IsGamepadMode() ? 0.0 : 1.0;
  if (promptActive) {
    // SetMemberText on the queue takes the text first and the variable second, the reverse of
    // SetMemberNumber.
    queue.SetMemberText(promptType.Text(), n.interactionType);
    // The empty joint name makes the position come from the target's body height.
    const vec2 at = ProjectToScreen(promptTarget.Get(), Name());
    queue.SetMemberNumber(n.interactionX, f64(at.x));
    queue.SetMemberNumber(n.interactionY, f64(at.y));
    queue.SetMemberNumber(n.pcControls, pcControls);
    queue.SetMemberNumber(n.pcControlsA, f64(keyA));
    queue.SetMemberNumber(n.pcControlsB, f64(keyShift));
    queue.SetMemberNumber(n.pcControlsX, f64(keyX));
  }
  // The bubble is picked by the HUD's mode, whereas SetTalkBubble files it by the speaker's world.
  // A battle bubble set early therefore waits until mode 1.
  TalkBubble& bubble = mode == 1 ? m_battleBubble : m_exploreBubble;
  queue.SetMemberNumber(n.bubbleActive, bubble.active ? 1.0 : 0.0);
  // The active flag was written above, so an ended bubble is switched off; its other variables
  // keep their last values.
  if (!bubble.active) return;
  queue.SetMemberText(bubble.text.CStr(), n.bubbleText);
  queue.SetMemberText(bubble.characterName.CStr(), n.bubbleName);
  queue.SetMemberNumber(n.bubbleButton, bubble.showButton ? 1.0 : 0.0);
  const vec2 at = ProjectToScreen(bubble.speaker.Get(), bubble.joint);
  queue.SetMemberNumber(n.bubbleX, f64(at.x));
  queue.SetMemberNumber(n.bubbleY, f64(at.y));
  queue.SetMemberNumber(n.bubbleHint, f64(bubble.placementHint));
  queue.SetMemberNumber(n.bubbleOffsetX, f64(bubble.screenOffset.x));
  queue.SetMemberNumber(n.bubbleOffsetY, f64(bubble.screenOffset.y));
  // Written again because the prompt block above is skipped when only a bubble is showing.
  queue.SetMemberNumber(n.pcControlsA, f64(keyA));
  queue.SetMemberNumber(n.pcControls, pcControls);
}

// Turns a point above an entity into coordinates on a 1280 by 720 stage, whatever the real display
// size. Without an entity or a local player the result is (0, 0).
vec2 LVHUD::ProjectToScreen(Entity* entity, const Name& joint) {
  if (entity == nullptr || !LocalPlayerExists()) return vec2(0.0f, 0.0f);
  vec3 p = g_link->GetWorldPosition(entity);
  f32 h = 0.0f;
  // With no body height to go by, the offset is 5 units in the battle arena and 0 elsewhere.
  if (!g_link->GetBodyHeight(entity, &h)) h = g_link->GetWorldType(entity) == kBattleArenaWorld ? 5.0f : 0.0f;
  vec3 located;
  if (!joint.IsEmpty() && g_link->LocateJoint(entity, joint, &located)) {
    // A joint that is found replaces both the position and the height, leaving a small lift of
    // 0.25. One that is not found falls back to the body.
    p = located;
    h = 0.25f;
  }
  mat4 worldToClip;
  // Without a camera matrix this stays at the middle, which becomes (640, 360) in both width cases
  // below.
  vec2 ndc(0.0f, 0.0f);
  if (g_link->GetMainCameraWorldToClip(&worldToClip)) {
    const vec3 projected = ProjectPoint(worldToClip, vec3(p.x, p.y + h, p.z));
    ndc = vec2(projected.x, projected.y);
  }
  // Clip space has y up and the stage has y down: 1 becomes 0 and -1 becomes 720.
  const f32 y = (0.5f - 0.5f * ndc.y) * 720.0f;
  f32 width = 0.0f, height = 0.0f;
  GetDisplaySize(&width, &height);
  // An unknown display size is treated as wide, which also keeps a zero height out of the ratio
  // test.
  const bool noDisplay = width <= 0.0f || height <= 0.0f;
  // Compares with 16:10 without dividing: 1920 by 1080 gives 19200 against 17280 and is wide, 1024
  // by 768 gives 10240 against 12288 and is not.
  const bool wide = noDisplay || width * 10.0f >= height * 16.0f;
  // A narrow display uses the middle 960 units of the stage, so x runs from 160 to 1120 instead of
  // 0 to 1280.
  const f32 x = wide ? (ndc.x + 1.0f) / 2.0f * 1280.0f : (ndc.x + 1.0f) / 2.0f * 960.0f + 160.0f;
  return vec2(x, y);
}

void LVHUD::SetTalkBubble(const char* text, const char* characterName, Entity* speaker, bool showButton,
                          s32 placementHint, const Name& joint, const vec2& screenOffset) {
  // The speaker's world picks the bubble, not the current mode. A call without a speaker or a link
  // goes to the explore bubble.
  const bool arena = speaker != nullptr && g_link != nullptr && g_link->GetWorldType(speaker) == kBattleArenaWorld;
  TalkBubble& bubble = arena ? m_battleBubble : m_exploreBubble;
  bubble.text.SetText(text != nullptr ? text : "");
  bubble.characterName.SetText(characterName != nullptr ? characterName : "");
  // The character name decides: an empty or null name switches the bubble off even if there is
  // text.
  bubble.active = bubble.characterName.Length() > 0;
  bubble.showButton = showButton;
  // An inactive bubble drops its speaker, which matters because SetInteractionPrompt refuses
  // prompts while the explore bubble has one.
  bubble.speaker.Assign(bubble.active ? speaker : nullptr);
  bubble.placementHint = placementHint;
  bubble.joint = joint;
  bubble.screenOffset = screenOffset;
}

// SetTalkBubble without a speaker reaches only the explore bubble, so the battle bubble has this
// reset of its own.
void LVHUD::ClearBattleBubble() {
  m_battleBubble.text.SetText("");
  m_battleBubble.characterName.SetText("");
  m_battleBubble.active = false;
  m_battleBubble.showButton = false;
  m_battleBubble.speaker.Assign(nullptr);
  m_battleBubble.placementHint = 0;
  m_battleBubble.joint = Name();
}

bool LVHUD::ShowsTalkBubbleFor(const Entity* speaker) const {
  // Without this, a null speaker would match an active bubble that has no speaker.
  if (speaker == nullptr) return false;
  for (TalkBubble* bubble : {&m_exploreBubble, &m_battleBubble})
    if (bubble->active && bubble->speaker.Get() == speaker) return true;
  return false;
}

void LVHUD::SetInteractionPrompt(Entity* target, const Name& interaction) {
  // While someone is speaking in the explore bubble, a new prompt is ignored and the earlier
  // prompt state stays as it was.
  if (m_exploreBubble.speaker.Get() != nullptr) return;
  promptTarget.Assign(target);
  promptActive = true;
  promptType = interaction;
}

// The movie receives the level as given, while the sound is chosen from four cues. The sound plays
// even when the HUD movie is not loaded.
void LVHUD::TriggerGetCandy(s32 level) {
  if (m_hudMovie != nullptr) {
    m_hudMovie->SetMemberBool(Names().triggerGetCandy, true);
    SetMemberNumber(m_hudMovie, Names().getCandyLevel, f64(level));
  }
  static const char* const kCues[4] = {"SFX/UI/Experience/CandyCollection1", "SFX/UI/Experience/CandyCollection2",
                                       "SFX/UI/Experience/CandyCollection3", "SFX/UI/Experience/CandyCollection4"};
  SoundCue cue;
  // Clamped to the list: -5 plays the first cue, 2 the third and 9 the fourth.
  cue.Name = Name::Intern(kCues[level < 0 ? 0 : level > 3 ? 3 : level]);
  PoolHandle sound;
  PlaySoundEvent(cue, sound, -1, false, -1);
}

void LVHUD::ShowNotebookPopup(const char* text, const char* icon) {
  // The text is not stored, so a popup asked for while the movie is absent is lost. SetDialogBar
  // behaves the same way.
  if (m_hudMovie == nullptr) return;
  m_hudMovie->SetMemberText(Names().notebookPopupText, text != nullptr ? text : "");
  m_hudMovie->SetMemberText(Names().notebookPopupIcon, icon != nullptr ? icon : "");
}

void LVHUD::SetDialogBar(const char* text, f32 seconds) {
  if (m_hudMovie == nullptr) return;
  SetMemberNumber(m_hudMovie, Names().dialogBarTime, f64(seconds));
  m_hudMovie->SetMemberText(Names().dialogBarText, text != nullptr ? text : "");
}

void LVHUD::Hide() {
  // Only the first of several nested calls clears the dialog bar and popup. Two calls to Hide need
  // two to Show before the HUD can return.
  if (m_hiddenCount == 0) {
    SetDialogBar("", 0.0f);
    ShowNotebookPopup("", "");
  }
  ++m_hiddenCount;
}

void LVHUD::Show() {
  // Stops at zero, so a surplus Show cannot cancel a later Hide.
  if (m_hiddenCount > 0) --m_hiddenCount;
}

void LVHUD::ShowMessageBox(const char* text) {
  // Returns before the flag is set, so the box never counts as showing without a movie to show it.
  if (m_hudMovie == nullptr) return;
  m_messageBoxShowing = true;
  m_hudMovie->SetMemberText(Names().messageBoxLineCode, text != nullptr ? text : "");
  m_hudMovie->SetMemberBool(Names().showMessageBox, true);
  // Input is turned on for the box's lifetime and turned off again by CloseMessageBox.
  m_hudMovie->takesInput = true;
  m_hudMovie->arrowKeyNavigation = true;
}

void LVHUD::CloseMessageBox(bool answer) {
  if (m_hudMovie == nullptr) return;
  m_messageBoxShowing = false;
  // The answer is kept in the HUD. It comes from Hud_SetMessageBoxResult, or is false when
  // UnloadMovies closes the box.
  m_messageBoxAnswer = answer;
  m_hudMovie->SetMemberBool(Names().showMessageBox, false);
  m_hudMovie->takesInput = false;
  m_hudMovie->arrowKeyNavigation = true;
}

// ---- "hud" script functions ----------------------------------------------

namespace {

// Gives null both when there is no local HUD and when it is of another class; the script functions
// then do nothing.
LVHUD* LocalLVHUD() { return dynamic_cast<LVHUD*>(GetLocalHUD()); }

const char* TextArg(lua_State* state, int index) {
  // The exact type is tested because lua_tostring would also accept a number and convert it in
  // place on the stack. A number, nil or absent argument becomes "".
  return lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : "";
}

// A number argument as the HUD takes it: finite, else 0.
f64 NumberArg(lua_State* state, int index) {
  // lua_tonumber gives 0 for a value it cannot convert, and infinities or NaN are turned into 0
  // below.
  const lua_Number number = lua_tonumber(state, index);
  return std::isfinite(number) ? f64(number) : 0.0;
}

int Hud_Reload(lua_State* state) {
  // As in the functions below, a wrong argument count makes the call do nothing, and returning 0
  // means no results go back to Lua.
  if (lua_gettop(state) != 0) return 0;
  // Only unloads; the next Update loads the movies again, reading the DLC state afresh.
  if (LVHUD* hud = LocalLVHUD()) hud->UnloadMovies();
  return 0;
}

int Hud_SetSubtitleInfo(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  if (LVHUD* hud = LocalLVHUD()) hud->SetSubtitleInfo(TextArg(state, 1), TextArg(state, 2));
  return 0;
}

int Hud_Hide(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (LVHUD* hud = LocalLVHUD()) hud->Hide();
  return 0;
}

int Hud_Show(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (LVHUD* hud = LocalLVHUD()) hud->Show();
  return 0;
}

int Hud_SetDialogBar(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  LVHUD* hud = LocalLVHUD();
  if (hud == nullptr) return 0;
  const char* code = TextArg(state, 1);
  // The argument may be a line code or plain text. It is shown as given unless the database knows
  // it as a code, and a known line without text shows as empty.
  const char* text = code;
  const LineCode line = LineCode::Intern(code);
  LineDatabase* lines = LineDatabase::Get();
  if (line.IsValid() && lines != nullptr)
    if (const LineCodeData* data = lines->FindLine(line)) text = data->GetText() != nullptr ? data->GetText() : "";
  hud->SetDialogBar(text, f32(NumberArg(state, 2)));
  return 0;
}

int Hud_SetMessageBoxResult(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (LVHUD* hud = LocalLVHUD()) hud->CloseMessageBox(lua_toboolean(state, 1) != 0);
  return 0;
}

int Hud_ShowMessageBox(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (LVHUD* hud = LocalLVHUD()) hud->ShowMessageBox(TextArg(state, 1));
  return 0;
}

int Hud_ShowNotebookPopup(lua_State* state) {
  const int count = lua_gettop(state);
  // The icon is optional: leaving it out or passing nil both give an empty icon.
  if (count < 1 || count > 2) return 0;
  LVHUD* hud = LocalLVHUD();
  if (hud == nullptr) return 0;
  const char* icon = count == 2 && !lua_isnil(state, 2) ? TextArg(state, 2) : "";
  hud->ShowNotebookPopup(TextArg(state, 1), icon);
  return 0;
}

int Hud_TriggerGetCandy(lua_State* state) {
  const int count = lua_gettop(state);
  if (count > 1) return 0;
  LVHUD* hud = LocalLVHUD();
  if (hud == nullptr) return 0;
  f64 level = count == 1 && !lua_isnil(state, 1) ? NumberArg(state, 1) : 0.0;
  // Truncated to an integer; a level past what an int holds is the
  // nearest one that does.
  level = std::trunc(level);
  if (level < -2147483648.0) level = -2147483648.0;
  if (level > 2147483647.0) level = 2147483647.0;
  // Converting an out-of-range double to an integer is undefined in C++, hence the limits above:
  // 3000000000 arrives as 2147483647, and 2.9 as 2.
  hud->TriggerGetCandy(s32(level));
  return 0;
}

int Hud_ShowZuzirezChooser(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Only stores the wish; the next Update compares it with the movie's request and acts on a
  // change.
  if (LVHUD* hud = LocalLVHUD()) hud->zuzirezChooserVisible = lua_toboolean(state, 1) != 0;
  return 0;
}

int Hud_ShowZuzirezPower(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  // Stored here and copied to the HUD movie by Update on each frame in mode 0.
  if (LVHUD* hud = LocalLVHUD()) hud->showZuzirezPower = lua_toboolean(state, 1) != 0;
  return 0;
}

int Hud_ClearAllMessages(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (LVHUD* hud = LocalLVHUD()) {
    // Clears the dialog bar and the notebook popup only; a message box, talk bubble or subtitle
    // stays.
    hud->SetDialogBar("", 0.0f);
    hud->ShowNotebookPopup("", "");
  }
  return 0;
}

int Hud_ZuzirezChooserExit(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  // Raises a flag and leaves the chooser's visibility alone.
  if (LVHUD* hud = LocalLVHUD()) hud->zuzirezChooserExitRequested = true;
  return 0;
}

}  // namespace

void RegisterLVHUDScriptFunctions() {
  static bool registered = false;
  // The bindings are appended to a shared table, so a second run would add each name twice.
  if (registered) return;
  registered = true;
  g_hudScriptBindings.Append("Reload", &Hud_Reload);
  g_hudScriptBindings.Append("SetSubtitleInfo", &Hud_SetSubtitleInfo);
  g_hudScriptBindings.Append("Hide", &Hud_Hide);
  g_hudScriptBindings.Append("Show", &Hud_Show);
  g_hudScriptBindings.Append("SetDialogBar", &Hud_SetDialogBar);
  g_hudScriptBindings.Append("SetMessageBoxResult", &Hud_SetMessageBoxResult);
  g_hudScriptBindings.Append("ShowMessageBox", &Hud_ShowMessageBox);
  g_hudScriptBindings.Append("ShowNotebookPopup", &Hud_ShowNotebookPopup);
  g_hudScriptBindings.Append("TriggerGetCandy", &Hud_TriggerGetCandy);
  g_hudScriptBindings.Append("ShowZuzirezChooser", &Hud_ShowZuzirezChooser);
  g_hudScriptBindings.Append("ShowZuzirezPower", &Hud_ShowZuzirezPower);
  g_hudScriptBindings.Append("ClearAllMessages", &Hud_ClearAllMessages);
  g_hudScriptBindings.Append("ZuzirezChooserExit", &Hud_ZuzirezChooserExit);
}
