/*
 * Serializes the lobby messages and applies them to the setup record of the game session that owns
 * the network session. One field walk serves both directions: Read calls Write, and the stream
 * decides whether the fields are copied out or in, so their order is the wire format. Execute
 * typically finds the record through the installed hooks, checks sender and indices, then edits
 * the record, sends a further message or hands the step to the hooks. Team changes form a chain: a
 * request is recorded, the host answers it with an assignment or a swap, and those two call
 * SetTeam.
 */
#include "net/lobby/lobby_messages.h"

#include "core/memory/memory.h"
#include "net/lobby/lobby_hooks.h"
#include "net/lobby/setup_enums.h"
#include "net/lobby/setup_record.h"
#include "net/session/host_type.h"
#include "net/session/net_session.h"
#include "net/session/net_session_info.h"
#include "object/stream/byte_stream.h"

namespace {

// Shared by all the messages here. It may be null at any time outside the session manager's life,
// so a handler tests it directly or through a helper that returns null without it.
LobbyHooks* g_lobbyHooks = nullptr;

// Lobby launch flags.
constexpr s32 kLobbyLaunchBackgroundChecksum = 1 << 8;
constexpr s32 kLobbyLaunchHostOnlyDelay = 1 << 14;
// A network session past this state is in its match: teams are fixed.
constexpr s32 kLobbyLastTeamState = NetSession::kArbitrating;
// Error and session-lost code of an expired match.
constexpr u32 kLobbyMatchExpired = 17;

// A non-null result also proves that the hooks are installed and the message has a session.
// Handlers that pass this test use both without testing them again.
SetupRecord* LobbySetupOf(const NetMessage& message) {
  if (g_lobbyHooks == nullptr || message.session == nullptr) return nullptr;
  return g_lobbyHooks->FindSetup(message.session);
}

// The sign is tested before the cast because -1 as u32 would be 4294967295. With four players, 0
// to 3 pass while -1 and 4 fail.
bool LobbyPlayerIn(const SetupRecord& setup, s32 player) { return player >= 0 && u32(player) < setup.GetPlayerCount(); }
bool LobbyTeamIn(const SetupRecord& setup, s32 team) { return team >= 0 && u32(team) < setup.GetTeamCount(); }

// Falls back to 0 when there is no session or no info, so callers compare host types without null
// tests of their own.
s32 LobbyHostTypeOf(const NetSession* session) {
  const NetSessionInfo* info = session != nullptr ? session->GetInfo() : nullptr;
  return info != nullptr ? info->hostType : 0;
}

// Either host peer counts. A negative sender is refused first, since it would otherwise match a
// host field holding the same negative value.
bool LobbyFromHost(const NetMessage& message) {
  const NetSession* s = message.session;
  return s != nullptr && message.senderIndex >= 0 &&
         (message.senderIndex == s->hostPeer || message.senderIndex == s->altHostPeer);
}

// Keeps a machine from acting on a session message that its own slot sent.
bool LobbyFromOtherMachine(const NetMessage& message) {
  return message.session != nullptr && message.senderIndex != message.session->GetLocalSlot();
}

// Moves four raw bytes, so the value behind the pointer must be exactly 32 bits wide.
void LobbyTransferWord(Stream& stream, void* value) { stream.Transfer(value, 4); }
void LobbyTransferByte(Stream& stream, u8& value) { stream.Transfer(&value, 1); }

// A counted value the stream cannot hold in full fails the stream, so the
// frame is dropped rather than read short.
void LobbyTransferBytes(Stream& stream, Array<u8>& bytes) {
  if (!stream.SerializeBytes(bytes)) stream.SetError();
}
void LobbyTransferText(Stream& stream, String& text) {
  if (!stream.SerializeString(text)) stream.SetError();
}
void LobbyTransferWide(Stream& stream, WString& text) {
  if (!stream.SerializeWideString(text)) stream.SetError();
}
void LobbyTransferUInts(Stream& stream, Array<u32>& values) {
  if (!SerializeUIntArray(stream, values)) stream.SetError();
}

// Sends the low word first. When writing, the halves rebuild the same id; when reading, the
// transfers overwrite them first. Low 2 and high 1 give 4294967298.
void LobbyTransferSessionId(Stream& stream, u64& id) {
  u32 low = u32(id);
  u32 high = u32(id >> 32);
  stream.Transfer(&low, 4);
  stream.Transfer(&high, 4);
  id = (u64(high) << 32) | low;
}

void LobbyWriteRecord(SetupRecord& record, Array<u8>& out) {
  ArrayWriter writer(out);
  record.Write(writer);
}

// A new record of the game's class holding `bytes`; null when the bytes
// do not hold a whole record (or there are no hooks).
SetupRecord* LobbyReadRecord(const Array<u8>& bytes) {
  if (g_lobbyHooks == nullptr) return nullptr;
  SetupRecord* record = g_lobbyHooks->CreateSetup();
  if (record == nullptr) return nullptr;
  MemReader reader(bytes.Data(), s32(bytes.Count()));
  record->Read(reader);
  if (reader.HasError()) {
    delete record;
    return nullptr;
  }
  // Ownership passes to the caller, which must delete the record.
  return record;
}

// Callers have already checked the hooks. Flags of 256 give (true, false), 16384 gives (false,
// true) and 16640 sets both.
void LobbyApplyLaunchFlags(s32 launchFlags) {
  g_lobbyHooks->SetLaunchSettings((launchFlags & kLobbyLaunchBackgroundChecksum) != 0,
                                  (launchFlags & kLobbyLaunchHostOnlyDelay) != 0);
}

}  // namespace

