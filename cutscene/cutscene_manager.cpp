#include "cutscene/cutscene_manager.h"

bool CutsceneManager::IsCutscenePlaying() { return false; }

// Stub bodies: the manager's life comes with its own change.
CutsceneManager* CutsceneManager::Get() { return nullptr; }
void CutsceneManager::Create() {}
void CutsceneManager::Destroy() {}
void CutsceneManager::StopAll() {}
