/*
 * Gives Lua scripts the "setup" and "session" functions, through which menus and game scripts read
 * and steer the game sessions. A call checks its argument count where it needs one, reads
 * arguments with the tolerant Session...Arg helpers, finds its object through the Script...
 * helpers and returns the number of Lua results it pushed. Session pointers are not kept between
 * calls: the manager is looked up afresh, so a call before start-up or after shutdown meets null
 * and gives a neutral answer. RegisterSessionScriptFunctions puts both entry tables into the
 * global binding lists. PushScriptFloat stands apart and hands a float to Lua as a short decimal.
 */
#include "game/session/session_script_library.h"

extern "C" {
#include <lua.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/script/script_host.h"
#include "core/containers/array.h"
#include "core/text/string.h"
#include "game/session/game_session.h"
#include "game/session/level_registry.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "game/session/setup_data.h"
#include "net/lobby/lobby_messages.h"
#include "net/session/host_type.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session_info.h"
#include "object/script/script_binding_table.h"
#include "ui/localisation/system_line_codes.h"

namespace {

// Compared with PlayerSetupData::slotType to tell human players from other slots when counting
// them, answering getHuman and searching for neighbours.
constexpr s32 kSessionSlotHuman = 5;
constexpr s32 kSessionSlotActiveAI = 6;
constexpr s32 kSessionSlotPassiveAI = 7;
// What the line database answers for a set line code while it holds no text.
constexpr const char kSessionUnknownLineCode[] = "<unknown linecode>";

// --- arguments and results ---------------------------------------------------

bool SessionArgCount(lua_State* state, int count) { return lua_gettop(state) == count; }

// A num argument: a number truncated; anything else 0.
s32 SessionNumArg(lua_State* state, int index) {
  // Tests the exact Lua type, because lua_tonumber would also accept a string such as "12"; here
  // that string gives 0, and so does a missing argument.
  return lua_type(state, index) == LUA_TNUMBER ? ScriptNumberToInt32(lua_tonumber(state, index)) : 0;
}

// An int argument: a number truncated, or a light userdata's value.
s32 SessionIntArg(lua_State* state, int index) {
  // Scripts may carry an integer in the pointer of a light userdata. The low 32 bits are kept, so
  // a pointer value of 5 reads as 5 and one of 0xFFFFFFFF as -1.
  if (lua_type(state, index) == LUA_TLIGHTUSERDATA)
    return s32(u32(reinterpret_cast<uintptr_t>(lua_touserdata(state, index))));
  return SessionNumArg(state, index);
}

// A number gives "" and is not converted, as lua_tostring would rewrite the stack value in place.
// The returned pointer belongs to Lua and holds only while the string stays on the stack, so use
// it within the call.
const char* SessionTextArg(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TSTRING ? lua_tostring(state, index) : "";
}

// Lua copies the text, so callers may pass the buffer of a String that dies when they return. Null
// becomes "", which spares scripts a nil where they expect text.
int SessionPushText(lua_State* state, const char* text) {
  lua_pushstring(state, text != nullptr ? text : "");
  return 1;
}

// --- what the functions look at ----------------------------------------------

SessionManager* ScriptManager() { return SessionManager::Get(); }

// Null both without a manager and without a joined session, so callers need one test for the two
// cases. Outside party mode a session still being joined is not found here; ScriptNewestSession
// finds that one.
GameSession* ScriptCurrentSession() {
  SessionManager* manager = ScriptManager();
  return manager != nullptr ? manager->GetCurrentSession() : nullptr;
}

// True means that the current session exists and has rules. Code that has seen true therefore uses
// GetCurrentSession() without another null test, as Session_Surrender does.
bool ScriptGameRuns() {
  SessionManager* manager = ScriptManager();
  return manager != nullptr && manager->HasLocalPlayer();
}

// This helper and the next two pass null along the chain from session to setup to game settings or
// player, so a caller tests only the last pointer.
SetupData* ScriptCurrentSetup() {
  GameSession* session = ScriptCurrentSession();
  return session != nullptr ? session->GetSetup() : nullptr;
}

GameSetupData* ScriptCurrentGameSetup() {
  SetupData* setup = ScriptCurrentSetup();
  return setup != nullptr ? setup->game : nullptr;
}

// Null for a missing session or setup, and also whenever GetPlayer finds no player for the slot;
// callers must test the result.
PlayerSetupData* ScriptSlot(s32 slot) {
  SetupData* setup = ScriptCurrentSetup();
  return setup != nullptr ? setup->GetPlayer(slot) : nullptr;
}

// Accepts null so that it can wrap a session lookup directly. A session may itself have no network
// session, which also gives null.
NetSession* ScriptNetOf(GameSession* session) { return session != nullptr ? session->GetNetSession() : nullptr; }

// Without a manager every flag reads as clear.
u32 ScriptSetupFlags() {
  SessionManager* manager = ScriptManager();
  return manager != nullptr ? manager->GetSetupParams().flags : 0;
}

// Null is the normal case, as the manager holds a finder only when one is installed; the search
// functions then answer false, 0, -1 or "".
SessionFinder* ScriptFinder() {
  SessionManager* manager = ScriptManager();
  return manager != nullptr ? manager->GetFinder() : nullptr;
}

// --- shared functions ----------------------------------------------------------

int ScriptReturnZero(lua_State* state) { return LuaReturnNumber(state, 0); }
int ScriptReturnFalse(lua_State* state) { return LuaReturnBool(state, false); }
// Returning 0 tells Lua that there are no results, so a script that reads one gets nil rather than
// false.
int ScriptReturnNothing(lua_State*) { return 0; }

// --- "setup" -------------------------------------------------------------------

int Setup_reset(lua_State*) {
  if (SessionManager* manager = ScriptManager()) {
    // Leaves a running game alone: a script has to end it first, with endGame or Quit.
    if (!manager->HasLocalPlayer()) manager->Reset();
  }
  return 0;
}

int Setup_setActiveSession(lua_State* state) {
  // A wrong argument count gives the script no result at all, here and in the functions below. A
  // call that is well formed but refused answers with a value such as false or -1 instead, so a
  // script can tell the two apart.
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager != nullptr && !manager->HasLocalPlayer()) manager->SetActiveSession(SessionIntArg(state, 1));
  return 0;
}

// Addresses the party session by host type, not the current session, since a match found by the
// party can be the current one. Without a party nothing is sent.
int Setup_stopMatch(lua_State*) {
  SessionManager* manager = ScriptManager();
  SessionTable* table = manager != nullptr ? manager->GetSessionTable() : nullptr;
  NetSession* party = table != nullptr ? ScriptNetOf(table->FindSession(kHT_Party)) : nullptr;
  if (party != nullptr) {
    NetMsgStopFind stop;
    party->SendToAll(stop);
  }
  return 0;
}

int Setup_createGame(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr) return 0;
  // The value is 2, the same number as kResultNoFinder, so a script cannot tell the two results
  // apart by the number alone.
  if (manager->HasLocalPlayer()) return LuaReturnNumber(state, SessionManager::kResultGameRunning);
  return LuaReturnNumber(state, manager->CreateGame(SessionIntArg(state, 1), false));
}