void SetLobbyHooks(LobbyHooks* hooks) { g_lobbyHooks = hooks; }
LobbyHooks* GetLobbyHooks() { return g_lobbyHooks; }

// LobbyGameSetup

void* LobbyGameSetup::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void LobbyGameSetup::operator delete(void* block) noexcept { MemDelete(block); }
LobbyGameSetup::~LobbyGameSetup() { delete setup; }

// 16

NetMsgSetupData::NetMsgSetupData(SetupRecord& record, s32 hostType, s32 sessionFlags)
    : NetMessage(kTypeId, 1), hostType(hostType), sessionFlags(sessionFlags) {
  // Takes a snapshot: later changes to the record do not reach the message. The member setup holds
  // bytes, not a record.
  LobbyWriteRecord(record, setup);
}

void NetMsgSetupData::Write(Stream& stream) {
  LobbyTransferBytes(stream, setup);
  LobbyTransferWord(stream, &hostType);
  LobbyTransferWord(stream, &sessionFlags);
}
void NetMsgSetupData::Read(Stream& stream) { Write(stream); }

void NetMsgSetupData::Execute() {
  SetupRecord* target = LobbySetupOf(*this);
  if (target == nullptr) return;
  // A record that cannot be read in full replaces nothing: read it aside
  // first, then into the session's own record.
  SetupRecord* carried = LobbyReadRecord(setup);
  if (carried == nullptr) return;
  // The copy served only to prove that the bytes parse; the session's record keeps its identity
  // and is refilled in place.
  delete carried;
  MemReader reader(setup.Data(), s32(setup.Count()));
  target->Read(reader);

  // Announces the local player to the peers once the new record is in place.
  NetMsgPlayerInfo local(true);
  session->SendToAll(local);
  for (u32 i = 0; i < target->GetPlayerCount(); ++i)
    if (target->GetSlotType(s32(i)) == kST_Human) g_lobbyHooks->OnPlayerJoined(session, s32(i));
  if (hostType != LobbyHostTypeOf(session))
    g_lobbyHooks->ChangeSessionType(hostType, target->IsSingleTeam() ? 1 : 0, target);
  // Fetched after the possible type change, so the join type goes into the info that is current by
  // then.
  NetSessionInfo* info = session->GetRegistration().info;
  if (info != nullptr) info->joinType = u32(sessionFlags);
  g_lobbyHooks->ReportJoinType(session, u32(sessionFlags));
}

// 17, 18, 22, 38: the game record

void NetMsgSetMap::Write(Stream& stream) {
  LobbyTransferWord(stream, &map);
  LobbyTransferByte(stream, mapOption);
}
void NetMsgSetMap::Read(Stream& stream) { Write(stream); }
void NetMsgSetMap::Execute() {
  if (SetupRecord* setup = LobbySetupOf(*this)) setup->SetMap(u32(map), mapOption);
}

void NetMsgSetMission::Write(Stream& stream) { LobbyTransferWord(stream, &mission); }
void NetMsgSetMission::Read(Stream& stream) { Write(stream); }
void NetMsgSetMission::Execute() {
  if (SetupRecord* setup = LobbySetupOf(*this)) setup->SetMission(u32(mission));
}

void NetMsgAIDifficulty::Write(Stream& stream) { LobbyTransferWord(stream, &difficulty); }
void NetMsgAIDifficulty::Read(Stream& stream) { Write(stream); }
void NetMsgAIDifficulty::Execute() {
  if (SetupRecord* setup = LobbySetupOf(*this)) setup->SetDifficulty(u32(difficulty));
}

