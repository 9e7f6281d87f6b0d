// The campaign's party: companions, party costumes, the player character,
// the creation of the player's entity and the monsters' passivity.
#include <ftw.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_manager.h"
#include "core/text/text_output_data_stream.h"
#include "game/battle/co_monster_encounter.h"
#include "game/interaction/co_player_start.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/battle/battle_state.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/zuzirez_requests.h"
#include "game/player/outfit/co_outfit.h"
#include "game/player/co_team.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/save_files.h"
#include "game/session/save_game_data.h"
#include "game/session/session_manager.h"
#include "game/session/sim_gamepad_table.h"
#include "game/session/team.h"
#include "ui/lv_hud.h"
#include "net/lockstep/input_gateway.h"
#include "object/entity/co_transform.h"
#include "object/reflection/object_text.h"
#include "object/simulation/action.h"
#include "physics/character/co_physics_character.h"
#include "physics/physics_world.h"
#include "resource/files/file_roots.h"
#include "tests/game/session/wisp_rules_fixture.h"
#include "tests/support/log_capture.h"

namespace {

Name N(const char* text) { return Name::Intern(text); }

// The respawn delay of 3.5 is read back by the player creation test from the respawner made for
// this character.
constexpr const char* kVessa =
    "Prototype Vessa : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { Outfit=@Outfits/Vessa; }"
    "  Add CoControllerWispPlayer { RespawnDelay=3.5; } }\n";
// The same components as Vessa but another outfit, so a change of character shows both in the type
// and in what the prototype dresses it in.
constexpr const char* kCorrum =
    "Prototype Corrum : BaseEntity { Add CoTransform { } Add CoInventory { } Add CoOutfit { Outfit=@Outfits/Corrum; }"
    "  Add CoControllerWispPlayer { } }\n";
// The goat, owl and fox have the navigation that a companion needs, while the statue lacks it on
// purpose. The two starts differ only in their team.
constexpr const char* kPartyPrototypes =
    "Prototype Goat : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { } }\n"
    "Prototype Owl : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { } }\n"
    "Prototype Fox : BaseEntity { Add CoTransform { } Add CoNavigation { } Add CoOutfit { } }\n"
    "Prototype Statue : BaseEntity { Add CoTransform { } Add CoOutfit { } }\n"
    "Prototype TeamOneStart : BaseEntity { Add CoTransform { } Add CoPlayerStart { Team=kTEAM_Player0; } }\n"
    "Prototype TeamTwoStart : BaseEntity { Add CoTransform { } Add CoPlayerStart { Team=kTEAM_Player1; } }\n"
    "Prototype Monster : BaseEntity { Add CoTransform { } Add CoMonsterEncounter { } }\n";

// SetUp defines the prototypes named in players, which a derived fixture replaces in its
// constructor, before SetUp runs. CreatePlayer then makes the entity from them through the rules.
class WispPartyTest : public WispRulesFixture {
protected:
  void SetUp() override {
    WispRulesFixture::SetUp();
    if (HasFatalFailure()) return;
    // The prototypes name these classes: they must be known first.
    CoInventory::GetStaticType();
    CoOutfit::GetStaticType();
    CoControllerWispPlayer::GetStaticType();
    CoTeam::GetStaticType();
    CoPlayerStart::GetStaticType();
    CoMonsterEncounter::GetStaticType();
    TestCoNavigation::GetStaticType();
    RegisterOutfitType();
    // Kept if the base fixture has made one already, so that its contents are not lost.
    if (resources == nullptr) resources = new ScratchResources();
    // Tests also name outfits that are not in this list, such as Outfits/Pirate. For those they
    // check only the costume's alias, never the outfit worn.
    for (const char* outfit : {"Vessa", "Corrum", "Scarf", "Other", "Knight", "Stripes", "Robot"})
      resources->PutTextResource(std::string("Outfits/") + outfit + ".Outft", RsTypeOf<::Outfit>::Descriptor(),
                                 "Outfit{}");
    DefinePrototypes(kPartyPrototypes);
    for (const char* player : players) DefinePrototypes(player);
  }

  // The player characters this test defines.
  std::vector<const char*> players{kVessa, kCorrum};

  // The player's entity, made the way the level start makes it.
  Entity* CreatePlayer() {
    // The EXPECT below records a missing player but still returns null, so a test that goes on to
    // use the entity asserts it again.
    rules->CreatePlayers(setup);
    Entity* player = rules->GetLocalPlayerEntity();
    EXPECT_NE(player, nullptr);
    return player;
  }

  template <class T>
  static T* Get(Entity* entity) {
    return entity != nullptr ? static_cast<T*>(entity->GetComponentOfType(T::GetStaticType())) : nullptr;
  }
  // Within this class the plain name Outfit means this function, which is why the resource type is
  // written ::Outfit.
  static CoOutfit* Outfit(Entity* entity) { return Get<CoOutfit>(entity); }
  // Needs an entity that has an outfit component: the lookup's result is used without a check.
  static RsRef<::Outfit> Worn(Entity* entity) { return Get<CoOutfit>(entity)->GetCurrentOutfit(); }
  static RsRef<::Outfit> O(const char* name) { return ResolveOutfitName(name); }

