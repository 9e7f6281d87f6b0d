/*
 * Calls GetStaticType on twelve command types and drops the results, since the call itself is what
 * matters; a command class added to one of the included headers is registered here only if it gets
 * a line too.
 */
#include "cutscene/cutscene_media_commands.h"

#include "cutscene/cutscene_dialogue_commands.h"
#include "cutscene/cutscene_effect_commands.h"
#include "cutscene/cutscene_interface_commands.h"
#include "cutscene/cutscene_sound_commands.h"

void RegisterCutsceneMediaCommandTypes() {
  CcCreateEffect::GetStaticType();
  CcActorCreateEffect::GetStaticType();
  CcStopAllVoices::GetStaticType();
  CcPlayLineCode::GetStaticType();
  CcPlayLineFromDialogSet::GetStaticType();
  CcPlaySound::GetStaticType();
  CcPlayMusic::GetStaticType();
  CcSetCategoryVolume::GetStaticType();
  CcPlayVideo::GetStaticType();
  CcToggleHUD::GetStaticType();
  CcShowTutorialCard::GetStaticType();
  CcPlayFlashMovie::GetStaticType();
}
