// The campaign round, played at exit (not in a run that records or plays
// back a match, whose input files a second game would change): experience,
// candy and a quest flag as the scripts give them, an autosave into slot 0,
// the game ended and continued from the autosave as the front end's
// Continue does, and the progress and the player's position printed before
// and after, which must match; the autosave's inventory text is restored
// by the continue with the same records.
#include <cstdio>
#include <string>

#include "game/player/inventory/co_inventory.h"
#include "game/session/game_profile.h"
#include "game/session/save_files.h"
#include "game/session/save_queue.h"
#include "game/session/session_manager.h"
#include "game/session/wisp_rules.h"
#include "game/tour/tour_step.h"
#include "game/tour/tour_steps.h"
#include "game/wisp_app.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

// What the round gives, as the scripts would: "AddExperiencePoints"
// (enough for the second level), "AddCandyAmount" and
// "AddVividAccomplishment".
constexpr u32 kRoundExperience = 3750;
constexpr u32 kRoundCandy = 120;
constexpr const char* kRoundQuestFlag = "Burbs_SQ_02";

// The campaign progress and the player's place that an autosave carries.
struct CampaignSnapshot {
  u32 experience = 0;
  u32 level = 0;
  u32 candy = 0;
  u32 totalCandy = 0;
  std::string flags;
  bool hasPlayer = false;
  vec3 position;

  bool operator==(const CampaignSnapshot& o) const {
    return experience == o.experience && level == o.level && candy == o.candy && totalCandy == o.totalCandy &&
           flags == o.flags && hasPlayer == o.hasPlayer &&
           (!hasPlayer || (position.x == o.position.x && position.y == o.position.y && position.z == o.position.z));
  }
};

CampaignSnapshot TakeCampaignSnapshot(WispRules& rules, Entity* player) {
  CampaignSnapshot snapshot;
  snapshot.experience = rules.ExperiencePoints;
  snapshot.level = rules.GetLevelForExperience(nullptr);
  snapshot.candy = rules.CandyAmount;
  snapshot.totalCandy = rules.TotalCandyAmount;
  for (const Name& flag : rules.VividAccomplishments) {
    if (!snapshot.flags.empty()) snapshot.flags += " ";
    snapshot.flags += flag.Text() != nullptr ? flag.Text() : "";
  }
  CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  if (transform != nullptr) {
    snapshot.hasPlayer = true;
    snapshot.position = transform->GetWorldPosition();
  }
  return snapshot;
}

void PrintCampaignSnapshot(const char* when, const CampaignSnapshot& snapshot, std::FILE* out) {
  std::fprintf(out, "Campaign %s: XP %u (level %u), candy %u (%u collected), quest flags [%s], ", when,
               snapshot.experience, snapshot.level, snapshot.candy, snapshot.totalCandy, snapshot.flags.c_str());
  if (snapshot.hasPlayer)
    std::fprintf(out, "player at (%g, %g, %g)\n", double(snapshot.position.x), double(snapshot.position.y),
                 double(snapshot.position.z));
  else
    std::fprintf(out, "no player\n");
}

// What an inventory holds, in numbers.
struct InventoryCounts {
  u32 items = 0;
  u32 units = 0;
  u32 costumes = 0;
  bool operator==(const InventoryCounts&) const = default;
};

InventoryCounts CountInventory(Entity* player) {
  InventoryCounts counts;
  const CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
  if (inventory == nullptr) return counts;
  const CoInventory::ItemTable& items = inventory->GetItems();
  for (u32 i = 0; i < items.Capacity(); ++i)
    if (items.IsUsed(i)) counts.units += items.ValueAt(i).CurrentAmount;
  counts.items = items.Count();
  counts.costumes = inventory->GetZuzirezOrder().Count();
  return counts;
}

// True when the continued game's progress and position equal those the
// autosave was written with.
bool RunCampaignRound(WispApp& app, std::FILE* out) {
  WispRules* rules = GetCurrentWispRules();
  SessionManager* sessions = app.GetSessionManager();
  if (rules == nullptr || sessions == nullptr) return false;
  rules->AddExperience(kRoundExperience, true, true);
  rules->AddCandy(kRoundCandy);
  rules->AddVividAccomplishment(Name::Intern(kRoundQuestFlag));
  // A save point saves into the selected slot: slot 0 of the main campaign.
  SaveSlotSelection& selection = SaveSlotSelection::Get();
  selection.slot = 0;
  selection.secondCampaign = false;
  selection.mainCampaignOverride = false;
  rules->Autosave();
  const CampaignSnapshot before = TakeCampaignSnapshot(*rules, app.GetLocalPlayerEntity());
  PrintCampaignSnapshot("before the continue", before, out);
  // The slot file is written before the game ends.
  if (GameProfile* profile = sessions->GetProfile())
    if (SaveQueue* queue = profile->GetSaveQueue()) queue->Flush();
  String inventoryText;
  ReadAutosaveInventory(inventoryText);
  const InventoryCounts saved = CountInventory(app.GetLocalPlayerEntity());
  app.OnUnloadLevel();
  // Continue, as the front end's Continue does: the autosave's game.
  const bool continued = app.StartGame(true, false) && app.RunGameStart();
  rules = GetCurrentWispRules();
  if (!continued || rules == nullptr) {
    std::fprintf(out, "Campaign: the continued game did not start\n");
    std::fflush(out);
    return false;
  }
  const CampaignSnapshot after = TakeCampaignSnapshot(*rules, app.GetLocalPlayerEntity());
  PrintCampaignSnapshot("after the continue", after, out);
  const InventoryCounts restored = CountInventory(app.GetLocalPlayerEntity());
  std::fprintf(out, "Campaign: the autosave's inventory text (%u bytes) holds %u items (%u units) and %u costumes; "
               "the continue %s them\n", inventoryText.Length(), saved.items, saved.units, saved.costumes,
               restored == saved ? "restores" : "does not restore");
  const bool same = after == before;
  std::fprintf(out, "Campaign: the continued game's progress and position %s\n", same ? "match" : "differ");
  std::fflush(out);
  return same;
}

class CampaignTourStep : public TourStep {
public:
  const char* GetName() const override { return "campaign"; }
  void OnFinishing(TourContext& context) override {
    // A second game would record (or play back) input files of its own.
    if (context.app.GetSettings().record.mode == 0 && GetCurrentWispRules() != nullptr)
      RunCampaignRound(context.app, context.out);
  }
};

}  // namespace

TourStep* MakeCampaignTourStep() { return new CampaignTourStep; }