// Differs from createGame in letting the script choose the party flag, and in reading the host
// type as a plain number: a light userdata gives 0 here, while createGame takes its value.
int Setup_hostGame(lua_State* state) {
  if (!SessionArgCount(state, 2)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr) return 0;
  if (manager->HasLocalPlayer()) return LuaReturnNumber(state, SessionManager::kResultGameRunning);
  return LuaReturnNumber(state, manager->CreateGame(SessionNumArg(state, 1), lua_toboolean(state, 2) != 0));
}

int Setup_findGames(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr || manager->HasLocalPlayer()) return LuaReturnBool(state, false);
  const s32 hostType = SessionIntArg(state, 1);
  // A party match is not searched for by this machine's finder. The request goes as a message to
  // the party's peers, and true means only that there was a party session to send it through, not
  // that a game was found.
  if (hostType == kHT_PartyMatch) {
    SessionTable* table = manager->GetSessionTable();
    NetSession* party = table != nullptr ? ScriptNetOf(table->FindSession(kHT_Party)) : nullptr;
    if (party == nullptr) return LuaReturnBool(state, false);
    NetMsgFindSessions find(hostType);
    party->SendToAll(find);
    return LuaReturnBool(state, true);
  }
  return LuaReturnBool(state, manager->FindGames(hostType));
}

int Setup_mutateType(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  return LuaReturnBool(state, manager != nullptr && manager->MutateType(SessionIntArg(state, 1), true));
}

int Setup_setJoinType(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  if (NetSession* net = ScriptNetOf(ScriptCurrentSession())) net->SendJoinType(u32(SessionIntArg(state, 1)));
  return LuaReturnBool(state, false);
}

// Accepts only 0 and 1, and only while the current session is of type kHT_None or kHT_LAN. The
// value serves as the new host type and also sets the flag: 0 calls MutateType(0, true) and 1
// calls MutateType(1, false). The script gets MutateType's own answer.
int Setup_setMode(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  const s32 value = SessionNumArg(state, 1);
  SessionManager* manager = ScriptManager();
  GameSession* session = ScriptCurrentSession();
  if (manager == nullptr || session == nullptr || (value != 0 && value != 1)) return LuaReturnBool(state, false);
  const s32 hostType = session->GetHostType();
  if (hostType != kHT_None && hostType != kHT_LAN) return LuaReturnBool(state, false);
  return LuaReturnBool(state, manager->MutateType(value, value == 0));
}

