#include "ui/lv_hud.h"

#include "object/entity/entity.h"

namespace {

void ForgetDestroyedMovie(void* context, FlashMovie* movie) {
  auto* hud = static_cast<LVHUD*>(context);
  if (hud->battleMovie == movie) hud->battleMovie = nullptr;
}

}  // namespace

LVHUD::LVHUD() : m_movie(Name::Intern("UI/Flash/HUD/HUD")) {
  FlashMovie::AddDestroyListener(&ForgetDestroyedMovie, this);
}

LVHUD::~LVHUD() { FlashMovie::RemoveDestroyListener(&ForgetDestroyedMovie, this); }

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

bool LVHUD::ShowsTalkBubbleFor(const Entity* speaker) const {
  if (speaker == nullptr) return false;
  for (TalkBubble& bubble : m_bubbles)
    if (bubble.shown && bubble.speaker.Get() == speaker) return true;
  return false;
}

void LVHUD::SetTalkBubble(const char* text, const char* characterName, Entity* speaker, bool showButton,
                          SayLinePlacementHint placement, const Name& joint, const vec2& offset) {
  const bool clearing = text == nullptr && characterName == nullptr;
  TalkBubble* target = nullptr;
  for (TalkBubble& bubble : m_bubbles)
    if (bubble.shown && speaker != nullptr && bubble.speaker.Get() == speaker) {
      target = &bubble;
      break;
    }
  if (clearing) {
    if (target != nullptr) *target = TalkBubble{};
    return;
  }
  if (target == nullptr)
    for (TalkBubble& bubble : m_bubbles)
      if (!bubble.shown) {
        target = &bubble;
        break;
      }
  if (target == nullptr) target = &m_bubbles[0];
  target->text = text != nullptr ? text : "";
  target->characterName = characterName != nullptr ? characterName : "";
  target->speaker.Assign(speaker);
  target->showButton = showButton;
  target->placement = placement;
  target->joint = joint;
  target->offset = offset;
  target->shown = true;
}

void LVHUD::ClearTalkBubble() { m_bubbles[0] = TalkBubble{}; }

void LVHUD::ShowDialogBar(const char* text, f32 seconds) {
  m_movie.SetVariableNumber("dialogBarTime", f64(seconds));
  m_movie.SetVariableText("dialogBarText", text != nullptr ? text : "");
}

void LVHUD::Hide() {
  if (m_hideCount == 0) {
    ShowDialogBar("", 0.0f);
    m_movie.SetVariableText("notebookPopupText", "");
    m_movie.SetVariableText("notebookPopupIcon", "");
  }
  ++m_hideCount;
}

void LVHUD::Show() {
  if (m_hideCount > 0) --m_hideCount;
}

namespace {
LVHUD::BattleHUDUpdater g_lvhudBattleUpdater = nullptr;
}  // namespace

void LVHUD::SetBattleHUDUpdater(BattleHUDUpdater updater) { g_lvhudBattleUpdater = updater; }

void LVHUD::Update(f32 dt) {
  (void)dt;
  // The battle HUD's own writer lives with the battle flow, above this
  // layer.
  if (m_inBattle && battleMovie != nullptr) {
    ++m_battleUpdates;
    if (g_lvhudBattleUpdater != nullptr) g_lvhudBattleUpdater(battleMovie);
  }
}