  // A save text's first three blocks as the campaign writes them.
  static String SaveTextHead(const SaveGameData& save, LVSaveGameData& progress) {
    // The result has the form "{Level=lv_party;}SaveGameData{...}LVSaveGameData{...}". The blocks
    // go in this order, the first one without a name.
    TextOutputDataStream stream;
    stream.BeginBlock(nullptr);
    stream.WriteText("Level");
    stream.WriteToken(kTOKEN_Equals);
    stream.WriteText("lv_party");
    stream.EndBlock();
    // The argument is const and WriteObjectText is given a plain pointer, so a copy is written
    // instead.
    SaveGameData copy;
    copy = save;
    WriteObjectText(stream, &copy, 4);
    WriteObjectText(stream, &progress, 4);
    return stream.CopyText();
  }

  // A costume record given outright (no pieces), as a costume item would.
  static void AddCostume(CoInventory* inventory, const char* alias, const char* outfit, bool acquired,
                         bool disabled = false) {
    // Acquired and Disabled are set directly, so a test can make a costume that is owned, not
    // owned or switched off without any pieces or item resources.
    Zuzirez record;
    record.ZuzirezAlias = N(alias);
    record.Outfit = ResolveOutfitName(outfit);
    record.Acquired = acquired;
    record.Disabled = disabled;
    inventory->AddZuzirezRecord(record);
  }

  // A counted item that no resource describes.
  static InventoryItem Lantern() {
    // The amount is not set here. After a trip through a save text the tests expect a count of 1.
    InventoryItem record;
    record.ItemType = kIIT_VividItem;
    record.ItemAlias = N("Lantern");
    return record;
  }

  // Counts the steps the game world has run, which the restore of saved costumes depends on.
  u32 GameSteps() { return simulation.GetWorld(WORLD_Game)->GetStepCount(); }
};

}  // namespace

// ---- Companions ----------------------------------------------------------------

TEST_F(WispPartyTest, RemovingAMiddleCompanionKeepsTheCachedEntitiesAligned) {
  Entity* goat = Spawn("Goat");
  Entity* owl = Spawn("Owl");
  Entity* fox = Spawn("Fox");
  for (const char* name : {"Goat", "Owl", "Fox"}) rules->AddCompanion(N(name));
  // These lookups make sure the cached entities are filled in before one is removed, as otherwise
  // there would be nothing to get out of line.
  EXPECT_EQ(rules->GetCompanion(0), goat);
  EXPECT_EQ(rules->GetCompanion(1), owl);
  EXPECT_EQ(rules->GetCompanion(2), fox);

  // Index 1 must leave both lists, names and entities. If only the name went, the fox, now at
  // index 1, would be paired with the owl's entity.
  rules->RemoveCompanion(N("Owl"));
  ASSERT_EQ(rules->Companions.Count(), 2u);
  ASSERT_EQ(rules->CompanionEntities.Count(), 2u);
  // Reads the cache itself: GetCompanion could search again by type and so hide a wrong entry.
  EXPECT_EQ(rules->CompanionEntities[1].Get(), fox);
  EXPECT_EQ(rules->GetCompanion(0), goat);
  EXPECT_EQ(rules->GetCompanion(1), fox);
  EXPECT_EQ(rules->GetCompanion(2), nullptr) << "the index of the companion count";

  rules->RemoveCompanion(N("Owl"));
  EXPECT_EQ(rules->Companions.Count(), 2u) << "removing a name that is not there";
}

TEST_F(WispPartyTest, ACompanionIsTheFirstWalkingEntityOfItsTypeOrNone) {
  // Two goats, so that the choice between several entities of one type is tested as well: the one
  // spawned first wins.
  Entity* first = Spawn("Goat");
  Entity* second = Spawn("Goat");
  Spawn("Statue");
  for (const char* name : {"Goat", "Statue", "NoSuchCreature", "Owl"}) rules->AddCompanion(N(name));

  EXPECT_EQ(rules->GetCompanion(0), first);
  EXPECT_EQ(rules->GetCompanion(1), nullptr) << "an entity that does not walk is no companion";
  EXPECT_EQ(rules->GetCompanion(2), nullptr) << "an unregistered type";
  EXPECT_EQ(rules->GetCompanion(3), nullptr) << "no entity of that type";

  // The cache outlives nothing: once its entity is gone the next one of the
  // type is found.
  first->QueueDelete();
  // QueueDelete only marks the entity, and this call carries the deletion out. After it the cached
  // goat is gone and the lookup has to move on to the second.
  simulation.GetWorld(WORLD_Game)->FlushDeletions();
  EXPECT_EQ(rules->GetCompanion(0), second);
}

// ---- Party costumes ----------------------------------------------------------------

