#include "cutscene/cutscene_manager.h"

namespace {
CutsceneManager* g_cutsceneManager = nullptr;
}

bool CutsceneManager::IsCutscenePlaying() { return false; }

CutsceneManager::~CutsceneManager() { delete m_helpers; }

CutsceneManager* CutsceneManager::Get() { return g_cutsceneManager; }

void CutsceneManager::Create() {
  if (g_cutsceneManager != nullptr) return;
  g_cutsceneManager = new CutsceneManager;
  g_cutsceneManager->m_helpers = new CutsceneHelpers;
}

void CutsceneManager::Destroy() {
  CutsceneManager* manager = g_cutsceneManager;
  g_cutsceneManager = nullptr;
  delete manager;
}

void CutsceneManager::StopAll() {
  if (g_cutsceneManager != nullptr) ++g_cutsceneManager->m_stopAllCount;
}
