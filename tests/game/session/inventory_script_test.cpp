// The inventory's script functions, called from a script state holding the
// "game" and "debug" binding tables: argument counts, entity rules, the
// answers without an inventory, and each function's effect, in one table
// of calls run in order against one inventory.
#include <cstdio>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "game/player/inventory/zuzirez_requests.h"
#include "object/script/script_binding_table.h"
#include "tests/game/session/wisp_inventory_fixture.h"
#include "tests/support/log_capture.h"

using namespace inventorytest;

namespace {

// Setting a field pops the function and leaves the new table on top, which is why the index is -2.
// Setting the global pops the table, so the Lua stack ends at the height it started with.
void InstallTable(lua_State* state, const ScriptBindingTable& table, const char* name) {
  lua_newtable(state);
  for (u32 i = 0; i < table.EntryCount(); ++i) {
    lua_pushcfunction(state, table.entries[i].function);
    lua_setfield(state, -2, table.entries[i].name);
  }
  lua_setglobal(state, name);
}

// The entry is turned into a std::string so that the characters are compared; comparing two const
// char* values would compare addresses.
bool HasBinding(const ScriptBindingTable& table, const char* name) {
  for (u32 i = 0; i < table.EntryCount(); ++i)
    if (std::string(table.entries[i].name) == name) return true;
  return false;
}

// Each test gets a Lua state of its own, with `holder` as the entity that has an inventory and
// `goat` as one without. Call() turns whatever a function returns into one string, so a table of
// calls and expected strings can cover functions of different result types.
class InventoryScriptTest : public WispInventoryTest {
protected:
  // The bindings are registered before they are installed, because InstallTable copies the entries
  // present at that moment. The globals come last, as they need both the state and the entities.
  void SetUp() override {
    WispInventoryTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves just that function, so the failure has to be
    // asked for here. Returning early keeps `state` null, which TearDown allows for.
    if (HasFatalFailure()) return;
    RegisterInventoryScriptBindings();
    state = luaL_newstate();
    luaL_openlibs(state);
    InstallTable(state, g_gameScriptBindings, "game");
    InstallTable(state, g_debugScriptBindings, "debug");
    goat = Spawn("Goat");
    SetGlobal("holder", holder);
    SetGlobal("goat", goat);
  }
  // The state is closed before the base class tears down, while the entities its globals point to
  // still exist. The null check is needed because lua_close may not be given a null state.
  void TearDown() override {
    if (state != nullptr) lua_close(state);
    WispInventoryTest::TearDown();
  }
  // A light userdata is a bare address: Lua neither owns nor frees the entity. The cast is there
  // because the Lua call takes a non-const pointer.
  void SetGlobal(const char* name, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, name);
  }
  // The call's results as "#n: v1, v2 ...", strings quoted.
  std::string Call(const std::string& call) {
    // The height before the call is what separates its results from anything already on the stack.
    const int top = lua_gettop(state);
    // The leading "return" makes the chunk hand back all results of the call, so their number can
    // be counted and not just their values.
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) {
      // An error becomes text with its own prefix. It can't equal an expected string, since those
      // start with "#", and the Lua message then shows up in the failed comparison.
      std::string error = std::string("error: ") + lua_tostring(state, -1);
      lua_settop(state, top);
      return error;
    }
    std::string out = "#" + std::to_string(lua_gettop(state) - top);
    for (int i = top + 1; i <= lua_gettop(state); ++i) {
      out += i == top + 1 ? ": " : ", ";
      // The actual type is asked for. lua_isnumber and lua_isstring also accept values that can be
      // converted, so the text '2' and the number 2 would look alike.
      switch (lua_type(state, i)) {
        case LUA_TBOOLEAN:
          out += lua_toboolean(state, i) ? "true" : "false";
          break;
        case LUA_TNUMBER: {
          char text[32];
          // %g keeps six significant digits, so large numbers are compared roughly: the largest
          // u32, 4294967295, comes out as 4.29497e+09.
          std::snprintf(text, sizeof text, "%g", double(lua_tonumber(state, i)));
          out += text;
          break;
        }
        case LUA_TSTRING:
          out += std::string("'") + lua_tostring(state, i) + "'";
          break;
        // Other values, nil among them, appear by type name alone; their contents are not
        // compared.
        default:
          out += lua_typename(state, lua_type(state, i));
      }
    }
    // Drops the results, so the next call starts from the same height and a long run of calls
    // doesn't fill the stack.
    lua_settop(state, top);
    return out;
  }
  // Counts without building the text, for calls that return thousands of values. A call that
  // raises an error gives -1, which can't be mistaken for an empty answer of 0.
  int ResultCount(const std::string& call) {
    const int top = lua_gettop(state);
    if (luaL_dostring(state, ("return " + call).c_str()) != 0) return -1;
    const int count = lua_gettop(state) - top;
    lua_settop(state, top);
    return count;
  }

  lua_State* state = nullptr;
  Entity* goat = nullptr;
};

}  // namespace