TEST_F(WispPartyTest, PartyCostumesListThePlayerThenEachCompanionInOrder) {
  // The costumes below live in the player's inventory, which also serves to name what the
  // companions wear.
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  // Four costumes share the striped outfit. Robot is not owned and Ninja is disabled, which leaves
  // Pirate and then Sailor, and the later one wins.
  AddCostume(inventory, "Pirate", "Outfits/Stripes", true);
  AddCostume(inventory, "Robot", "Outfits/Stripes", false);
  AddCostume(inventory, "Ninja", "Outfits/Stripes", true, true);
  AddCostume(inventory, "Sailor", "Outfits/Stripes", true);
  inventory->EquipZuzirez(N("Knight"));
  Entity* goat = Spawn("Goat");
  Entity* owl = Spawn("Owl");
  Outfit(goat)->ApplyOutfit(O("Outfits/Knight"), N("Knight"));
  // Dressed in an outfit without a costume's name: the player's owned,
  // enabled costumes of that outfit name it, the last one winning.
  Outfit(owl)->SetOutfit(O("Outfits/Stripes"), false);
  // The fox is named but never spawned, so its place in the party has no entity.
  for (const char* name : {"Goat", "Owl", "Fox"}) rules->AddCompanion(N(name));

  Array<Name> party;
  rules->GetPartyZuzirezs(party);
  // One entry for the player and one for each of the three named companions. The fox keeps its
  // place with an empty name, so the indices still match the party.
  ASSERT_EQ(party.Count(), 4u);
  EXPECT_EQ(party[0], N("Knight"));
  EXPECT_EQ(party[1], N("Knight"));
  EXPECT_EQ(party[2], N("Sailor"));
  EXPECT_TRUE(party[3].IsEmpty()) << "a companion without an entity";
  // The search does more than report: the name it found is now stored on the owl's outfit.
  EXPECT_EQ(Outfit(owl)->GetCostumeAlias(), N("Sailor"));
}

TEST_F(WispPartyTest, ApplyingPartyCostumesSkipsUnknownAndDisabledOnes) {
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  AddCostume(inventory, "Robot", "Outfits/Robot", false);
  AddCostume(inventory, "Ninja", "Outfits/Ninja", true, true);
  Entity* goat = Spawn("Goat");
  Entity* owl = Spawn("Owl");
  Entity* fox = Spawn("Fox");
  // The last companion has no entity, so the costume meant for it has nobody to go to and must do
  // no harm.
  for (const char* name : {"Goat", "Owl", "Fox", "Missing"}) rules->AddCompanion(N(name));

  Array<Name> costumes;
  // Index 0 is the player and the companions follow: Robot to the player, Robot to the goat, Ninja
  // to the owl, Unknown to the fox and Knight to the missing one.
  for (const char* name : {"Robot", "Robot", "Ninja", "Unknown", "Knight"}) costumes.PushBack(N(name));
  rules->ApplyPartyZuzirezs(costumes);

  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty()) << "the player's costume must be owned";
  EXPECT_EQ(Outfit(goat)->GetCostumeAlias(), N("Robot")) << "companions need not own theirs";
  EXPECT_EQ(Worn(goat), O("Outfits/Robot"));
  EXPECT_TRUE(Outfit(owl)->GetCostumeAlias().IsEmpty()) << "disabled";
  EXPECT_TRUE(Outfit(fox)->GetCostumeAlias().IsEmpty()) << "unknown";

  // The list is now shorter than the party: only the player has an entry, this time an owned
  // costume.
  costumes.Free();
  costumes.PushBack(N("Knight"));
  rules->ApplyPartyZuzirezs(costumes);
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), N("Knight"));
  EXPECT_EQ(Worn(player), O("Outfits/Knight"));
}

TEST_F(WispPartyTest, SavedCostumesGoToTheCompanionsTheyWereSavedFor) {
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  AddCostume(inventory, "Pirate", "Outfits/Pirate", true);
  AddCostume(inventory, "Sailor", "Outfits/Sailor", true);
  Entity* goat = Spawn("Goat");
  Entity* owl = Spawn("Owl");
  Entity* fox = Spawn("Fox");
  // The owl wears something beforehand, so the test can tell being left alone from being
  // undressed.
  Outfit(owl)->ApplyOutfit(O("Outfits/Owl"), N("OwlOwn"));
  for (const char* name : {"Goat", "Owl", "Fox"}) rules->AddCompanion(N(name));
  // Saved in another order, without the owl, and one costume short.
  for (const char* name : {"Fox", "Goat", "Extra"}) rules->SavedCompanions.PushBack(N(name));
  // The first costume is the player's and the rest follow the saved companions: Sailor goes with
  // the fox and Pirate with the goat, while Extra has none. Pairing by today's order would give
  // the goat Sailor instead.
  for (const char* name : {"Knight", "Sailor", "Pirate"}) rules->SavedEquippedZuzirezs.PushBack(N(name));

  rules->RestoreSavedOutfits();
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), N("Knight"));
  EXPECT_EQ(Outfit(goat)->GetCostumeAlias(), N("Pirate"));
  EXPECT_EQ(Outfit(owl)->GetCostumeAlias(), N("OwlOwn")) << "not saved: the empty costume, which changes nothing";
  EXPECT_EQ(Outfit(fox)->GetCostumeAlias(), N("Sailor"));
  // The list is used up by the restore, so a second call would have nothing to apply.
  EXPECT_TRUE(rules->SavedEquippedZuzirezs.IsEmpty());
}