// Derives the mode from the session instead of remembering what setMode was given. Host types 0, 1
// and 3 give 0 for a single-team setup and 1 otherwise, which includes a session without game
// settings; types 5 and 6 give 2; the rest, or no session, give 0.
int Setup_getMode(lua_State* state) {
  GameSession* session = ScriptCurrentSession();
  if (session == nullptr) return LuaReturnNumber(state, 0);
  switch (session->GetHostType()) {
    case 0:
    case 1:
    case 3: {
      GameSetupData* game = ScriptCurrentGameSetup();
      const bool oneTeam = game != nullptr && game->singleTeam != 0;
      return LuaReturnNumber(state, oneTeam ? 0 : 1);
    }
    case 5:
    case 6:
      return LuaReturnNumber(state, 2);
    default:
      return LuaReturnNumber(state, 0);
  }
}

// True says that a current session exists. One without a network session also answers true,
// although no join type was sent.
int Setup_setPermissions(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  if (NetSession* net = ScriptNetOf(session)) net->SendJoinType(u32(SessionNumArg(state, 1)));
  return LuaReturnBool(state, session != nullptr);
}

// 0 stands both for join type 0 and for having no session description to read.
int Setup_getPermissions(lua_State* state) {
  NetSession* net = ScriptNetOf(ScriptCurrentSession());
  const NetSessionInfo* info = net != nullptr ? net->GetInfo() : nullptr;
  return LuaReturnNumber(state, info != nullptr ? info->joinType : 0);
}

int Setup_isFinding(lua_State* state) {
  SessionFinder* finder = ScriptFinder();
  return LuaReturnBool(state, finder != nullptr && finder->IsSearching());
}

int Setup_getNumGames(lua_State* state) {
  SessionFinder* finder = ScriptFinder();
  return LuaReturnNumber(state, finder != nullptr ? finder->GetFoundCount() : 0);
}

// Turns a position in the found list, from 0 to the count less one, into a game id; outside that
// range the answer is -1. getGameName expects this id, not the position.
int Setup_getGameID(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionFinder* finder = ScriptFinder();
  const s32 index = SessionNumArg(state, 1);
  if (finder == nullptr || index < 0 || u32(index) >= finder->GetFoundCount()) return LuaReturnNumber(state, -1);
  return LuaReturnNumber(state, finder->GetFoundId(u32(index)));
}

int Setup_getGameName(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionFinder* finder = ScriptFinder();
  const NetSessionInfo* info = finder != nullptr ? finder->FindFound(SessionNumArg(state, 1)) : nullptr;
  if (info == nullptr) return SessionPushText(state, "");
  String name = info->name.ToUtf8();
  // The manager cannot be null here, because the finder that supplied the description was reached
  // through it. The star is added to a local copy, so the found game's stored name stays
  // unchanged.
  if (!ScriptManager()->IsGameCompatible(*info)) name.AppendText(" *");
  return SessionPushText(state, name.CStr());
}

int Setup_setMapFile(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  // Map and mission choices are dropped without an answer once a game runs, so that the setup
  // cannot change under it. The same guard stands in setMissionFile, setMap and setMission.
  if (session != nullptr && !ScriptGameRuns()) session->SetMapFile(SessionTextArg(state, 1));
  return 0;
}

int Setup_setMissionFile(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  if (session != nullptr && !ScriptGameRuns()) session->SetMissionFile(SessionTextArg(state, 1));
  return 0;
}

// The second argument is optional and counts as false when left out: setMap(7) and setMap(7,
// false) do the same. Other argument counts do nothing.
int Setup_setMap(lua_State* state) {
  const int count = lua_gettop(state);
  if (count != 1 && count != 2) return 0;
  GameSession* session = ScriptCurrentSession();
  const bool backward = count == 2 && lua_toboolean(state, 2) != 0;
  if (session != nullptr && !ScriptGameRuns()) session->SetMap(u32(SessionNumArg(state, 1)), backward);
  return 0;
}

// Without a session there is nothing to check the map against, and the answer is true.
int Setup_IsMapValid(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  return LuaReturnBool(state, session == nullptr || session->IsMapValid(u32(SessionNumArg(state, 1))));
}

int Setup_setMission(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  if (session != nullptr && !ScriptGameRuns()) session->SetMission(u32(SessionNumArg(state, 1)));
  return 0;
}