void NetMsgWisp::Write(Stream& stream) { LobbyTransferWord(stream, &value); }
void NetMsgWisp::Read(Stream& stream) { Write(stream); }
void NetMsgWisp::Execute() {
  if (SetupRecord* setup = LobbySetupOf(*this)) setup->SetRandomStartValue(u32(value));
}

// 19

NetMsgPlayerInfo::NetMsgPlayerInfo(bool fillLocal) : NetMessage(kTypeId, 1, true) {
  // With false the members are left for Read to fill. With true but no hooks, the message still
  // carries the user name and zero flags.
  if (!fillLocal) return;
  GetLocalUserName(name);
  playerFlags = 0;
  if (g_lobbyHooks != nullptr) g_lobbyHooks->FillLocalPlayerInfo(*this);
}

void NetMsgPlayerInfo::Write(Stream& stream) {
  LobbyTransferWide(stream, name);
  LobbyTransferWord(stream, &playerFlags);
  LobbyTransferText(stream, options);
  LobbyTransferBytes(stream, playerData);
  LobbyTransferUInts(stream, ids);
}
void NetMsgPlayerInfo::Read(Stream& stream) { Write(stream); }

// The sender's index is also the player's index. If that slot is already human, the message is a
// plain update and ends after the copying. Otherwise it is a join: the local player's info goes
// back to the newcomer, the slot turns human and the join is reported.
void NetMsgPlayerInfo::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || !LobbyPlayerIn(*setup, senderIndex)) return;
  const s32 player = senderIndex;
  setup->SetPlayerName(player, name);
  setup->SetPlayerFlags(player, u32(playerFlags));
  // Empty player data leaves what the record already holds for this player.
  if (playerData.Count() > 0) {
    MemReader reader(playerData.Data(), s32(playerData.Count()));
    setup->ReadPlayerData(player, reader);
  }
  if (options.Length() > 0) setup->ClearOptions(player);
  setup->SetOwnedMaps(player, ids);
  if (setup->GetSlotType(player) == kST_Human) return;
  const s32 local = session->GetLocalSlot();
  if (player != local && setup->GetSlotType(local) == kST_Human) {
    NetMsgPlayerInfo reply(true);
    session->SendToPeer(reply, player);
  }
  // This mark ends the exchange: the next info from the same player counts as an update, with no
  // further reply or join report while the slot stays human.
  setup->SetSlotType(player, kST_Human);
  g_lobbyHooks->OnPlayerJoined(session, player);
}

// 20, 21

void NetMsgTeamSettings::Write(Stream& stream) {
  LobbyTransferWord(stream, &team);
  LobbyTransferBytes(stream, settings);
}
void NetMsgTeamSettings::Read(Stream& stream) { Write(stream); }
void NetMsgTeamSettings::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || !LobbyTeamIn(*setup, team)) return;
  MemReader reader(settings.Data(), s32(settings.Count()));
  setup->ReadTeam(team, reader);
}

void NetMsgSetSlot::Write(Stream& stream) {
  LobbyTransferWord(stream, &player);
  LobbyTransferWord(stream, &slotType);
}
void NetMsgSetSlot::Read(Stream& stream) { Write(stream); }
void NetMsgSetSlot::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup != nullptr && LobbyPlayerIn(*setup, player)) setup->SetSlotType(player, slotType);
}

// 23, 24, 25: teams

void NetMsgRequestTeam::Write(Stream& stream) {
  LobbyTransferWord(stream, &player);
  LobbyTransferWord(stream, &team);
}
void NetMsgRequestTeam::Read(Stream& stream) { Write(stream); }

void NetMsgRequestTeam::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || session->state > kLobbyLastTeamState) return;
  if (!LobbyPlayerIn(*setup, player) || !LobbyTeamIn(*setup, team)) return;
  if (setup->IsSingleTeam() || LobbyHostTypeOf(session) == kHT_Party) return;
  // Recorded on whichever machine runs this, host or not; from here on only the host decides.
  setup->SetRequestedTeam(player, team);
  if (!session->IsHost()) return;
  const s32 current = setup->GetTeam(player);
  if (current == team) return;
  const s32 partner = setup->FindPlayer(current, team);
  // A swap is tried before the room test because it leaves both team sizes unchanged and so works
  // even when the teams are full.
  if (partner >= 0) {
    NetMsgSwapTeams swap(player, current, partner, team);
    session->SendToAll(swap);
    return;
  }
  // With no partner and no room nothing is sent, but the requested team stays in the record.
  if (setup->GetNumPlayersOnTeam(team) < setup->GetPlayersPerTeam()) {
    NetMsgAssignTeam assign(player, team);
    session->SendToAll(assign);
  }
}