TEST_F(WispPartyTest, SavedCostumesAreOnlyForgottenOnceTheLevelHasRunFiveTicks) {
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  // An owned, enabled costume that the restore could put on, so only the number of steps can keep
  // it from being worn.
  rules->SavedEquippedZuzirezs.PushBack(N("Knight"));
  while (GameSteps() < 5) simulation.Tick(1.0f / 30);
  ASSERT_EQ(GameSteps(), 5u);

  // At five steps the saved costumes are thrown away without being applied. The list ends up empty
  // just as it does after a real restore.
  rules->RestoreSavedOutfits();
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_TRUE(rules->SavedEquippedZuzirezs.IsEmpty());
}

// ---- Costume requests ---------------------------------------------------------------

// Queues a request for the goat whenever the player's costume changes, as a
// script run by the change could.
class RequeueOnCostumeChange : public RTTIObject {
public:
  // Runs inside the costume change, and so while the requests are still being applied. It queues
  // for index 1, the goat, and reacts only to the entity it listens on.
  void HandleMessage(Message* message) override {
    if (IsA(message->GetType(), ZuzirezChangedMessage::GetStaticType())) QueueZuzirezRequest(1, Name::Intern("Robot"));
  }
};

// Earlier tests may leave a battle running: requests would be dropped.
static void PartyNoBattle() {
  // The battle state is shared by the whole process, so both the current and the requested state
  // are put back to -1.
  GetBattleFlowState().state = BattleState(-1);
  GetBattleFlowState().requestedState = BattleState(-1);
}

TEST_F(WispPartyTest, CostumeRequestsKeepTheLatestPerIndexAndApplyInIndexOrder) {
  PartyNoBattle();
  Entity* player = CreatePlayer();
  // ProcessZuzirezRequests takes no rules as an argument, so the test first makes sure that the
  // current ones are this fixture's.
  ASSERT_EQ(GetCurrentWispRules(), rules);
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  AddCostume(inventory, "Robot", "Outfits/Robot", false);
  Entity* goat = Spawn("Goat");
  Entity* owl = Spawn("Owl");
  for (const char* name : {"Goat", "Owl"}) rules->AddCompanion(N(name));

  // Four requests for three places: the second one for index 1 replaces Knight with Robot, so
  // three remain. They are queued out of order on purpose.
  QueueZuzirezRequest(2, N("Knight"));
  QueueZuzirezRequest(1, N("Knight"));
  QueueZuzirezRequest(0, N("Knight"));
  QueueZuzirezRequest(1, N("Robot"));
  EXPECT_EQ(GetQueuedZuzirezRequestCount(), 3u);
  ProcessZuzirezRequests();
  EXPECT_EQ(GetQueuedZuzirezRequestCount(), 0u);
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), N("Knight"));
  EXPECT_EQ(Outfit(goat)->GetCostumeAlias(), N("Robot")) << "the latest request, whatever the costume's flags";
  EXPECT_EQ(Worn(goat), O("Outfits/Robot"));
  EXPECT_EQ(Outfit(owl)->GetCostumeAlias(), N("Knight"));

  // Unknown to the player: the companion's own outfit, no alias.
  QueueZuzirezRequest(2, N("Unknown"));
  // A name without a record does not leave the old costume on: the owl loses Knight.
  ProcessZuzirezRequests();
  EXPECT_TRUE(Outfit(owl)->GetCostumeAlias().IsEmpty());
}

TEST_F(WispPartyTest, CostumeRequestsDuringABattleAreDroppedAndOnesQueuedWhileApplyingWait) {
  PartyNoBattle();
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  AddCostume(inventory, "Knight", "Outfits/Knight", true);
  AddCostume(inventory, "Robot", "Outfits/Robot", true);
  Entity* goat = Spawn("Goat");
  rules->AddCompanion(N("Goat"));

  // Set by hand, as no real battle is needed for the requests to be refused.
  GetBattleFlowState().state = BattleState(3);
  QueueZuzirezRequest(0, N("Knight"));
  ProcessZuzirezRequests();
  // Ended before the checks, so that the second half of the test runs without a battle.
  PartyNoBattle();
  EXPECT_TRUE(inventory->GetEquippedZuzirezAlias().IsEmpty());
  EXPECT_EQ(GetQueuedZuzirezRequestCount(), 0u) << "dropped, not kept for later";

  RequeueOnCostumeChange requeue;
  // Putting Knight on the player triggers the listener, which adds the goat's request in the
  // middle of the processing.
  player->AddListener(&requeue);
  QueueZuzirezRequest(0, N("Knight"));
  ProcessZuzirezRequests();
  // Taken off before the next round, and before the local object goes away while the player still
  // exists.
  player->RemoveListener(&requeue);
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), N("Knight"));
  EXPECT_TRUE(Outfit(goat)->GetCostumeAlias().IsEmpty()) << "queued while applying: the next frame's";
  EXPECT_EQ(GetQueuedZuzirezRequestCount(), 1u);
  // The second round applies the request that waited, which shows it was postponed and not lost.
  ProcessZuzirezRequests();
  EXPECT_EQ(Outfit(goat)->GetCostumeAlias(), N("Robot"));
}

