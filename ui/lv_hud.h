// LVHUD: the game's HUD over the HUD base. The game's player controller
// makes one for its player; everything else reaches the local player's
// through GetLocalPlayerHUD (game/player/co_controller_player.h).
//
// It drives five interface movies, loaded lazily by every Update (and
// again after UnloadMovies): the exploration HUD, the battle HUD with its
// battle mini-game movie, the interaction layer (prompt and talk bubble
// over characters) and the costume chooser; while the running game is the
// downloadable campaign the HUD, battle HUD, interaction and chooser
// movies are their "_DLC" variants. Members of the HUD movie are set at
// once; the interaction and battle movies take their values through the
// frame's variable queues, which the render layer applies when it
// advances them.
//
// Talk bubbles: one for speakers outside the battle arena, one for
// speakers in it (world type 3); each shows in its own mode only. A bubble
// with an empty character name is inactive and keeps no speaker. The
// interaction prompt points at one entity with the interaction's name; the
// player controller clears promptActive every tick before it looks for a
// target again, and a prompt is ignored while the exploration bubble has a
// speaker. Hide is counted: the first Hide also empties the dialog bar and
// the notebook pop-up, and each Show undoes one Hide.
//
// What the HUD needs of the running game (the local player, the campaign,
// cutscenes, bodies, joints and the main camera) comes through the link
// the game installs (SetLVHUDGameLink); without one there is no local
// player and nothing is shown. The battle flow installs its writer of the
// battle HUD movie's queue (SetBattleHUDUpdater).
//
// Ownership: the player controller that created it; the prompt target and
// the bubbles' speakers are counted references; the movies belong to the
// movie manager and are removed when the HUD goes. Threads: main thread.
// Failures: a movie that cannot be loaded or added stays null and is tried
// again at the next update; what needs it does nothing meanwhile.
#pragma once

#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "ui/hud.h"
#include "ui/say_line_placement_hint.h"

class Entity;
class FlashMovie;
class MovieVariableQueue;
struct mat4;

struct TalkBubble {
  EntityRef speaker;
  String text;
  String characterName;
  bool showButton = false;
  bool active = false;
  s32 placementHint = 0;
  Name joint;
  vec2 screenOffset{0, 0};
};

// What the game HUD asks of the game above the interface.
class LVHUDGameLink {
public:
  virtual ~LVHUDGameLink() = default;
  virtual bool HasLocalPlayer() = 0;
  // The current game session's rules run the downloadable campaign.
  virtual bool IsDLCGame() = 0;
  virtual bool IsCutscenePlaying() = 0;
  // The world type the entity lives in (-1 without a world).
  virtual s32 GetWorldType(Entity* entity) = 0;
  virtual vec3 GetWorldPosition(Entity* entity) = 0;
  // The height of the physics body's bounding box times its scale; false
  // without a physics component.
  virtual bool GetBodyHeight(Entity* entity, f32* height) = 0;
  // The world position of the joint on the skeleton that drives the
  // entity's; false without one or when the rig has no such joint.
  virtual bool LocateJoint(Entity* entity, const Name& joint, vec3* position) = 0;
  // The main camera's view and projection, combined; false without one.
  virtual bool GetMainCameraWorldToClip(mat4* worldToClip) = 0;
  // The player profile's key codes of RemapA, RemapShift and RemapX.
  virtual void GetPromptKeys(s32* a, s32* shift, s32* x) = 0;
};
void SetLVHUDGameLink(LVHUDGameLink* link);
LVHUDGameLink* GetLVHUDGameLink();

class LVHUD : public HUD {
public:
  static constexpr s32 kMovieCount = 5;

  explicit LVHUD(Entity* owner = nullptr);
  ~LVHUD() override;
  LVHUD(const LVHUD&) = delete;
  LVHUD& operator=(const LVHUD&) = delete;

  // Once per rendered frame for the local player: movies loaded, the mode
  // applied, what shows decided, the interaction layer and the battle HUD
  // written, then the line-code display drawn.
  void Update() override;
  virtual void SetSubtitleInfo(const char* text1, const char* text2);

