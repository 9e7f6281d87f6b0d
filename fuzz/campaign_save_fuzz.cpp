// libFuzzer target: a campaign game started from an arbitrary save-slot
// file.
//
// The input's first byte picks the file's form (odd: the slot file's tag
// and version, then the rest of the input as the save text; even: the rest
// of the input is the whole file) and the file is written as "LV_save_0"
// into a temporary user folder that file roots 4 and 6 point at. The
// session's rules are then made anew, as at a level change, and a game is
// started from the save "auto.sav". Nothing may crash or read past a
// buffer, and the start either restores the text or applies nothing of it:
// a file that is not a save text this system reads without an error leaves
// the rules' progress fresh; one that reads restores every counter when
// read back on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text/text_input_data_stream.h"
#include "game/session/game_profile.h"
#include "game/session/game_session.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_rules.h"
#include "game/session/wisp_session_manager.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "object/entity/domain.h"
#include "object/prototype/prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "resource/files/file_roots.h"
#include "ui/screens/message_box_queue.h"

namespace {

struct CampaignFuzzGame {
  std::string folder;
  LvSimulationManager simulation;
  WispSessionManager* manager = nullptr;
  SessionLockstepLink* link = nullptr;
  GameSession* session = nullptr;
};

void CampaignFuzzNoSleep(u32) {}

// One single-machine game for the whole run, hosted over the loopback as
// the game's own start does.
CampaignFuzzGame& Game() {
  static CampaignFuzzGame* game = nullptr;
  if (game != nullptr) return *game;
  game = new CampaignFuzzGame;
  char pattern[] = "/tmp/kw_campaign_save_fuzz_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  game->folder = pattern;
  SetFileRoot(kFileRoot_User, game->folder.c_str());
  SetFileRoot(kFileRoot_User2, game->folder.c_str());

  RegisterNetMessageTypes();
  SimWorld::SetGameWorldWorkerCount(0);
  SimulationManager::SetGlobal(&game->simulation);
  game->simulation.Init();
  game->simulation.CreateWorlds();
  RegisterBuiltinPrototypes();
  RegisterSessionManagerTypes();
  game->manager = new WispSessionManager;
  game->link = new SessionLockstepLink(*game->manager);
  SetLockstepSessionLink(game->link);
  WispSessionManager& manager = *game->manager;
  manager.SetLocalController(0);
  if (manager.CreateGame(kHT_None, false) != 0) std::abort();
  manager.Update(0.0f);
  manager.Update(0.0f);
  game->session = manager.GetCurrentSession();
  if (game->session == nullptr) std::abort();
  NetMsgPlayerInfo info(true);
  manager.SendToCurrentSession(info);
  manager.Update(0.0f);
  manager.StartGame();
  manager.Update(0.0f);
  if (GetCurrentWispRules() == nullptr || game->session->GetSetup()->game == nullptr) std::abort();
  if (GameProfile* profile = manager.GetProfile())
    if (SaveQueue* queue = profile->GetSaveQueue()) queue->SetSleeper(&CampaignFuzzNoSleep);
  return *game;
}

void CampaignFuzzPut(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The progress a new rules object starts with.
bool IsFresh(const WispRules& rules) {
  return rules.ExperiencePoints == 0 && rules.TotalCandyAmount == 0 && rules.CandyAmount == 0 &&
         rules.SuburbsBobbingHighScore == 0 && rules.MallBobbingHighScore == 0 &&
         rules.CountryBobbingHighScore == 0 && rules.RobotRampJumos == 0 && rules.MonsterPailBashes == 0 &&
         rules.ZiplinesUsed == 0 && rules.BattleSpecialsAchvBits == 0 && rules.VividAccomplishments.Count() == 0 &&
         rules.DestroyedPlacements.Count() == 0 && rules.GetCompletedPrimary().Count() == 0 &&
         rules.GetCompletedSecondary().Count() == 0;
}

// The counters and flags a restore takes from the record. ZiplinesUsed is
// left out: it is handed to SetZiplinesUsed, whose own rules decide.
bool HasProgressOf(const WispRules& rules, const LVSaveGameData& record) {
  if (rules.VividAccomplishments.Count() != record.VividAccomplishments.Count()) return false;
  for (u32 i = 0; i < record.VividAccomplishments.Count(); ++i)
    if (rules.VividAccomplishments[i] != record.VividAccomplishments[i]) return false;
  return rules.ExperiencePoints == record.ExperiencePoints && rules.TotalCandyAmount == record.TotalCandyAmount &&
         rules.CandyAmount == record.CandyAmount && rules.SuburbsBobbingHighScore == record.SuburbsBobbingHighScore &&
         rules.MallBobbingHighScore == record.MallBobbingHighScore &&
         rules.CountryBobbingHighScore == record.CountryBobbingHighScore &&
         rules.RobotRampJumos == record.RobotRampJumos && rules.MonsterPailBashes == record.MonsterPailBashes &&
         rules.BattleSpecialsAchvBits == record.BattleSpecialsAchvBits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CampaignFuzzGame& game = Game();
  std::string file;
  if ((data[0] & 1) != 0) file.assign("GSWK\x0b\0\0\0", 8);
  file.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = game.folder + "/LV_save_0";
  CampaignFuzzPut(path, file);
  SaveSlotSelection::Get() = SaveSlotSelection();

  // What the file holds, read on its own: a save text the start may use.
  u32 tag = 0;
  u32 version = 0;
  String text;
  const bool ours = ReadSaveSlotFile(&tag, &version, &text) && tag == kSaveSlotTag && version == kSaveSlotVersion;
  bool reads = GameRules::IsSaveTextReadable(text);
  LVSaveGameData record;
  if (reads) {
    SaveGameData save;
    TextInputDataStream stream(text.CStr(), text.Length());
    reads = ReadSaveTextHead(stream, nullptr, save, record);
  }
  const bool whole = ours && reads;

  // A level change: the old rules go, new ones start from the slot.
  game.session->DestroyRules();
  auto* rules = static_cast<WispRules*>(game.session->CreateRules());
  if (rules == nullptr) std::abort();
  game.session->GetSetup()->game->SetLoadSaveName(String("auto.sav"));
  rules->StartGame(game.session->GetSetup());
  if (!whole && !IsFresh(*rules)) __builtin_trap();
  if (whole && !IsFresh(*rules) && !HasProgressOf(*rules, record)) __builtin_trap();

  // Read back on its own, a text restores all of its progress or nothing.
  game.session->DestroyRules();
  rules = static_cast<WispRules*>(game.session->CreateRules());
  if (rules == nullptr) std::abort();
  const bool restored = rules->RestoreFromSaveText(text);
  if (restored && !HasProgressOf(*rules, record)) __builtin_trap();
  if (!restored && !IsFresh(*rules)) __builtin_trap();
  if (restored && !reads) __builtin_trap();

  // The game world's step flushes released domains; nothing steps here.
  FlushReleasedDomains();
  ClearMessageBoxQueue();
  std::remove(path.c_str());
  std::remove((path + ".bad").c_str());
  return 0;
}