// ---- The player character ---------------------------------------------------------

TEST_F(WispPartyTest, ChoosingTheOtherCharacterSwapsTheTypeAndRejoinsTheTeam) {
  Entity* player = CreatePlayer();
  ASSERT_EQ(player->GetType()->Name, N("Vessa"));
  CoTeam* before = Get<CoTeam>(player);
  ASSERT_NE(before, nullptr);
  // Moved off the team that a new player gets, so that finding the same team afterwards shows it
  // was carried over and not assigned anew.
  before->SetTeam(kTEAM_Player1);
  // Cleared so that the 1 expected below can only come from joining the team again.
  rules->GetTeam(kTEAM_Player1)->flag = 0;
  // Corrum's prototype names another outfit, so still wearing this one afterwards means it was put
  // back after the swap.
  Outfit(player)->SetOutfit(O("Outfits/Vessa"), false);

  rules->PlayerIsVessa = false;
  rules->ApplyPlayerCharacterChoice();

  EXPECT_EQ(player->GetType()->Name, N("Corrum"));
  CoTeam* after = Get<CoTeam>(player);
  ASSERT_NE(after, nullptr);
  // The swap rebuilds the components while the entity stays the same. The old pointer is used only
  // for comparing addresses from here on.
  EXPECT_NE(after, before);
  EXPECT_EQ(after->GetTeam(), kTEAM_Player1);
  EXPECT_EQ(after->GetFaction(), 1);
  EXPECT_EQ(rules->GetTeam(kTEAM_Player1)->flag, 1u);
  // One member in total, counted under the new type and no longer under the old one: leaving and
  // joining again must not count the player twice.
  ASSERT_EQ(rules->GetTeam(kTEAM_Player1)->GetMembers().Count(), 1u);
  EXPECT_EQ(rules->GetTeam(kTEAM_Player1)->GetTypeCount(N("Corrum")), 1u);
  EXPECT_EQ(rules->GetTeam(kTEAM_Player1)->GetTypeCount(N("Vessa")), 0u);
  EXPECT_EQ(Worn(player), O("Outfits/Vessa")) << "the outfit worn is dressed again";
}

class WispPartyVessaOnlyTest : public WispPartyTest {
protected:
  // The constructor runs before SetUp, so only Vessa's prototype gets defined.
  WispPartyVessaOnlyTest() { players = {kVessa}; }
};

TEST_F(WispPartyVessaOnlyTest, AnUnregisteredCharacterLeavesThePlayersTypeAsItWas) {
  Entity* player = CreatePlayer();
  RTTIType* vessa = player->GetType();
  // The find mode looks the name up without adding it. If the type were still registered from
  // another test, the swap would succeed and this test would show nothing.
  ASSERT_EQ(RTTIType::FindByName(Name::Intern("Corrum", kNAME_Find)), nullptr);

  rules->PlayerIsVessa = false;
  rules->ApplyPlayerCharacterChoice();
  EXPECT_EQ(player->GetType(), vessa);
  ASSERT_NE(Get<CoTeam>(player), nullptr);
  // The choice is refused as a whole: the type stays and so does the team the player was created
  // in.
  EXPECT_EQ(Get<CoTeam>(player)->GetTeam(), kTEAM_Player0);
}

// ---- Player creation -------------------------------------------------------------------

