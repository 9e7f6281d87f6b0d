// LVHUD: the game's HUD over the HUD base. The game's player controller
// makes one for its player; everything else reaches the local player's
// through GetLocalPlayerHUD (game/player/co_controller_player.h).
//
// There is no HUD movie from the kit yet: the HUD keeps its own FlashMovie
// record and what it is asked to show. The interaction prompt points at one
// entity with the animation of that entity's interaction; the player
// controller clears the prompt flag every tick before it looks for a target
// again. The costume chooser flag is set while the costume chooser is open;
// a HUD script function sets the close request.
//
// Talk bubbles: two, each with its speaker. A line goes to the bubble that
// already shows its speaker, else to a free one, else to the first; no text
// and no name take the speaker's bubble down. The dialog bar shows a text
// for some seconds. Hide is counted: the first hide also empties the dialog
// bar and the notebook pop-up, and each Show undoes one Hide. The battle
// flow sets the in-battle flag; while it is set and the battle movie exists,
// Update updates the battle HUD.
//
// Ownership: the player controller that created it; the prompt target and
// the bubbles' speakers are counted references. Threads: the thread that
// steps the worlds. Failures: none; a prompt asked for under a cutscene is
// not shown.
#pragma once

#include <string>

#include "core/math/vector.h"
#include "core/text/name.h"
#include "ui/flash/flash_movie.h"
#include "ui/hud.h"
#include "ui/say_line_placement_hint.h"

class Entity;

struct TalkBubble {
  std::string text;
  std::string characterName;
  EntityRef speaker;
  bool showButton = false;
  SayLinePlacementHint placement = kSLPH_NONE;
  Name joint;
  vec2 offset{0, 0};
  bool shown = false;
};

class LVHUD : public HUD {
public:
  static constexpr s32 kTalkBubbleCount = 2;

  LVHUD();
  ~LVHUD();
  LVHUD(const LVHUD&) = delete;
  LVHUD& operator=(const LVHUD&) = delete;

  // Shows the prompt over `target` when the HUD is in its normal mode (no
  // cutscene holds it).
  void ShowInteractionPrompt(Entity* target, const Name& animation);
  // Candy-collect feedback (1 to 3 by the amount, 0 for a single pickup):
  // kept as the last level asked for, and counted.
  void TriggerGetCandy(s32 level);

  // Fills a talk bubble for `speaker` (see above); null text and name
  // clear the speaker's bubble.
  void SetTalkBubble(const char* text, const char* characterName, Entity* speaker, bool showButton,
                     SayLinePlacementHint placement, const Name& joint, const vec2& offset);
  // Clears the first talk bubble.
  void ClearTalkBubble();
  const TalkBubble& GetTalkBubble(s32 index) const { return m_bubbles[index < 0 || index > 1 ? 0 : index]; }
  // Whether either bubble shows that speaker.
  bool ShowsTalkBubbleFor(const Entity* speaker) const;

  // "dialogBarTime" and "dialogBarText" of the HUD movie.
  void ShowDialogBar(const char* text, f32 seconds);
  void Hide();
  void Show();
  s32 GetHideCount() const { return m_hideCount; }

  void SetInBattle(bool inBattle) { m_inBattle = inBattle; }
  bool IsInBattle() const { return m_inBattle; }
  // The battle HUD's movie, once the battle made it (not owned: its
  // manager owns it, and the HUD forgets it when it is destroyed).
  FlashMovie* battleMovie = nullptr;
  void Update(f32 dt);
  u32 GetBattleHUDUpdates() const { return m_battleUpdates; }
  // The battle flow's HUD writer, which Update calls with the battle movie
  // (null: none installed).
  using BattleHUDUpdater = void (*)(FlashMovie* movie);
  static void SetBattleHUDUpdater(BattleHUDUpdater updater);

  FlashMovie& GetMovie() { return m_movie; }

  bool interactionPromptActive = false;
  EntityRef promptTarget;
  Name promptAnimation;
  bool costumeChooserOpen = false;
  bool closeRequested = false;
  s32 lastCandyLevel = -1;
  u32 candyFeedbackCount = 0;

private:
  FlashMovie m_movie;
  // Resolving a speaker drops a dead reference, which a const reader may do.
  mutable TalkBubble m_bubbles[kTalkBubbleCount];
  s32 m_hideCount = 0;
  bool m_inBattle = false;
  u32 m_battleUpdates = 0;
};