TEST_F(InventoryScriptTest, EveryNameIsRegisteredInItsTable) {
  const char* const game[] = {
      "AddInventory",          "RemoveInventoryItem",    "EquipZuzirez",
      "EquipBattleItem",       "GetEquippedBattleItem",  "EquipZuzirezForCompanion",
      "HasItem",               "GetItemCount",           "GetItemSellerCount",
      "SetItemSellerCount",    "IsItemNew",              "ClearAllNewItemFlags",
      "HasZuzirez",            "IsZuzirezDisabled",      "IsZuzirezPlayerOnly",
      "DisableAllZuzirezs",    "DisableZuzirez",         "EnableZuzirez",
      "EnableAllZuzirezs",     "GetCurrentCandyBag",     "IsZuzirezConstructable",
      "GetAliasesByCategory",  "GetZuzirezParts",        "ConstructZuzirez",
      "UnconstructZuzirez",    "MakePlayerConstructZuzirez", "GetZuzirezUIInfo",
      "GetItemUIInfo",         "GetBattleStampCost",     "GetTrickyTreatCards",
      "AddBattleItem",         "IsBattleItemUnlocked",   "EquipPlayerOrCompanionZuzirez",
      "GetMissingTrickyTreatCard", "GetAvailableZuzirez"};
  // Ties the list to its length: a name dropped from it, or added without raising the number,
  // stops the build.
  static_assert(sizeof(game) / sizeof(game[0]) == 35);
  for (const char* name : game) EXPECT_TRUE(HasBinding(g_gameScriptBindings, name)) << name;
  for (const char* name : {"PrintInventoryList", "AcquireAllZuzirezs", "SwitchZuzirez"})
    EXPECT_TRUE(HasBinding(g_debugScriptBindings, name)) << name;
  EXPECT_FALSE(g_gameScriptBindings.Overflowed());
  EXPECT_FALSE(g_debugScriptBindings.Overflowed());
}