TEST_F(WispPartyTest, WithoutASaveTheOnePlayerStartsAtTheTeamOneStart) {
  // The other team's start is spawned first, so simply taking the first start found would put the
  // player in the wrong place.
  Spawn("TeamTwoStart", vec3(-4, 0, -4));
  Entity* start = Spawn("TeamOneStart", vec3(5, 0, 7));
  const quat facing = quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 1.25f});
  Get<CoTransform>(start)->SetWorldRotation(facing);
  WString ada;
  ada.AppendAscii("Ada");
  // The name goes into the setup before the creation and is read back from the controller below.
  setup->GetPlayer(0)->name = ada;
  CameraManager* cameras = CameraManager::Get();

  Entity* player = CreatePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->GetType()->Name, N("Vessa"));
  EXPECT_EQ(player->GetDomain(), GetKnownDomain(kKD_Player));
  CoTransform* transform = Get<CoTransform>(player);
  EXPECT_EQ(transform->GetWorldPosition(), vec3(5, 0, 7));
  // A turn about the y axis has only y and w parts, here about 0.585 and 0.811, the sine and
  // cosine of half of 1.25, so these two are enough to compare.
  const quat rotation = transform->GetWorldRotation();
  EXPECT_NEAR(rotation.y, facing.y, 1e-6f);
  EXPECT_NEAR(rotation.w, facing.w, 1e-6f);

  EXPECT_EQ(rules->GetPlayerSlotCount(), 1u);
  EXPECT_EQ(rules->GetPlayerEntity(0), player);
  // Gamepad 0 of the game world has to lead to this entity.
  EXPECT_EQ(SimGamepadTable::Get().GetGamepadEntity(WORLD_Game, 0), player);
  EXPECT_EQ(Get<CoTeam>(player)->GetTeam(), kTEAM_Player0);
  EXPECT_EQ(Get<CoTeam>(player)->GetFaction(), 1);
  EXPECT_EQ(rules->GetTeam(kTEAM_Player0)->flag, 1u);
  EXPECT_FALSE(player->IsReleased());

  auto* controller = Get<CoControllerWispPlayer>(player);
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(controller->GetPlayerName() == ada);
  EXPECT_EQ(controller->GetPrototype(), FindPrototypeByName("Vessa"));
  // Exactly one read: the creation sets up the input mapping once and does not repeat it.
  EXPECT_EQ(controller->GetInputMappingReads(), 1u);
  EXPECT_NE(dynamic_cast<LVHUD*>(controller->GetHUD()), nullptr) << "the local player has the game's HUD";
  EXPECT_EQ(GetLocalPlayerHUD(), controller->GetHUD());
  ASSERT_EQ(rules->GetRespawners().Count(), 1u);
  // The 3.5 comes from the RespawnDelay in Vessa's prototype, so the value reaches the respawner
  // through the controller component.
  EXPECT_FLOAT_EQ(rules->GetRespawners()[0].delay, 3.5f);
  EXPECT_EQ(rules->GetRespawners()[0].playerIndex, 0);
  // There may be no camera manager in the test process, in which case this part is left out.
  if (cameras != nullptr) {
    EXPECT_NE(cameras->FindViewerStack(player), nullptr) << "the new player is a viewer";
  }
  EXPECT_EQ(session->GetInputGateway()->loading, 0) << "the creation flag is down again";
}

TEST_F(WispPartyTest, APlayerWithoutAPlayerSetupIsNameless) {
  Entity* player = nullptr;
  // Calls the spawn directly, because the null in place of the player setup is the case under
  // test. The new entity comes back through the last argument.
  rules->SpawnPlayer(kTEAM_Player0, vec3(1, 0, 1), quat::Identity(), nullptr, 0, 0, 0, 0, player);
  ASSERT_NE(player, nullptr);
  auto* controller = Get<CoControllerWispPlayer>(player);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->GetPlayerName().Length(), 0u);
}

class WispPartyNoControllerTest : public WispPartyTest {
protected:
  // Has an inventory but no controller, so the entity itself could be made and only the missing
  // component stands in the way.
  WispPartyNoControllerTest() { players = {"Prototype Vessa : BaseEntity { Add CoTransform { } Add CoInventory { } }\n"}; }
};

class WispPartyCharacterBodyTest : public WispPartyTest {
protected:
  WispPartyCharacterBodyTest() {
    // The prototype below names this class and the base SetUp does not make it known, so that is
    // done here, before SetUp runs.
    CoPhysicsCharacter::GetStaticType();
    // The physics character stands where the other player prototypes have CoTransform.
    players = {"Prototype Vessa : BaseEntity { Add CoPhysicsCharacter { } Add CoInventory { }"
               "  Add CoControllerWispPlayer { } }\n"};
  }
};

TEST_F(WispPartyCharacterBodyTest, TheSpawnedPlayersGhostMayLeaveThePhysicsBox) {
  Entity* player = nullptr;
  // Spawned directly, without start points or a setup, since only the body made on the way matters
  // here.
  rules->SpawnPlayer(kTEAM_Player0, vec3(1, 0, 1), quat::Identity(), nullptr, 0, 0, 0, 0, player);
  ASSERT_NE(player, nullptr);
  auto* character = Get<CoPhysicsCharacter>(player);
  ASSERT_NE(character, nullptr);
  ASSERT_NE(character->GetBody(), nullptr);
  // Masks out one flag, so the body's other flags may change without breaking the test.
  EXPECT_NE(PhysicsWorld::GetObjectFlags(character->GetBody()) & 0x8000u, 0u);
}

TEST_F(WispPartyNoControllerTest, APlayerPrototypeWithoutTheCampaignControllerGivesNoPlayer) {
  // Calls the rules directly, because the CreatePlayer helper expects a player and would report a
  // failure here.
  rules->CreatePlayers(setup);
  EXPECT_EQ(rules->GetLocalPlayerEntity(), nullptr);
  // Nothing half made may stay behind: besides the missing player there is no respawner and no
  // gamepad assignment.
  EXPECT_EQ(rules->GetRespawners().Count(), 0u);
  EXPECT_EQ(SimGamepadTable::Get().GetGamepadEntity(WORLD_Game, 0), nullptr);
}

