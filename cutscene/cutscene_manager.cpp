#include "cutscene/cutscene_manager.h"

bool CutsceneManager::IsCutscenePlaying() { return false; }