int Setup_getCurrentMap(lua_State* state) {
  if (!SessionArgCount(state, 0)) return 0;
  GameSetupData* game = ScriptCurrentGameSetup();
  return LuaReturnNumber(state, game != nullptr ? game->map : 0);
}

// Gives the upper bound for getMapIDAtIndex: with 3 levels the valid indices are 0, 1 and 2. It is
// 0 while there is no registry.
int Setup_getNumberOfMaps(lua_State* state) {
  if (!SessionArgCount(state, 0)) return 0;
  LevelRegistry* registry = LevelRegistry::Get();
  return LuaReturnNumber(state, registry != nullptr ? registry->GetLevelCount() : 0);
}

// Translates a registry position into a LevelID, which is what getMapName and getMapDescription
// look up. A position out of range gives 0 rather than an error.
int Setup_getMapIDAtIndex(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  LevelRegistry* registry = LevelRegistry::Get();
  const s32 index = SessionNumArg(state, 1);
  if (registry == nullptr || index < 0 || u32(index) >= registry->GetLevelCount()) return LuaReturnNumber(state, 0);
  return LuaReturnNumber(state, registry->GetLevel(u32(index)).LevelID);
}

// Takes the level id from the first argument, so a caller must have checked the argument count
// before. Null when the registry is missing or does not know the id.
const LevelInfo* ScriptFindLevel(lua_State* state) {
  LevelRegistry* registry = LevelRegistry::Get();
  return registry != nullptr ? registry->FindLevel(u32(SessionNumArg(state, 1))) : nullptr;
}

int Setup_getMapName(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  const LevelInfo* level = ScriptFindLevel(state);
  if (level == nullptr) return SessionPushText(state, "");
  // A level whose Name holds a line code shows the placeholder, as there is no text for the code;
  // DisplayName is used only when Name is not valid.
  return SessionPushText(state, level->Name.IsValid() ? kSessionUnknownLineCode : level->DisplayName.CStr());
}

// Has no plain-text fallback as the name has: a level without a valid description code, or an
// unknown level, gives "".
int Setup_getMapDescription(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  const LevelInfo* level = ScriptFindLevel(state);
  return SessionPushText(state, level != nullptr && level->Description.IsValid() ? kSessionUnknownLineCode : "");
}

int Setup_joinGame(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr) return 0;
  if (manager->HasLocalPlayer()) return LuaReturnNumber(state, SessionManager::kResultGameRunning);
  return LuaReturnNumber(state, manager->JoinGame(SessionNumArg(state, 1)));
}

int Setup_isHost(lua_State* state) {
  SessionManager* manager = ScriptManager();
  return LuaReturnBool(state, manager != nullptr && manager->IsLocalPlayerHost());
}

int Setup_getHostType(lua_State* state) {
  GameSession* session = ScriptCurrentSession();
  return LuaReturnNumber(state, session != nullptr ? session->GetHostType() : 0);
}

// Used to follow a join in progress. Outside party mode GetCurrentSession skips a network session
// until its state is above 4, so a join that is pending or has failed can be seen only through the
// newest session.
GameSession* ScriptNewestSession() {
  SessionManager* manager = ScriptManager();
  return manager != nullptr ? manager->GetNewestSession() : nullptr;
}

int Setup_getJoinStatus(lua_State* state) {
  NetSession* net = ScriptNetOf(ScriptNewestSession());
  return LuaReturnNumber(state, net != nullptr ? net->state : 0);
}

// Answers the number 1 or 0, not a boolean. Lua treats 0 as true in a condition, so scripts must
// compare the result with 1.
int Setup_hasLaunched(lua_State* state) {
  NetSession* net = ScriptNetOf(ScriptCurrentSession());
  return LuaReturnNumber(state, net != nullptr && net->state > NetSession::kReady ? 1 : 0);
}

// The ready mark is read from the setup slot of the local player. Without a session the lookup
// ends in null and the answer is false.
int Setup_amIReady(lua_State* state) {
  SessionManager* manager = ScriptManager();
  PlayerSetupData* player = manager != nullptr ? ScriptSlot(manager->GetLocalSlot()) : nullptr;
  return LuaReturnBool(state, player != nullptr && player->ready != 0);
}

int Setup_getHandshakeError(lua_State* state) {
  NetSession* net = ScriptNetOf(ScriptNewestSession());
  return LuaReturnNumber(state, net != nullptr ? net->error : 0);
}

// Reads the result the manager has stored, so a script can still ask for it after createGame or
// hostGame has returned.
int Setup_getCreationError(lua_State* state) {
  SessionManager* manager = ScriptManager();
  return LuaReturnNumber(state, manager != nullptr ? manager->lastResult : 0);
}

