// LVHUD: the game's HUD over the HUD base. The game's player controller
// makes one for its player; everything else reaches the local player's
// through GetLocalPlayerHUD (game/player/co_controller_player.h).
//
// There is no HUD movie yet: it keeps what it is asked to show. The
// interaction prompt points at one entity with the animation of that
// entity's interaction; the player controller clears the prompt flag every
// tick before it looks for a target again. The costume chooser flag is set
// while the costume chooser is open; a HUD script function sets the close
// request.
//
// Ownership: the player controller that created it; the prompt target is a
// counted reference. Threads: the thread that steps the worlds. Failures:
// none; a prompt asked for under a cutscene is not shown.
#pragma once

#include "core/text/name.h"
#include "ui/hud.h"

class Entity;

class LVHUD : public HUD {
public:
  // Shows the prompt over `target` when the HUD is in its normal mode (no
  // cutscene holds it).
  void ShowInteractionPrompt(Entity* target, const Name& animation);
  // Candy-collect feedback (1 to 3 by the amount, 0 for a single pickup):
  // kept as the last level asked for, and counted.
  void TriggerGetCandy(s32 level);

  bool interactionPromptActive = false;
  EntityRef promptTarget;
  Name promptAnimation;
  bool costumeChooserOpen = false;
  bool closeRequested = false;
  s32 lastCandyLevel = -1;
  u32 candyFeedbackCount = 0;
};