// A wrong argument count or a value that is no entity returns nothing at all, while an entity
// without an inventory gets a default such as false, 0 or ''. Scripts can tell the two apart, so
// "#0" and "#1: ..." must not be exchanged. The getters that return lists give "#0" for such an
// entity too.
TEST_F(InventoryScriptTest, EachFunctionChecksItsArgumentsAndActsOnTheEntitysInventory) {
  // `call` is Lua source and `results` is the exact string that Call() makes from what it returns.
  struct Case {
    const char* call;
    const char* results;
  };
  // Rows build on the ones before, so a new row belongs where the state suits it. Pieces: three
  // are added, one removal leaves 2, the amounts 0/0 and -3 remove none, and 5 takes the rest.
  // Seller count: 5.9 is stored as 5, math.huge leaves that 5, 1e12 is held to the u32 maximum,
  // and owning the stamp sets 0. Cards: 1 and 3 are added once and 2 twice, giving false, true,
  // false; Card_0 gets no place in the answer.
  const Case cases[] = {
      // Another argument count, no entity, an entity without inventory.
      {"game.HasItem(holder)", "#0"},
      {"game.HasItem(holder, 'CandyBag_Small', 1)", "#0"},
      {"game.HasItem(nil, 'CandyBag_Small')", "#0"},
      {"game.GetItemCount(42, 'CandyBag_Small')", "#0"},
      {"game.HasItem(goat, 'CandyBag_Small')", "#1: false"},
      {"game.GetItemCount(goat, 'CandyBag_Small')", "#1: 0"},
      {"game.GetItemSellerCount(goat, 'BattleItem_Sparkler')", "#1: 0"},
      {"game.GetEquippedBattleItem(goat, 'Corrum')", "#1: ''"},
      {"game.IsZuzirezDisabled(goat, 'Zuzirez_Nobody')", "#1: false"},
      {"game.IsZuzirezPlayerOnly(goat, 'Zuzirez_Nobody')", "#1: false"},
      {"game.GetCurrentCandyBag(goat)", "#1: ''"},
      {"game.GetMissingTrickyTreatCard(goat)", "#1: ''"},
      {"game.GetItemUIInfo(goat, 'CandyBag_Small')", "#3: '', '', ''"},
      {"game.GetBattleStampCost(goat, 'BattleItem_Sparkler')", "#1: 0"},
      {"game.GetAliasesByCategory(goat, 2)", "#0"},
      {"game.GetZuzirezParts(goat, 'Zuzirez_Recipe')", "#0"},
      {"game.GetTrickyTreatCards(goat)", "#0"},
      {"game.GetAvailableZuzirez(goat)", "#0"},
      {"game.AddInventory(goat, 'InventoryItems/CandyBag_Small')", "#0"},
      {"game.GetZuzirezUIInfo('Zuzirez_A')", "#0"},  // no local player
      {"debug.AcquireAllZuzirezs(holder)", "#0"},
      // Items: by text or {"Resource", name}; unknown names do nothing.
      {"game.AddInventory(holder, 'InventoryItems/NoSuchItem')", "#0"},
      {"game.AddInventory(holder, {'Resource', 'InventoryItems/CandyBag_Small'})", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/ZuzirezPiece_PumpkinHead', false)", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/ZuzirezPiece_PumpkinHead', false)", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/ZuzirezPiece_PumpkinHead', false)", "#0"},
      {"game.GetItemCount(holder, 'NoSuchItem')", "#1: 0"},
      {"game.HasItem(holder, 'CandyBag_Small')", "#1: true"},
      {"game.GetCurrentCandyBag(holder)", "#1: 'CandyBag_Small'"},
      {"game.GetAliasesByCategory(holder, 2)",
       "#3: 'ZuzirezPiece_PumpkinHead', 'ZuzirezPiece_PumpkinHead', 'ZuzirezPiece_PumpkinHead'"},
      {"game.GetAliasesByCategory(holder, 'not a kind')", "#1: 'CandyBag_Small'"},
      {"game.GetAliasesByCategory(holder, 0/0)", "#0"},
      {"game.RemoveInventoryItem(holder, 'ZuzirezPiece_PumpkinHead')", "#0"},
      {"game.GetItemCount(holder, 'ZuzirezPiece_PumpkinHead')", "#1: 2"},
      {"game.RemoveInventoryItem(holder, 'ZuzirezPiece_PumpkinHead', 0/0)", "#0"},
      {"game.RemoveInventoryItem(holder, 'ZuzirezPiece_PumpkinHead', -3)", "#0"},
      {"game.GetItemCount(holder, 'ZuzirezPiece_PumpkinHead')", "#1: 2"},
      {"game.RemoveInventoryItem(holder, 'ZuzirezPiece_PumpkinHead', 5)", "#0"},
      {"game.HasItem(holder, 'ZuzirezPiece_PumpkinHead')", "#1: false"},
      {"game.GetItemUIInfo(holder, 'NoSuchItem')", "#3: '', '', ''"},
      // Stamps: sold out once owned.
      {"game.AddInventory(holder, 'InventoryItems/BattleItem_Sparkler')", "#0"},
      {"game.GetItemSellerCount(holder, 'BattleItem_Sparkler')", "#1: 3"},
      {"game.SetItemSellerCount(holder, 'BattleItem_Sparkler', 5.9)", "#0"},
      {"game.SetItemSellerCount(holder, 'BattleItem_Sparkler', math.huge)", "#0"},
      {"game.GetItemSellerCount(holder, 'BattleItem_Sparkler')", "#1: 5"},
      {"game.SetItemSellerCount(holder, 'BattleItem_Sparkler', 1e12)", "#0"},
      {"game.GetItemSellerCount(holder, 'BattleItem_Sparkler')", "#1: 4.29497e+09"},
      {"game.GetBattleStampCost(holder, 'BattleItem_Sparkler')", "#1: 30"},
      {"game.GetBattleStampCost(holder, 'Stamp_NobodyEverNamedThis')", "#1: 0"},
      {"game.IsItemNew(holder, 'BattleItem_Sparkler')", "#1: true"},
      {"game.ClearAllNewItemFlags(holder)", "#0"},
      {"game.IsItemNew(holder, 'BattleItem_Sparkler')", "#1: false"},
      {"game.AddBattleItem(holder, 'BattleItem_Sparkler')", "#0"},
      {"game.GetItemSellerCount(holder, 'BattleItem_Sparkler')", "#1: 0"},
      {"game.IsBattleItemUnlocked(holder, 'BattleItem_Sparkler')", "#1: false"},
      {"game.EquipBattleItem(holder, 'Corrum', 'BattleItem_Sparkler')", "#0"},
      {"game.GetEquippedBattleItem(holder, 'Corrum')", "#1: 'BattleItem_Sparkler'"},
      {"game.GetEquippedBattleItem(holder, 'Vessa')", "#1: ''"},
      {"game.GetAliasesByCategory(holder, 1)", "#1: 'BattleItem_Sparkler'"},
      // Cards: one answer per number up to the highest.
      {"game.AddInventory(holder, 'InventoryItems/Card_1')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Card_2')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Card_2')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Card_3')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Card_0')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Card_0')", "#0"},
      {"game.GetTrickyTreatCards(holder)", "#3: false, true, false"},
      {"game.GetMissingTrickyTreatCard(holder) ~= ''", "#1: true"},
      // Costumes.
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_Nobody')", "#1: true"},
      {"game.IsZuzirezPlayerOnly(holder, 'Zuzirez_Nobody')", "#1: true"},
      {"game.AddInventory(holder, 'InventoryItems/Zuzirez_A')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Zuzirez_C')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_A')", "#1: true"},
      {"game.IsZuzirezPlayerOnly(holder, 'Zuzirez_A')", "#1: false"},
      {"game.DisableZuzirez(holder, 'Zuzirez_A')", "#0"},
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_A')", "#1: true"},
      {"game.EnableZuzirez(holder, 'Zuzirez_A')", "#0"},
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_A')", "#1: false"},
      {"game.DisableAllZuzirezs(holder)", "#0"},
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_C')", "#1: true"},
      {"game.EnableAllZuzirezs(holder)", "#0"},
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_C')", "#1: false"},
      {"game.EquipZuzirez(holder, 'Zuzirez_C')", "#0"},
      {"game.GetAvailableZuzirez(holder)", "#1: 'Zuzirez_A'"},
      {"game.GetAliasesByCategory(holder, 6)", "#2: 'Zuzirez_A', 'Zuzirez_C'"},
      {"game.EquipZuzirezForCompanion(holder, goat, 'Zuzirez_A')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Zuzirez_Recipe')", "#0"},
      {"game.GetZuzirezParts(holder, 'Zuzirez_Recipe')", "#1: 'ZuzirezPiece_PumpkinHead'"},
      {"game.IsZuzirezConstructable(holder, 'Zuzirez_Recipe')", "#1: false"},
      {"game.AddInventory(holder, 'InventoryItems/ZuzirezPiece_PumpkinHead')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Recipe')", "#1: true"},  // built by the piece
      {"game.UnconstructZuzirez(holder, 'Zuzirez_Recipe')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Recipe')", "#1: false"},
      {"game.IsZuzirezConstructable(holder, 'Zuzirez_Recipe')", "#1: true"},
      {"game.ConstructZuzirez(holder, 'Zuzirez_Recipe', false)", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Recipe')", "#1: true"},
      {"game.UnconstructZuzirez(holder, 'Zuzirez_Recipe')", "#0"},
      {"game.EquipZuzirez(holder, 'Zuzirez_A')", "#0"},
      {"game.MakePlayerConstructZuzirez(holder, 'Zuzirez_Recipe')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Recipe')", "#1: true"},
      // The queue: a party index that is no finite number is refused.
      {"game.EquipPlayerOrCompanionZuzirez(0/0, 'Zuzirez_A')", "#0"},
      {"game.EquipPlayerOrCompanionZuzirez(1e300, 'Zuzirez_A')", "#0"},
      {"game.EquipPlayerOrCompanionZuzirez(1, 'Zuzirez_A', 2)", "#0"},
      // "debug": the costume switch gives missing pieces, builds and wears.
      {"debug.PrintInventoryList(holder)", "#0"},
      {"debug.SwitchZuzirez(holder, 'InventoryItems/CandyBag_Small')", "#0"},
      {"game.AddInventory(holder, 'InventoryItems/Zuzirez_Pumpkin')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Pumpkin')", "#1: false"},
      {"debug.SwitchZuzirez(holder, 'InventoryItems/Zuzirez_Pumpkin')", "#0"},
      {"game.HasZuzirez(holder, 'Zuzirez_Pumpkin')", "#1: true"},
      {"game.HasItem(holder, 'ZuzirezPattern_Pumpkin')", "#1: true"},
      {"game.DisableZuzirez(holder, 'Zuzirez_A')", "#0"},
      {"debug.SwitchZuzirez(holder, {'Resource', 'InventoryItems/Zuzirez_A'})", "#0"},
      {"game.IsZuzirezDisabled(holder, 'Zuzirez_A')", "#1: false"},
  };
  // Taken before the calls and compared as a difference, because the queue is not part of this
  // test's inventory. Of the three queue calls, 0/0 is refused for its value and the last for its
  // third argument; 1e300 is finite, so one request is added.
  const u32 queued = GetQueuedZuzirezRequestCount();
  // EXPECT lets the run go on after a mismatch. As later rows use the state left by earlier ones,
  // one wrong result can bring others with it, so start with the first failure reported.
  for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.results) << c.call;
  EXPECT_EQ(GetQueuedZuzirezRequestCount(), queued + 1) << "only the finite index is queued";
  // Has to follow the count above, since processing takes the waiting request off the queue.
  ProcessZuzirezRequests();  // no local player: dropped
  // The goat was dressed by the EquipZuzirezForCompanion row. It has no inventory, so its costume
  // is read from its outfit component.
  EXPECT_EQ(Get<CoOutfit>(goat)->GetCostumeAlias(), Alias("Zuzirez_A"));
  EXPECT_EQ(inventory->GetEquippedZuzirezAlias(), Alias("Zuzirez_A")) << "the last switch wears it";
}