int Setup_getMatchState(lua_State* state) {
  SessionManager* manager = ScriptManager();
  return LuaReturnNumber(state, manager != nullptr ? manager->mode : 0);
}

// Looks up the party match by host type, because its error matters even when another session, such
// as the party, is the current one. 0 also covers having no such match.
int Setup_getMatchError(lua_State* state) {
  SessionManager* manager = ScriptManager();
  SessionTable* table = manager != nullptr ? manager->GetSessionTable() : nullptr;
  NetSession* net = table != nullptr ? ScriptNetOf(table->FindSession(kHT_PartyMatch)) : nullptr;
  return LuaReturnNumber(state, net != nullptr ? net->error : 0);
}

// The argument is required but does not choose the text: every error number gives the same general
// message.
int Setup_getNetworkErrorString(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  return SessionPushText(state, SystemLineCodeText(kLC_ErrorInternal));
}

// False can mean no session, a game already running, or a refusal by the session itself; the
// script cannot tell which.
int Setup_startGame(lua_State* state) {
  GameSession* session = ScriptCurrentSession();
  if (session == nullptr || ScriptGameRuns()) return LuaReturnBool(state, false);
  return LuaReturnBool(state, session->StartGame());
}

// Ends the matches of all sessions, not only of the current one, and passes the argument on as the
// reason. It needs a running game; before that, reset is the call to use.
int Setup_endGame(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr || !manager->HasLocalPlayer()) return LuaReturnBool(state, false);
  manager->ResetAllSessions(u32(SessionIntArg(state, 1)));
  return LuaReturnBool(state, true);
}

// The team request of "requestTeam" and "setTeam"; true when it was made.
bool ScriptRequestTeam(lua_State* state) {
  GameSession* session = ScriptCurrentSession();
  if (session == nullptr || ScriptGameRuns()) return false;
  // The script's arguments are handed over in reverse order: requestTeam(3, 1) calls
  // RequestTeam(1, 3). Keep the swap when changing either side.
  session->RequestTeam(SessionNumArg(state, 2), SessionNumArg(state, 1));
  return true;
}

int Setup_requestTeam(lua_State* state) {
  if (!SessionArgCount(state, 2)) return 0;
  ScriptRequestTeam(state);
  return 0;
}

// Does the same as requestTeam but tells the script whether the request was made. True does not
// mean that the team has changed; getPlayerTeam and getRequestedTeam show the two values
// separately.
int Setup_setTeam(lua_State* state) {
  if (!SessionArgCount(state, 2)) return 0;
  return LuaReturnBool(state, ScriptRequestTeam(state));
}

int Setup_setMute(lua_State* state) {
  (void)SessionArgCount(state, 2);
  return 0;
}

// -1 means no slot, so scripts must test for it before using the result as a slot number.
int Setup_getMyPlayerID(lua_State* state) {
  if (!SessionArgCount(state, 0)) return 0;
  SessionManager* manager = ScriptManager();
  return LuaReturnNumber(state, manager != nullptr ? manager->GetLocalSlot() : -1);
}

int Setup_getNumPlayers(lua_State* state) {
  SetupData* setup = ScriptCurrentSetup();
  return LuaReturnNumber(state, setup != nullptr ? setup->CountSlots(kSessionSlotHuman) : 0);
}

// Counts by the team a player is on now, not by the requested one. AI players on the same team are
// left out.
int Setup_getNumHumansOnTeam(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SetupData* setup = ScriptCurrentSetup();
  const s32 team = SessionNumArg(state, 1);
  u32 count = 0;
  if (setup != nullptr) {
    for (u32 slot = 0; slot < setup->GetPlayerCount(); ++slot) {
      PlayerSetupData* player = setup->GetPlayer(s32(slot));
      if (player != nullptr && s32(player->slotType) == kSessionSlotHuman && player->team == team) ++count;
    }
  }
  return LuaReturnNumber(state, count);
}

// Counts the slots of the setup whatever they hold, while getNumPlayers counts the human ones:
// four slots with two humans give 4 here and 2 there.
int Setup_getMaxPlayers(lua_State* state) {
  SetupData* setup = ScriptCurrentSetup();
  return LuaReturnNumber(state, setup != nullptr ? setup->GetPlayerCount() : 0);
}

int Setup_getPlayerName(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SetupData* setup = ScriptCurrentSetup();
  if (setup == nullptr) return SessionPushText(state, "");
  PlayerSetupData* player = setup->GetPlayer(SessionNumArg(state, 1));
  // A slot without a player falls back to the name of the setup itself. The converted text is held
  // in a local String so that its buffer lives until Lua has copied it.
  const String name = player != nullptr ? player->name.ToUtf8() : setup->setupName.ToUtf8();
  return SessionPushText(state, name.CStr());
}