  void LoadMovies();
  // Drops the movie when it is one of the HUD's (its manager destroyed it).
  void ForgetMovie(FlashMovie* movie);
  // The message box closed first (answer false); every movie removed at
  // once; the next Update loads them again.
  void UnloadMovies();

  void SetTalkBubble(const char* text, const char* characterName, Entity* speaker, bool showButton,
                     s32 placementHint, const Name& joint, const vec2& screenOffset);
  void ClearBattleBubble();
  const TalkBubble& GetExploreBubble() const { return m_exploreBubble; }
  const TalkBubble& GetBattleBubble() const { return m_battleBubble; }
  TalkBubble& GetExploreBubble() { return m_exploreBubble; }
  TalkBubble& GetBattleBubble() { return m_battleBubble; }
  // Whether either bubble is up for that speaker.
  bool ShowsTalkBubbleFor(const Entity* speaker) const;

  void SetInteractionPrompt(Entity* target, const Name& interaction);
  // Members "triggerGetCandy" and "getCandyLevel" of the HUD movie, then
  // the candy cue of the level clamped to 0..3.
  void TriggerGetCandy(s32 level);
  void ShowNotebookPopup(const char* text, const char* icon);
  void SetDialogBar(const char* text, f32 seconds);
  void Hide();
  void Show();
  s32 GetHiddenCount() const { return m_hiddenCount; }
  void ShowMessageBox(const char* text);
  void CloseMessageBox(bool answer);
  bool IsMessageBoxShowing() const { return m_messageBoxShowing; }
  bool GetMessageBoxAnswer() const { return m_messageBoxAnswer; }

  // A point of the 1280 x 720 interface space over the entity (or its
  // joint): (0, 0) without entity or local player.
  vec2 ProjectToScreen(Entity* entity, const Name& joint);

  FlashMovie* GetHUDMovie() const { return m_hudMovie; }
  FlashMovie* GetBattleHUDMovie() const { return m_battleHudMovie; }
  FlashMovie* GetBattleGamesMovie() const { return m_battleGamesMovie; }
  FlashMovie* GetInteractionsMovie() const { return m_interactionsMovie; }
  FlashMovie* GetZuzirezChooserMovie() const { return m_zuzirezChooserMovie; }
  const String& GetSubtitleText1() const { return m_subtitleText1; }
  const String& GetSubtitleText2() const { return m_subtitleText2; }
  s32 GetAppliedMode() const { return m_appliedMode; }

  // The battle flow's writer of the battle HUD movie's queue of the frame
  // being built (null: none installed).
  using BattleHUDUpdater = void (*)(MovieVariableQueue& queue);
  static void SetBattleHUDUpdater(BattleHUDUpdater updater);

  // 0 exploration, 1 battle (the battle flow sets it).
  s32 mode = 0;
  bool zuzirezChooserVisible = false;
  bool showZuzirezPower = true;
  Name promptType;
  EntityRef promptTarget;
  bool promptActive = false;
  // The costume chooser's exit request, taken and cleared by the player
  // controller's costume change state.
  bool zuzirezChooserExitRequested = false;

private:
  void UpdateInteractions(MovieVariableQueue& queue);
  // The movie's queue in the frame being built (null without a scene).
  static MovieVariableQueue* FrameQueueOf(FlashMovie* movie);

  s32 m_hiddenCount = 0;
  String m_subtitleText1;
  String m_subtitleText2;
  s32 m_appliedMode = 0;
  FlashMovie* m_hudMovie = nullptr;
  FlashMovie* m_battleHudMovie = nullptr;
  FlashMovie* m_battleGamesMovie = nullptr;
  FlashMovie* m_interactionsMovie = nullptr;
  FlashMovie* m_zuzirezChooserMovie = nullptr;
  bool m_messageBoxShowing = false;
  bool m_messageBoxAnswer = false;
  // Resolving a speaker drops a dead reference, which a const reader may do.
  mutable TalkBubble m_exploreBubble;
  mutable TalkBubble m_battleBubble;
};

// Fills the "hud" table with the game HUD's functions (once).
void RegisterLVHUDScriptFunctions();