// Results used to be pushed without asking the script stack: a card
// numbered in the billions, or a count in the billions, overran it.
TEST_F(InventoryScriptTest, ResultsPastTheScriptStackStopWithAWarning) {
  // Added twice so that the card is owned and not just listed. The answer has one value for each
  // number up to the highest card, so this single card asks for a huge list.
  Add("Card_Huge");
  Add("Card_Huge");
  Add("ZuzirezPiece_PumpkinHead");
  // Written into the record because adding pieces one by one could not reach such a count.
  // 4000000000 fits a u32 but is beyond a signed 32-bit integer, so a count passed through an s32
  // would turn negative.
  inventory->GetItem(Alias("ZuzirezPiece_PumpkinHead"))->CurrentAmount = 4000000000u;
  for (const char* call : {"game.GetTrickyTreatCards(holder)", "game.GetAliasesByCategory(holder, 2)"}) {
    // A new capture for each call, so the warning counted below belongs to that call.
    LogCapture log;
    const int count = ResultCount(call);
    // More than 1000 shows that the list was cut short and not refused outright; the upper limit
    // is Lua's own bound on the stack slots a C function may use. An error in the call would give
    // -1 and fail here.
    EXPECT_GT(count, 1000) << call;
    EXPECT_LE(count, LUAI_MAXCSTACK) << call;
    // Exactly one: the function stops at the first result that has no room and does not warn again
    // for each one left out.
    EXPECT_EQ(log.CountContaining("WARN"), 1) << call;
  }
  EXPECT_EQ(Call("game.GetItemCount(holder, 'Card_Huge')"), "#1: 1") << "the state still answers";
}