TEST_F(WispPartyTest, ASaveTextThatDoesNotReadRestoresNothing) {
  Spawn("TeamOneStart", vec3(5, 0, 7));
  // The first two blocks are complete and the third breaks off inside a list. Its
  // PlayerIsVessa=false and the position of the second block both differ from the defaults, so
  // anything taken over would show.
  rules->SetLevelCheckpointText(
      String("{Level=lv_party;}SaveGameData{PlayerPosition=<40,0,40>;}"
             "LVSaveGameData{PlayerIsVessa=false;Companions=[Goat;EquippedZuzirezs=[Knight,Pirate"));
  // Takes in what is logged about the broken text, since the failure is intended here.
  LogCapture quiet;
  Entity* player = CreatePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(rules->PlayerIsVessa);
  EXPECT_EQ(player->GetType()->Name, N("Vessa"));
  // The position is that of the start, not the <40,0,40> that stands before the break.
  EXPECT_EQ(Get<CoTransform>(player)->GetWorldPosition(), vec3(5, 0, 7));
  EXPECT_TRUE(rules->SavedCompanions.IsEmpty());
  EXPECT_TRUE(rules->SavedEquippedZuzirezs.IsEmpty());
}

// Needs the save text reader (ReadSaveTextHead): until it reads the head
// of a save text, CreatePlayers cannot restore from one and this fails.
TEST_F(WispPartyTest, ASaveTextPlacesThePlayerAndRestoresCharacterPartyAndInventory) {
  // A start far from the saved position, so the two ways of placing the player cannot be confused.
  Spawn("TeamOneStart", vec3(5, 0, 7));
  // An inventory without an entity, used only to write its contents out as text.
  CoInventory saved;
  AddCostume(&saved, "Knight", "Outfits/Knight", true);
  saved.AddItemRecord(N("Lantern"), false, Lantern());
  SaveGameData save;
  save.PlayerPosition = vec3(40, 0, -12);
  save.PlayerOrientation = quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 0.5f});
  LVSaveGameData progress;
  progress.PlayerIsVessa = false;
  progress.Companions.PushBack(N("Goat"));
  progress.EquippedZuzirezs.PushBack(N("Knight"));
  progress.EquippedZuzirezs.PushBack(N("Pirate"));
  // Has to come after the records are added and before SaveTextHead, since the inventory travels
  // as a string inside the progress block.
  saved.WriteSaveText(progress.InventoryString);
  rules->SetLevelCheckpointText(SaveTextHead(save, progress));

  Entity* player = CreatePlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(rules->PlayerIsVessa);
  EXPECT_EQ(player->GetType()->Name, N("Corrum"));
  EXPECT_EQ(Get<CoTransform>(player)->GetWorldPosition(), vec3(40, 0, -12));
  EXPECT_NEAR(Get<CoTransform>(player)->GetWorldRotation().y, save.PlayerOrientation.y, 1e-6f);
  // Companions and costumes are only noted down at this point: dressing them is the work of
  // RestoreSavedOutfits.
  ASSERT_EQ(rules->SavedCompanions.Count(), 1u);
  EXPECT_EQ(rules->SavedCompanions[0], N("Goat"));
  ASSERT_EQ(rules->SavedEquippedZuzirezs.Count(), 2u);
  EXPECT_EQ(rules->SavedEquippedZuzirezs[1], N("Pirate"));
  CoInventory* inventory = Get<CoInventory>(player);
  EXPECT_EQ(inventory->GetItemCount(N("Lantern")), 1u);
  EXPECT_NE(inventory->GetZuzirez(N("Knight")), nullptr);
}

// The text a level change hands over names the place in the level left
// behind: the player starts at this level's start, settled on its ground,
// with the rest of the text restored.
TEST_F(WispPartyTest, ALevelChangesTextRestoresThePartyButStartsThePlayerAtTheLevelStart) {
  Spawn("TeamOneStart", vec3(5, 0, 7));
  SaveGameData save;
  // Differs from the start on purpose: the expected <5,0,7> can only come from ignoring this
  // position.
  save.PlayerPosition = vec3(40, 0, -12);
  LVSaveGameData progress;
  progress.PlayerIsVessa = false;
  progress.Companions.PushBack(N("Goat"));
  rules->SetLevelCheckpointText(SaveTextHead(save, progress));
  // Changes only where the player is placed: the choice of character and the companions in the
  // same text are still expected to count.
  rules->PlaceAtLevelStart = true;
  Entity* player = CreatePlayer();
  rules->PlaceAtLevelStart = false;
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(Get<CoTransform>(player)->GetWorldPosition(), vec3(5, 0, 7));
  EXPECT_EQ(player->GetType()->Name, N("Corrum")) << "the rest of the text is taken";
  ASSERT_EQ(rules->SavedCompanions.Count(), 1u);
}

TEST_F(WispPartyTest, ASavedInventoryThatDoesNotReadIsLoggedAndLeavesTheInitialOne) {
  Spawn("TeamOneStart", vec3(5, 0, 7));
  LVSaveGameData progress;
  // The items form a list of bare names here, which the reader does not accept.
  progress.InventoryString = String("Inventory{Items=[Lantern];}");  // the earlier form
  rules->SetLevelCheckpointText(SaveTextHead(SaveGameData(), progress));
  // Made before the player, because the message it has to catch is logged during the creation.
  LogCapture log;
  Entity* player = CreatePlayer();
  // A bad inventory does not stop the creation, unlike a prototype without a controller.
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(Get<CoInventory>(player)->GetItem(N("Lantern")), nullptr);
  EXPECT_EQ(log.CountContaining("ERROR Game: The saved inventory did not read"), 1);
}