int Setup_getPlayerTeam(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  PlayerSetupData* player = ScriptSlot(SessionNumArg(state, 1));
  return LuaReturnNumber(state, player != nullptr ? player->team : -1);
}

int Setup_getMuted(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  return LuaReturnBool(state, false);
}

// Passes on what the session's AddAI returns; -1 is also the answer when there is no session or a
// game already runs.
int Setup_addAI(lua_State* state) {
  if (!SessionArgCount(state, 2)) return 0;
  GameSession* session = ScriptCurrentSession();
  if (session == nullptr || ScriptGameRuns()) return LuaReturnNumber(state, -1);
  return LuaReturnNumber(state, session->AddAI(SessionNumArg(state, 1), lua_toboolean(state, 2) != 0));
}

int Setup_GetAIDifficulty(lua_State* state) {
  GameSetupData* game = ScriptCurrentGameSetup();
  return LuaReturnNumber(state, game != nullptr ? game->difficulty : 0);
}

int Setup_SetAIDifficulty(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  if (session == nullptr || ScriptGameRuns()) return LuaReturnBool(state, false);
  session->SetAIDifficulty(u32(SessionNumArg(state, 1)));
  return LuaReturnBool(state, true);
}

int Setup_getHuman(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  PlayerSetupData* player = ScriptSlot(SessionNumArg(state, 1));
  return LuaReturnBool(state, player != nullptr && s32(player->slotType) == kSessionSlotHuman);
}

// The wish is kept apart from the player's present team, so the two can differ while a request is
// open.
int Setup_getRequestedTeam(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  PlayerSetupData* player = ScriptSlot(SessionNumArg(state, 1));
  return LuaReturnNumber(state, player != nullptr ? player->requestedTeam : -1);
}

int Setup_getSkill(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  return LuaReturnNumber(state, 0);
}

int Setup_IsStrictNAT(lua_State* state) {
  // The transport never reports a strict NAT here.
  (void)ScriptSetupFlags();
  return LuaReturnBool(state, false);
}

int Setup_GetSyncTracing(lua_State* state) { return LuaReturnBool(state, (ScriptSetupFlags() & 0x100) != 0); }

int Setup_ToggleSyncTracing(lua_State*) {
  // Flips the bit in the manager's own copy of the parameters: flags of 0x900 become 0x800, and a
  // second call restores 0x900. The change counts for games started afterwards.
  if (SessionManager* manager = ScriptManager()) manager->GetSetupParams().flags ^= 0x100;
  return 0;
}

// --- "session" -----------------------------------------------------------------

int Session_showSystemCard(lua_State* state) {
  (void)SessionArgCount(state, 1);
  return 0;
}

int Session_kick(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  if (GameSession* session = ScriptCurrentSession()) session->Kick(SessionNumArg(state, 1));
  return 0;
}

int Session_applyStall(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr) return 0;
  // Every frame sleeps this long: a negative or huge number must not stop
  // the game.
  const double value = lua_type(state, 1) == LUA_TNUMBER ? lua_tonumber(state, 1) : 0.0;
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  // The upper limit is tested before the cast because converting a double too large for u32 is
  // undefined. So -5 gives 0, 2.7 gives 2 and infinity gives kMaxFrameStallMs.
  if (!(value > 0.0))
    manager->frameSleepMs = 0;
  else
    manager->frameSleepMs = value >= double(kMaxFrameStallMs) ? kMaxFrameStallMs : u32(value);
  return 0;
}

// Only the host may pause or resume, and only in a running game; other calls are ignored without
// an answer. The HasLocalPlayer test also guarantees the current session that is used unchecked
// below.
int Session_Pause(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  SessionManager* manager = ScriptManager();
  if (manager == nullptr || !manager->HasLocalPlayer() || !manager->IsLocalPlayerHost()) return 0;
  InputGateway* gateway = manager->GetCurrentSession()->GetInputGateway();
  if (gateway == nullptr) return 0;
  if (lua_toboolean(state, 1) != 0)
    gateway->RequestPause();
  else
    gateway->ReleasePause(false);
  return 0;
}

