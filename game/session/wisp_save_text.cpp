// The campaign's save text: writing it, reading its head back, restoring
// progress from it, and the autosaves that carry it between levels.
#include <cstring>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/battle/battle_state.h"
#include "game/mission/mission.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules_world.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

CampaignAppHooks g_appHooks;
String* g_pendingAutosave = nullptr;

constexpr const char* kAutosaveName = "auto.sav";
constexpr const char* kAutosaveNameDLC = "autodlc.sav";
// Before the game world has stepped this often the party has not been
// dressed in the saved costumes yet (see FillSaveGameData).
constexpr u32 kPartyDressedAfterSteps = 5;

GameProfile* SessionProfile() {
  SessionManager* manager = SessionManager::Get();
  return manager != nullptr ? manager->GetProfile() : nullptr;
}

// Autosaves need somewhere to go and a level that is being played.
GameProfile* ProfileForAutosave() {
  GameProfile* profile = SessionProfile();
  SimulationManager* simulation = SimulationManager::Get();
  if (profile == nullptr || simulation == nullptr || !simulation->IsRunning()) return nullptr;
  return profile;
}

const char* AutosaveRequestName(bool dlc) { return dlc ? kAutosaveNameDLC : kAutosaveName; }

// Development levels ("lookdev", "testroom", in any letter case) never
// send or receive progress.
void LowerAscii(String& text) {
  for (u32 i = 0; i < text.Length(); ++i) {
    char& c = text.Data()[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

bool IsDevelopmentLevel(const String& name) {
  String lower(name);
  LowerAscii(lower);
  return std::strstr(lower.CStr(), "lookdev") != nullptr || std::strstr(lower.CStr(), "testroom") != nullptr;
}


}  // namespace

void SetCampaignAppHooks(const CampaignAppHooks& hooks) { g_appHooks = hooks; }
const CampaignAppHooks& GetCampaignAppHooks() { return g_appHooks; }

String* GetPendingAutosaveText() { return g_pendingAutosave; }
void SetPendingAutosaveText(String* text) {
  delete g_pendingAutosave;
  g_pendingAutosave = text;
}
void FreePendingAutosaveText() { SetPendingAutosaveText(nullptr); }

// ---- Reading -------------------------------------------------------------------

bool ReadSaveTextLevel(TextInputDataStream& stream, String& level) {
  // {Level=<name>;}: the key is not compared, only its value is wanted.
  stream.BeginBlock();
  String key;
  stream.ReadStringKey(key);
  stream.ReadString(level);
  stream.EndBlock();
  return !stream.HasErrors();
}

bool ReadSaveTextHead(TextInputDataStream& stream, String* level, SaveGameData& save, LVSaveGameData& progress) {
  String name;
  if (!ReadSaveTextLevel(stream, name)) return false;
  if (level != nullptr) *level = name;

  // Each record must stand there under its own class name: an unknown or
  // missing class is skipped by the reader without an error of its own.
  RTTIObject* object = &save;
  if (!ReadObjectOfType(stream, object, SaveGameData::GetStaticType()) || stream.HasErrors()) return false;
  object = &progress;
  if (!ReadObjectOfType(stream, object, LVSaveGameData::GetStaticType()) || stream.HasErrors()) return false;
  return true;
}

bool ReadSaveTextHead(const String& text, SaveGameData& save, LVSaveGameData& progress) {
  if (text.Length() == 0) return false;
  TextInputDataStream stream(text.CStr(), text.Length());
  return ReadSaveTextHead(stream, nullptr, save, progress);
}

void ReadAutosaveInventory(String& out) {
  out = String();
  GameProfile* profile = SessionProfile();
  String text;
  if (profile == nullptr || !profile->ReadSaveText(kAutosaveName, &text)) return;
  SaveGameData save;
  LVSaveGameData progress;
  if (ReadSaveTextHead(text, save, progress)) out = progress.InventoryString;
}

// ---- Writing -------------------------------------------------------------------

void WispRules::WriteSaveText(const char* levelName, String& out) {
  TextOutputDataStream stream;
  stream.BeginBlock(nullptr);
  stream.WriteKey("Level");
  stream.WriteText(levelName != nullptr ? levelName : CurrentLevelName.CStr());
  stream.EndBlock();

  SaveGameData save;
  FillSaveData(save);
  WriteObjectText(stream, &save, 0x4);

  LVSaveGameData progress;
  FillSaveGameData(progress);
  WriteObjectText(stream, &progress, 0x4);

  // The root mission's block and the checkpoint, as every save of the
  // rules writes them.
  WriteMissionState(stream);

  out = stream.CopyText();
}

void WispRules::FillSaveGameData(LVSaveGameData& record) {
  record.ExperiencePoints = ExperiencePoints;
  record.TotalCandyAmount = TotalCandyAmount;
  record.CandyAmount = CandyAmount;
  record.SuburbsBobbingHighScore = SuburbsBobbingHighScore;
  record.MallBobbingHighScore = MallBobbingHighScore;
  record.CountryBobbingHighScore = CountryBobbingHighScore;
  record.RobotRampJumos = RobotRampJumos;
  record.MonsterPailBashes = MonsterPailBashes;
  record.ZiplinesUsed = ZiplinesUsed;
  record.BattleSpecialsAchvBits = BattleSpecialsAchvBits;
  record.PlayerIsVessa = PlayerIsVessa;
  record.IsDLCGame = IsDLCGame;
  record.VividAccomplishments = VividAccomplishments;
  record.DestroyedPlacements = DestroyedPlacements;

  // In a level's first steps the party still wears nothing of the save it
  // came from: a save made then keeps the loaded lists, or they would be
  // lost.
  SimWorld* world = rules_world::GameWorld();
  const bool dressed = world != nullptr && world->GetStepCount() >= kPartyDressedAfterSteps;
  if (dressed || SavedEquippedZuzirezs.Count() == 0) {
    record.Companions = Companions;
    record.EquippedZuzirezs.SetCount(0);
    GetPartyZuzirezs(record.EquippedZuzirezs);
  } else {
    record.Companions = SavedCompanions;
    record.EquippedZuzirezs = SavedEquippedZuzirezs;
  }

  if (CoInventory* inventory = GetLocalInventory()) inventory->WriteSaveText(record.InventoryString);
}

// ---- Restoring -----------------------------------------------------------------

void WispRules::ApplySaveGameData(const LVSaveGameData& record) {
  ExperiencePoints = record.ExperiencePoints;
  TotalCandyAmount = record.TotalCandyAmount;
  CandyAmount = record.CandyAmount;
  SuburbsBobbingHighScore = record.SuburbsBobbingHighScore;
  MallBobbingHighScore = record.MallBobbingHighScore;
  CountryBobbingHighScore = record.CountryBobbingHighScore;
  // The counters' achievements are granted again: the platform may not
  // have kept them.
  MonsterPailBashes = record.MonsterPailBashes;
  if (MonsterPailBashes >= 10) CheckMonsterBashAchievement();
  RobotRampJumos = record.RobotRampJumos;
  if (RobotRampJumos >= 15) CheckRobotRampsAchievement();
  SetZiplinesUsed(record.ZiplinesUsed);
  BattleSpecialsAchvBits = record.BattleSpecialsAchvBits;
  VividAccomplishments = record.VividAccomplishments;
}

bool WispRules::RestoreFromSaveText(const String& text) {
  // Nothing is applied from a text that does not read whole. The mission
  // blocks come last and install themselves as they are read, so the whole
  // text is read once into scratch records before anything is touched.
  if (!IsSaveTextReadable(text)) return false;
  const String copy(text);  // the text may be one of the rules' own
  {
    TextInputDataStream dry(copy.CStr(), copy.Length());
    SaveGameData save;
    LVSaveGameData progress;
    if (!ReadSaveTextHead(dry, nullptr, save, progress)) return false;
    if (Mission* scratch = CreateEmptyMission()) {
      RTTIObject* object = scratch;
      ReadObjectText(dry, object);
      delete scratch;
    }
    Checkpoint checkpoint;
    ReadAttributeBlock(dry, checkpoint.AttributeBase(), *Checkpoint::GetAttributes());
    if (dry.HasErrors()) return false;
  }
  TextInputDataStream stream(copy.CStr(), copy.Length());
  SaveGameData save;
  LVSaveGameData progress;
  if (!ReadSaveTextHead(stream, nullptr, save, progress)) return false;
  m_completedPrimary = save.CompletedPrimaryMissions;
  m_completedSecondary = save.CompletedSecondaryMissions;
  ReadMissionState(stream);
  ApplySaveGameData(progress);
  return !stream.HasErrors();
}

void WispRules::OnRestartRecordRead(InputDataStream& stream) {
  if (!NextObjectIs(stream, LVSaveGameData::kTypeName)) return;
  LVSaveGameData progress;
  RTTIObject* object = &progress;
  if (!ReadObjectOfType(stream, object, LVSaveGameData::GetStaticType()) || stream.HasErrors()) return;
  ApplySaveGameData(progress);
}

void WispRules::OnLevelLoaded() {
  if (g_appHooks.clearPendingLevel != nullptr) g_appHooks.clearPendingLevel();
  if (m_levelCheckpointText.Length() == 0) return;
  SaveGameData save;
  LVSaveGameData progress;
  if (!ReadSaveTextHead(m_levelCheckpointText, save, progress)) return;

  DestroyedPlacements = progress.DestroyedPlacements;
  const Array<u32>* destroyed = DestroyedPlacements.Find(CurrentLevelName);
  SimWorld* world = rules_world::GameWorld();
  if (destroyed != nullptr && destroyed->Count() > 0 && world != nullptr) {
    HashTable<u32, u8> ids;
    for (u32 id : *destroyed)
      if (id != u32(-1)) ids.Set(id, 1);
    // Every live entity has a row in the handle table; the game world's
    // are those to look at.
    EntityHandleTable& handles = EntityHandleTable::Get();
    for (s32 row = 0, end = handles.GetHighWaterMark(), capacity = handles.GetCapacity();
         row <= end && row < capacity; ++row) {
      Entity* entity = handles.GetEntity(row);
      if (entity == nullptr || entity->GetWorld() != world || entity->IsDeleteQueued()) continue;
      if (ids.Find(u32(entity->GetPlacementId())) != nullptr) entity->QueueDelete();
    }
  }
  IsDLCGame = progress.IsDLCGame;
}

// ---- Autosaves -----------------------------------------------------------------

void WispRules::Autosave() {
  GameProfile* profile = ProfileForAutosave();
  if (profile == nullptr) return;
  AutosaveText = String();
  WriteSaveText(nullptr, AutosaveText);
  profile->SaveOptions();
  profile->WriteSaveText(AutosaveRequestName(IsDLCGame), AutosaveText);
}

void WispRules::StoreLastAutosave() {
  GameProfile* profile = ProfileForAutosave();
  if (profile == nullptr || AutosaveText.Length() == 0) return;
  profile->SaveOptions();
  profile->WriteSaveText(AutosaveRequestName(IsDLCGame), AutosaveText);
}

void WispRules::StoreLevelStartAutosave(const String& text) {
  AutosaveText = text;
  if (GameProfile* profile = SessionProfile()) profile->WriteSaveText(AutosaveRequestName(IsDLCGame), AutosaveText);
}

void WispRules::AutosaveHook() {
  if (WispRules* rules = GetCurrentWispRules()) rules->Autosave();
}

void WispRules::OnEndGame() {
  EndBattle();
  FreePendingAutosaveText();
  // The level checkpoint belongs to the game that ends: a later start on
  // these rules must not take it for a text to start from.
  m_levelCheckpointText = String();
  if (g_appHooks.isLevelChangePending == nullptr || !g_appHooks.isLevelChangePending()) return;
  const char* pending = g_appHooks.getPendingLevel != nullptr ? g_appHooks.getPendingLevel() : nullptr;
  String next(pending != nullptr ? pending : "");
  LowerAscii(next);
  if (IsDevelopmentLevel(next) || IsDevelopmentLevel(CurrentLevelName)) return;

  // The progress of the level being left, addressed to the level entered.
  String* text = new String(kMEMTAG_Gameplay);
  WriteSaveText(next.CStr(), *text);
  SetPendingAutosaveText(text);
  if (GameProfile* profile = SessionProfile()) profile->WriteSaveText(AutosaveRequestName(IsDLCGame), *text);
}