// Needs the autosave inventory reader (ReadAutosaveInventory): until it
// reads the main campaign's "auto.sav", nothing is merged and this fails.
TEST_F(WispPartyTest, TheSecondCampaignMergesTheMainCampaignsInventoryOfTheSameSlot) {
  // A writable array, because mkdtemp replaces the X's in place with the name it has chosen.
  char folder[] = "/tmp/kw_party_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // Kept as a string of its own, since the root it was read from is replaced in the next step.
  const std::string oldRoot = GetFileRoot(kFileRoot_User);
  ASSERT_TRUE(SetFileRoot(kFileRoot_User, folder));
  SaveSlotSelection& selection = SaveSlotSelection::Get();
  // This is a copy, while selection above is a reference to the shared object, so it can be
  // written back at the end.
  const SaveSlotSelection oldSelection = selection;

  CoInventory main;
  main.AddItemRecord(N("Lantern"), false, Lantern());
  AddCostume(&main, "Knight", "Outfits/Knight", true);
  LVSaveGameData progress;
  main.WriteSaveText(progress.InventoryString);
  // The file is written as slot 2 of the main campaign. The slot stays the same below and only the
  // campaign changes, so the two saves differ in nothing else.
  selection.slot = 2;
  selection.secondCampaign = false;
  ASSERT_EQ(WriteSaveSlotFile(kSaveSlotTag, kSaveSlotVersion, SaveTextHead(SaveGameData(), progress)), 0u);

  // From here on the second campaign is selected, so the main campaign's file must be found
  // through a switch that lasts only as long as the read.
  selection.secondCampaign = true;
  rules->IsDLCGame = true;
  Entity* player = CreatePlayer();
  CoInventory* inventory = Get<CoInventory>(player);
  ASSERT_NE(inventory, nullptr);
  EXPECT_EQ(inventory->GetItemCount(N("Lantern")), 1u);
  EXPECT_EQ(inventory->GetZuzirez(N("Knight")), nullptr) << "a costume the second campaign lacks is not carried over";
  EXPECT_FALSE(selection.mainCampaignOverride) << "the override is only for the read";

  // The selection and the root are shared by the whole process, so both go back before the folder
  // is removed and later tests do not look for saves in it.
  selection = oldSelection;
  SetFileRoot(kFileRoot_User, oldRoot.c_str());
  ::nftw(folder, [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 8,
         FTW_DEPTH | FTW_PHYS);
}

// ---- Monsters around a costume change -------------------------------------------------

TEST_F(WispPartyTest, IdleMonstersTurnPassiveAndPassiveOnesComeBackIdle) {
  // canMove decides which of the two passive states an idle monster is switched to.
  struct Case {
    bool canMove;
    const char* idleBecomes;
  };
  const Case cases[] = {{true, "CoMonsterEncounter::Passive"}, {false, "CoMonsterEncounter::PassiveNoMove"}};
  for (const Case& c : cases) {
    Entity* idle = Spawn("Monster");
    Entity* busy = Spawn("Monster");
    auto* busyEncounter = Get<CoMonsterEncounter>(busy);
    // Passive from the start. In the second case idle monsters become PassiveNoMove, so a busy one
    // that is still Passive shows it was not switched again.
    busyEncounter->SwitchTo("CoMonsterEncounter::Passive");

    SetMonstersPassive(c.canMove);
    StateMachine* machine = Get<CoMonsterEncounter>(idle)->GetStateMachine();
    EXPECT_EQ(machine->GetCurrentState()->GetType()->Name, N(c.idleBecomes));
    EXPECT_EQ(busyEncounter->GetStateMachine()->GetCurrentState()->GetType()->Name, N("CoMonsterEncounter::Passive"))
        << "only idle monsters are switched";

    // Actions are left waiting in the passive state, so the test can show that going back to idle
    // clears them.
    for (int i = 0; i < 2; ++i)
      machine->GetCurrentState()->QueueAction(static_cast<Action*>(Action::GetStaticType()->CreateObject()));
    // Makes sure there is something to clear, as the last check would otherwise pass without
    // proving anything.
    ASSERT_TRUE(machine->GetCurrentState()->HasActiveAction());
    RestoreMonstersIdle();
    EXPECT_TRUE(Get<CoMonsterEncounter>(idle)->IsIdle()) << c.idleBecomes;
    // This one was passive before SetMonstersPassive was called, and it comes back idle too: the
    // restore goes by the state it finds, not by who set it.
    EXPECT_TRUE(busyEncounter->IsIdle());
    // The current state is asked for again, since the restore has changed it.
    EXPECT_FALSE(machine->GetCurrentState()->HasActiveAction()) << "the passive state's actions are gone";
    // Both monsters go before the next case, so that its calls meet only the monsters of that
    // case.
    idle->QueueDelete();
    busy->QueueDelete();
    simulation.GetWorld(WORLD_Game)->FlushDeletions();
  }
}
