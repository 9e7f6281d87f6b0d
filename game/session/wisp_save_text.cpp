#include "core/text/text_input_data_stream.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/wisp_rules.h"

namespace {
CampaignAppHooks g_appHooks;
String* g_pendingAutosave = nullptr;
}  // namespace

void SetCampaignAppHooks(const CampaignAppHooks& hooks) { g_appHooks = hooks; }
const CampaignAppHooks& GetCampaignAppHooks() { return g_appHooks; }

String* GetPendingAutosaveText() { return g_pendingAutosave; }
void SetPendingAutosaveText(String* text) {
  delete g_pendingAutosave;
  g_pendingAutosave = text;
}
void FreePendingAutosaveText() { SetPendingAutosaveText(nullptr); }

bool ReadSaveTextHead(TextInputDataStream&, String*, SaveGameData&, LVSaveGameData&) { return false; }
void ReadAutosaveInventory(String& out) { out = String(); }

void WispRules::WriteSaveText(const char*, String& out) { out = String(); }
bool WispRules::RestoreFromSaveText(const String&) { return false; }
void WispRules::FillSaveGameData(LVSaveGameData&) {}
void WispRules::ApplySaveGameData(const LVSaveGameData&) {}
void WispRules::Autosave() {}
void WispRules::StoreLastAutosave() {}
void WispRules::AutosaveHook() {}
void WispRules::OnLevelLoaded() {}
void WispRules::OnEndGame() {}