// Has two paths. Before a game runs it resets the manager and leaves the sessions; in a running
// game it only asks the gateway to exit the match, and the sessions are not reset here.
int Session_Quit(lua_State*) {
  SessionManager* manager = ScriptManager();
  if (manager == nullptr) return 0;
  if (!manager->HasLocalPlayer()) {
    manager->Reset();
    return 0;
  }
  if (InputGateway* gateway = manager->GetCurrentSession()->GetInputGateway()) {
    // The pause is let go before the match is told to exit, the same order the manager's QuitGame
    // is described with. Pause passes false to ReleasePause, this call true.
    gateway->ReleasePause(true);
    gateway->ExitMatch(true);
  }
  return 0;
}

int Session_Surrender(lua_State*) {
  if (ScriptGameRuns()) ScriptCurrentSession()->Surrender();
  return 0;
}

// Kicking is offered only in the lobby: once a game runs the answer is false even for the host.
// The host also needs either manager mode 2, a party match's lobby, or a session whose host type
// lies below kHT_Party.
int Session_CanKick(lua_State* state) {
  SessionManager* manager = ScriptManager();
  GameSession* session = ScriptCurrentSession();
  if (manager == nullptr || session == nullptr || manager->HasLocalPlayer()) return LuaReturnBool(state, false);
  return LuaReturnBool(state, session->IsLocalHost() && (manager->mode == 2 || session->GetHostType() < kHT_Party));
}

int Session_IsGameActive(lua_State* state) { return LuaReturnBool(state, ScriptGameRuns()); }

int Session_IsConnected(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  GameSession* session = ScriptCurrentSession();
  return LuaReturnBool(state, session != nullptr && session->IsPeerConnected(SessionNumArg(state, 1)));
}

// The nearest human slot from `slot` on, stepping `step` (+1 or -1) with
// wrap-around, at most once round; `slot` itself when none is found.
s32 ScriptNeighbour(s32 slot, s32 step) {
  SetupData* setup = ScriptCurrentSetup();
  if (ScriptCurrentSession() == nullptr || setup == nullptr) return slot;
  const s32 count = s32(setup->GetPlayerCount());
  if (count <= 0) return slot;
  s32 index = slot;
  // The loop bound matters when the starting slot is itself out of range. With 4 slots and a start
  // of 9, stepping up visits 0, 1, 2 and 3 and never meets 9 again, so only the count ends the
  // search.
  for (s32 i = 0; i < count; ++i) {
    index += step;
    // Wraps at both ends: with 4 slots, stepping up from 3 gives 4 and then 0, and stepping down
    // from 0 gives -1 and then 3.
    if (index >= count) index = 0;
    if (index < 0) index = count - 1;
    if (index == slot) break;
    PlayerSetupData* player = setup->GetPlayer(index);
    if (player != nullptr && s32(player->slotType) == kSessionSlotHuman) return index;
  }
  return slot;
}

int Session_GetPrevNeighbor(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  return LuaReturnNumber(state, ScriptNeighbour(SessionNumArg(state, 1), -1));
}

int Session_GetNextNeighbor(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  return LuaReturnNumber(state, ScriptNeighbour(SessionNumArg(state, 1), 1));
}

// -1 is the answer for the local player's own slot, which has no peer to measure, and for a
// missing network session.
int Session_GetPing(lua_State* state) {
  if (!SessionArgCount(state, 1)) return 0;
  NetSession* net = ScriptNetOf(ScriptCurrentSession());
  const s32 slot = SessionNumArg(state, 1);
  if (net == nullptr || slot == net->GetLocalSlot()) return LuaReturnNumber(state, -1);
  return LuaReturnNumber(state, net->GetPeerRoundTrip(slot));
}