void NetMsgAssignTeam::Write(Stream& stream) {
  LobbyTransferWord(stream, &player);
  LobbyTransferWord(stream, &team);
}
void NetMsgAssignTeam::Read(Stream& stream) { Write(stream); }

void NetMsgAssignTeam::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || !LobbyFromHost(*this) || session->state > kLobbyLastTeamState) return;
  if (!LobbyPlayerIn(*setup, player) || !LobbyTeamIn(*setup, team)) return;
  setup->SetRequestedTeam(player, team);
  // Capacity is tested on this machine's own record. A player already on the team skips the test,
  // being counted in it. For a player on team 0 sent to a full team 1, the choice becomes 1 - 1 =
  // 0; the flip relies on teams 0 and 1.
  s32 chosen = team;
  // A full team sends the player to the other one.
  if (chosen != setup->GetTeam(player) && setup->GetNumPlayersOnTeam(chosen) >= setup->GetPlayersPerTeam())
    chosen = 1 - chosen;
  setup->SetTeam(player, chosen);
  // Only the machine whose own player was assigned sends settings, and it uses the team finally
  // chosen, not the one in the message.
  if (player == session->GetLocalSlot() && LobbyHostTypeOf(session) == kHT_PartyMatch)
    g_lobbyHooks->SendTeamSettings(session, chosen);
}

void NetMsgSwapTeams::Write(Stream& stream) {
  LobbyTransferWord(stream, &playerA);
  LobbyTransferWord(stream, &teamB);
  LobbyTransferWord(stream, &playerB);
  LobbyTransferWord(stream, &teamA);
}
void NetMsgSwapTeams::Read(Stream& stream) { Write(stream); }

void NetMsgSwapTeams::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || !LobbyFromHost(*this) || session->state > kLobbyLastTeamState) return;
  // All four indices are checked before the first change, so a swap is applied whole or not at
  // all.
  if (!LobbyPlayerIn(*setup, playerA) || !LobbyPlayerIn(*setup, playerB)) return;
  if (!LobbyTeamIn(*setup, teamA) || !LobbyTeamIn(*setup, teamB)) return;
  // teamA is playerA's new team and teamB is playerB's. Wire values 1, 0, 4, 1 move player 1 to
  // team 1 and player 4 to team 0. Setting the requested team as well leaves no old wish behind.
  setup->SetRequestedTeam(playerA, teamA);
  setup->SetTeam(playerA, teamA);
  setup->SetRequestedTeam(playerB, teamB);
  setup->SetTeam(playerB, teamB);
}

// 26

void NetMsgSetMute::Write(Stream& stream) {
  LobbyTransferWord(stream, &player);
  LobbyTransferByte(stream, muted);
}
void NetMsgSetMute::Read(Stream& stream) { Write(stream); }
// Takes effect only on the machine of the player named in the message, and notes the sender as the
// one muting. If player 2 mutes player 5, machine 5 stores the flag under index 2.
void NetMsgSetMute::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || player != session->GetLocalSlot()) return;
  if (!LobbyPlayerIn(*setup, player) || !LobbyPlayerIn(*setup, senderIndex)) return;
  setup->SetMutedBy(senderIndex, muted);
}

// 27 to 33: the session manager's lobby

void NetMsgFindSessions::Write(Stream& stream) { LobbyTransferWord(stream, &hostType); }
void NetMsgFindSessions::Read(Stream& stream) { Write(stream); }
void NetMsgFindSessions::Execute() {
  if (g_lobbyHooks != nullptr) g_lobbyHooks->FindSessions(hostType);
}

// A member's message does not stop the search by itself. The host, in lobby state 3, sends it on
// to all, and that copy comes from the host, so receivers in state 3 or above take the first
// branch.
void NetMsgStopFind::Execute() {
  if (g_lobbyHooks == nullptr || session == nullptr || senderIndex < 0) return;
  const s32 lobbyState = g_lobbyHooks->GetLobbyState();
  if (lobbyState < 3) return;
  if (LobbyFromHost(*this)) {
    g_lobbyHooks->StopFinding();
  } else if (session->IsHost() && lobbyState == 3) {
    NetMsgStopFind again;
    session->SendToAll(again);
  }
}

