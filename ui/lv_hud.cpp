#include "ui/lv_hud.h"

void LVHUD::ShowInteractionPrompt(Entity* target, const Name& animation) {
  if (IsCutsceneMode()) return;
  promptTarget.Assign(target);
  interactionPromptActive = true;
  promptAnimation = animation;
}

void LVHUD::TriggerGetCandy(s32 level) {
  lastCandyLevel = level;
  ++candyFeedbackCount;
}
