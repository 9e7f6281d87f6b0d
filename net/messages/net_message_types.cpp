/*
 * Pairs each message class's own type id with a function that makes an empty object of that class,
 * and stores the pairs in the registry, where NetMessageFactory::Find looks them up by the type
 * byte of a received frame. The enum names are registered in the same call. The list has to run
 * before the first frame is decoded, because an id without an entry yields no message.
 */
#include "net/lobby/lobby_messages.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/lockstep_messages.h"
#include "net/lockstep/sync_manager.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/session_messages.h"

namespace {

// Taking the address of MakeNetMessage<T> instantiates it, so T needs a default constructor as
// well as a kTypeId.
template <class T>
void RegisterNetMessageType() {
  // Ids must differ between classes: with a shared kTypeId the later call would replace the
  // earlier factory, and frames of the first class would be read as the second.
  NetMessageFactory::Register(T::kTypeId, &MakeNetMessage<T>);
}

}  // namespace

// Called at start-up rather than from static initialisers: the messages
// live in a static library, whose unreferenced initialisers the linker
// would leave out of the program.
void RegisterNetMessageTypes() {
  RegisterHostTypeEnum();
  RegisterSetupEnums();

  // The order of these calls has no effect while the ids are distinct. A new message class needs
  // its own line, or its frames are dropped on arrival.
  RegisterNetMessageType<NetMsgPartyIDRequest>();
  RegisterNetMessageType<NetMsgPartyIDResponse>();
  RegisterNetMessageType<NetMsgWelcome>();
  RegisterNetMessageType<NetMsgPeerInfo>();
  RegisterNetMessageType<NetMsgRelayRequest>();
  RegisterNetMessageType<NetMsgRelay>();
  RegisterNetMessageType<NetMsgRemoveRelayedPlayer>();
  RegisterNetMessageType<NetMsgIntroduction>();
  RegisterNetMessageType<NetMsgRegister>();
  RegisterNetMessageType<NetMsgPoliceReport>();
  RegisterNetMessageType<NetMsgArbitrationRequest>();
  RegisterNetMessageType<NetMsgArbitrationResponse>();
  RegisterNetMessageType<NetMsgMigrateHost>();
  RegisterNetMessageType<NetMsgJoinType>();
  RegisterNetMessageType<NetMsgVoice>();

  RegisterNetMessageType<NetMsgSetupData>();
  RegisterNetMessageType<NetMsgSetMap>();
  RegisterNetMessageType<NetMsgSetMission>();
  RegisterNetMessageType<NetMsgPlayerInfo>();
  RegisterNetMessageType<NetMsgTeamSettings>();
  RegisterNetMessageType<NetMsgSetSlot>();
  RegisterNetMessageType<NetMsgAIDifficulty>();
  RegisterNetMessageType<NetMsgRequestTeam>();
  RegisterNetMessageType<NetMsgAssignTeam>();
  RegisterNetMessageType<NetMsgSwapTeams>();
  RegisterNetMessageType<NetMsgSetMute>();
  RegisterNetMessageType<NetMsgFindSessions>();
  RegisterNetMessageType<NetMsgStopFind>();
  RegisterNetMessageType<NetMsgNewSession>();
  RegisterNetMessageType<NetMsgMatchExpired>();
  RegisterNetMessageType<NetMsgJoinFailed>();
  RegisterNetMessageType<NetMsgExitMatch>();
  RegisterNetMessageType<NetMsgMutateType>();
  RegisterNetMessageType<NetMsgReady>();
  RegisterNetMessageType<NetMsgPreLaunch>();
  RegisterNetMessageType<NetMsgLaunch>();
  RegisterNetMessageType<NetMsgInputDelay>();
  RegisterNetMessageType<NetMsgWisp>();

  RegisterNetMessageType<NetMsgChecksum>();
  RegisterNetMessageType<NetMsgDesync>();
  RegisterNetMessageType<NetMsgInput>();
  RegisterNetMessageType<NetMsgSyncRequest>();
  RegisterNetMessageType<NetMsgSyncResponse>();
}