void NetMsgNewSession::Write(Stream& stream) { LobbyTransferSessionId(stream, sessionId); }
void NetMsgNewSession::Read(Stream& stream) { Write(stream); }
void NetMsgNewSession::Execute() {
  if (g_lobbyHooks != nullptr && LobbyFromOtherMachine(*this)) g_lobbyHooks->JoinNewSession(sessionId);
}

void NetMsgMatchExpired::Execute() {
  if (session == nullptr) return;
  // The session fails even without hooks; only the report to its owner needs them.
  session->Fail(kLobbyMatchExpired);
  if (g_lobbyHooks != nullptr) g_lobbyHooks->ReportSessionLost(session, kLobbyMatchExpired);
}

void NetMsgJoinFailed::Write(Stream& stream) { LobbyTransferSessionId(stream, sessionId); }
void NetMsgJoinFailed::Read(Stream& stream) { Write(stream); }
void NetMsgJoinFailed::Execute() {
  if (g_lobbyHooks == nullptr || !LobbyFromOtherMachine(*this)) return;
  if (LobbyHostTypeOf(session) == kHT_Party) g_lobbyHooks->OnJoinFailed(sessionId);
}

void NetMsgExitMatch::Execute() {
  if (g_lobbyHooks != nullptr && g_lobbyHooks->HasLocalPlayer()) g_lobbyHooks->ExitMatch();
}

NetMsgMutateType::NetMsgMutateType(s32 hostType, u8 option, SetupRecord& record)
    : NetMessage(kTypeId, 1), hostType(hostType), option(option) {
  LobbyWriteRecord(record, setup);
}
void NetMsgMutateType::Write(Stream& stream) {
  LobbyTransferWord(stream, &hostType);
  LobbyTransferByte(stream, option);
  LobbyTransferBytes(stream, setup);
}
void NetMsgMutateType::Read(Stream& stream) { Write(stream); }
void NetMsgMutateType::Execute() {
  SetupRecord* carried = LobbyReadRecord(setup);
  if (carried == nullptr) return;
  // No hooks test is needed, as the record could not have been created without them. It is deleted
  // right after the call, so the hook must not keep the pointer.
  g_lobbyHooks->ChangeSessionType(hostType, option, carried);
  delete carried;
}

// 34 to 36: readiness and the launch

void NetMsgReady::Write(Stream& stream) { LobbyTransferByte(stream, ready); }
void NetMsgReady::Read(Stream& stream) { Write(stream); }
void NetMsgReady::Execute() {
  SetupRecord* setup = LobbySetupOf(*this);
  if (setup == nullptr || !LobbyPlayerIn(*setup, senderIndex)) return;
  // Stored first, so that the test for all humans being ready below counts this sender. A party
  // goes to state 2 and other types to 4, whatever the value; only a party match waits for
  // everyone.
  setup->SetReady(senderIndex, ready);
  const s32 hostType = LobbyHostTypeOf(session);
  if (hostType == kHT_Party) {
    g_lobbyHooks->SetLobbyState(2);
  } else if (hostType != kHT_PartyMatch) {
    g_lobbyHooks->SetLobbyState(4);
  } else if (setup->AllHumansReady()) {
    g_lobbyHooks->SetLobbyState(4);
    g_lobbyHooks->OnAllReady();
  }
}

void NetMsgPreLaunch::Write(Stream& stream) { LobbyTransferWord(stream, &launchFlags); }
void NetMsgPreLaunch::Read(Stream& stream) { Write(stream); }
void NetMsgPreLaunch::Execute() {
  // A message from a session other than the current one is ignored, so it cannot change the
  // current game's launch settings.
  if (g_lobbyHooks == nullptr || session == nullptr || session != g_lobbyHooks->GetCurrentNetSession()) return;
  if (LobbyHostTypeOf(session) != kHT_PartyMatch) return;
  LobbyApplyLaunchFlags(launchFlags);
  g_lobbyHooks->PreLaunch();
}

void NetMsgLaunch::Write(Stream& stream) {
  LobbyTransferWord(stream, &delay);
  LobbyTransferWord(stream, &launchFlags);
}
void NetMsgLaunch::Read(Stream& stream) { Write(stream); }
void NetMsgLaunch::Execute() {
  if (g_lobbyHooks == nullptr || session == nullptr || session != g_lobbyHooks->GetCurrentNetSession()) return;
  // Party matches get this step from NetMsgPreLaunch, which ignores the other host types; those
  // run it here instead.
  if (LobbyHostTypeOf(session) != kHT_PartyMatch) g_lobbyHooks->PreLaunch();
  // The settings are passed on before the input gateway starts.
  LobbyApplyLaunchFlags(launchFlags);
  g_lobbyHooks->StartGame();
}