// The names are the interface scripts call by, and Lua tells upper from lower case, so the mixed
// spelling must stay as it is. Some names share a function: getTeam answers like getPlayerTeam,
// and getTalking like getMuted, which is false.
const ScriptBindingEntry kSetupScriptEntries[] = {
    {"reset", &Setup_reset},
    {"setActiveSession", &Setup_setActiveSession},
    {"stopMatch", &Setup_stopMatch},
    {"createGame", &Setup_createGame},
    {"hostGame", &Setup_hostGame},
    {"findGames", &Setup_findGames},
    {"mutateType", &Setup_mutateType},
    {"setJoinType", &Setup_setJoinType},
    {"setMode", &Setup_setMode},
    {"getMode", &Setup_getMode},
    {"setPermissions", &Setup_setPermissions},
    {"getPermissions", &Setup_getPermissions},
    {"isFinding", &Setup_isFinding},
    {"getNumGames", &Setup_getNumGames},
    {"getGameID", &Setup_getGameID},
    {"getGameName", &Setup_getGameName},
    {"setMapFile", &Setup_setMapFile},
    {"setMissionFile", &Setup_setMissionFile},
    {"setMap", &Setup_setMap},
    {"IsMapValid", &Setup_IsMapValid},
    {"setMission", &Setup_setMission},
    {"getCurrentMap", &Setup_getCurrentMap},
    {"getNumberOfMaps", &Setup_getNumberOfMaps},
    {"getMapIDAtIndex", &Setup_getMapIDAtIndex},
    {"getMapName", &Setup_getMapName},
    {"getMapDescription", &Setup_getMapDescription},
    {"joinGame", &Setup_joinGame},
    {"isHost", &Setup_isHost},
    {"invitePlayer", &ScriptReturnFalse},
    {"viewInvites", &ScriptReturnNothing},
    {"getHostType", &Setup_getHostType},
    {"getJoinStatus", &Setup_getJoinStatus},
    {"hasLaunched", &Setup_hasLaunched},
    {"amIReady", &Setup_amIReady},
    {"getHandshakeError", &Setup_getHandshakeError},
    {"getCreationError", &Setup_getCreationError},
    {"getMatchState", &Setup_getMatchState},
    {"getMatchError", &Setup_getMatchError},
    {"getNetworkErrorString", &Setup_getNetworkErrorString},
    {"startGame", &Setup_startGame},
    {"endGame", &Setup_endGame},
    {"requestTeam", &Setup_requestTeam},
    {"setTeam", &Setup_setTeam},
    {"setMute", &Setup_setMute},
    {"getMyPlayerID", &Setup_getMyPlayerID},
    {"getNumPlayers", &Setup_getNumPlayers},
    {"getNumHumansOnTeam", &Setup_getNumHumansOnTeam},
    {"getMaxPlayers", &Setup_getMaxPlayers},
    {"getPlayerName", &Setup_getPlayerName},
    {"getPlayerTeam", &Setup_getPlayerTeam},
    {"getMuted", &Setup_getMuted},
    {"getTalking", &Setup_getMuted},
    {"addAI", &Setup_addAI},
    {"GetAIDifficulty", &Setup_GetAIDifficulty},
    {"SetAIDifficulty", &Setup_SetAIDifficulty},
    {"getHuman", &Setup_getHuman},
    {"getRequestedTeam", &Setup_getRequestedTeam},
    {"getSkill", &Setup_getSkill},
    {"getTeam", &Setup_getPlayerTeam},
    {"addTeam", &ScriptReturnZero},
    {"IsStrictNAT", &Setup_IsStrictNAT},
    {"GetSyncTracing", &Setup_GetSyncTracing},
    {"ToggleSyncTracing", &Setup_ToggleSyncTracing},
};

// Kept apart from the setup table because it goes into a different binding list. Names without
// support here, such as IsVoiceAllowed, are still bound, so that scripts calling them get false
// instead of an error about a nil value.
const ScriptBindingEntry kSessionScriptEntries[] = {
    {"showSystemCard", &Session_showSystemCard},
    {"kick", &Session_kick},
    {"applyStall", &Session_applyStall},
    {"Pause", &Session_Pause},
    {"Quit", &Session_Quit},
    {"Surrender", &Session_Surrender},
    {"CanKick", &Session_CanKick},
    {"IsGameActive", &Session_IsGameActive},
    {"IsConnected", &Session_IsConnected},
    {"GetPrevNeighbor", &Session_GetPrevNeighbor},
    {"GetNextNeighbor", &Session_GetNextNeighbor},
    {"GetNetworkLinkActive", &ScriptReturnFalse},
    {"IsVoiceAllowed", &ScriptReturnFalse},
    {"GetPing", &Session_GetPing},
};

}  // namespace

void PushScriptFloat(lua_State* state, f32 value) {
  // Infinity and NaN have no decimal digits to shorten, and NaN would never pass the equality test
  // below, so they are pushed directly.
  if (!std::isfinite(value)) {
    lua_pushnumber(state, static_cast<double>(value));
    return;
  }
  // The fewest digits that read back as the same float.
  char text[32];
  // Nine significant digits are enough to identify any finite float, so the loop ends with a
  // usable text even without the break. 0.1f stops at one digit; a third stored as a float needs
  // eight, 0.33333334.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  // The text is parsed as a double this time, which gives Lua the double nearest to the short
  // decimal instead of the widened float.
  lua_pushnumber(state, std::strtod(text, nullptr));
}

// Only the first call does anything. The flag lasts for the whole process, since a second pass
// would append every name to the lists again.
void RegisterSessionScriptFunctions() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  for (const ScriptBindingEntry& entry : kSetupScriptEntries) g_setupScriptBindings.Append(entry.name, entry.function);
  for (const ScriptBindingEntry& entry : kSessionScriptEntries)
    g_sessionScriptBindings.Append(entry.name, entry.function);
}
