/*
 * Holds the records that describe one game and moves them between memory and a stream. A SetupData
 * makes its game, player and team records on demand in AllocateSlots, through virtual Create
 * functions, so a derived class chooses their types. The stream form has no field names or tags:
 * Write and Read of each record must move the same fields in the same order, and each ends with a
 * hook where a derived record adds its own. On reading, shared helpers bound the stored counts and
 * set the stream's error flag, which the loops in SetupData::Read test before going on. Calls that
 * take a slot number look it up with GetPlayer or GetTeamRecord, which give null for a bad index.
 */
#include "game/session/setup_data.h"

#include <new>

#include "app/input/game_options.h"
#include "core/memory/memory.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "net/messages/net_message.h"
#include "net/session/leaderboard_view.h"
#include "object/reflection/object_text.h"
#include "object/stream/byte_stream.h"

namespace {

void TransferSetupByte(Stream& stream, u8& value) { stream.Transfer(&value, 1); }
// The address is untyped so that u32 and s32 fields can share this helper; whatever it points to
// must be four bytes wide.
void TransferSetupWord(Stream& stream, void* value) { stream.Transfer(value, 4); }

// Peers and recordings supply every count, so each is bounded before
// anything is taken: a count over its cap (or over what the stream still
// holds) fails the stream and leaves the value empty.
constexpr u32 kSetupMaxNameChars = 64;
constexpr u32 kSetupMaxOptionsBytes = 64 * 1024;
constexpr u32 kSetupMaxOwnedMaps = 4096;

// Reads the u32 count ahead without consuming it; false (stream failed)
// when it exceeds `cap` units of `unitBytes` or the bytes left.
bool SetupCountFits(Stream& stream, u32 count, u32 cap, u32 unitBytes) {
  // A negative value means the stream can't tell how much is left; then the cap alone decides.
  const s64 remaining = stream.Remaining();
  // The product is taken in 64 bits so that it can't wrap. With a cap of 4096 and 4-byte units, a
  // count of 10 needs 40 bytes: it passes with 40 left and fails with 36.
  if (count <= cap && (remaining < 0 || u64(count) * unitBytes <= u64(remaining))) return true;
  stream.SetError();
  return false;
}

// The cap applies to reading only. Writing hands the text to SerializeString, while reading takes
// the u32 count and then that many bytes, so the two branches have to agree on that layout.
void TransferSetupText(Stream& stream, String& text, u32 cap) {
  if (stream.IsWriting()) {
    if (!stream.SerializeString(text)) stream.SetError();
    return;
  }
  // Emptied before anything is read, so each early return below leaves an empty text and not the
  // previous one.
  text = String();
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4) {
    stream.SetError();
    return;
  }
  // A count of zero is a valid empty text and returns without an error; a count that is too large
  // has already set the error inside the check.
  if (count == 0 || !SetupCountFits(stream, count, cap, 1)) return;
  Array<u8> bytes(kMEMTAG_String);
  bytes.SetCount(count);
  // The count is compared again because SetCount may not have reached the size asked for; reading
  // into a shorter array would run past its end.
  if (bytes.Count() != count || stream.Transfer(bytes.Data(), s32(count)) != s32(count)) {
    stream.SetError();
    return;
  }
  // The stored terminator is not trusted: the text ends at the first zero.
  u32 length = 0;
  while (length < count && bytes[length] != 0) ++length;
  // Four stored bytes 'a', 'b', 0, 'c' give a length of 2 and the text "ab". All four are still
  // consumed, so the next field starts at the right place.
  if (length > 0) text.SetText(reinterpret_cast<const char*>(bytes.Data()), s32(length));
}

// Same scheme as the narrow text, but the count is in 16-bit units, so the byte size is twice the
// count.
void TransferSetupWide(Stream& stream, WString& text) {
  if (stream.IsWriting()) {
    if (!stream.SerializeWideString(text)) stream.SetError();
    return;
  }
  text = WString();
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4) {
    stream.SetError();
    return;
  }
  // The extra unit is for the terminator: up to 65 units, or 130 bytes, are accepted. This bound
  // must stay equal to the size of the buffer below, which the stream fills directly.
  if (count == 0 || !SetupCountFits(stream, count, kSetupMaxNameChars + 1, 2)) return;
  char16_t units[kSetupMaxNameChars + 1] = {};
  if (stream.Transfer(units, s32(count * 2)) != s32(count * 2)) {
    stream.SetError();
    return;
  }
  u32 length = 0;
  while (length < count && units[length] != 0) ++length;
  // Puts the terminator inside the buffer in every case. If all 65 units are nonzero, length is 65
  // and the zero goes to index 64, so the last unit is lost and 64 remain.
  units[length < kSetupMaxNameChars ? length : kSetupMaxNameChars] = 0;
  text.SetText(units);
}

void TransferSetupMaps(Stream& stream, Array<u32>& maps) {
  if (stream.IsWriting()) {
    if (!SerializeUIntArray(stream, maps)) stream.SetError();
    return;
  }
  // The old list goes first, so a stored count of zero or a failure leaves an empty list.
  maps.SetCount(0);
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4) {
    stream.SetError();
    return;
  }
  if (count == 0 || !SetupCountFits(stream, count, kSetupMaxOwnedMaps, 4)) return;
  maps.SetCount(count);
  // The cap keeps count * 4 at 16384 or less, so neither the product nor the cast to s32 can
  // overflow.
  if (maps.Count() != count || stream.Transfer(maps.Data(), s32(count * 4)) != s32(count * 4)) {
    // A partly filled list is dropped whole, so callers never see entries that were not read.
    maps.SetCount(0);
    stream.SetError();
  }
}

// Built by placement new in a block from MemNew, so the result has to be released with
// DeleteSetupOptions and not with a plain delete. Null when the block can't be had.
GameOptions* NewSetupOptions() {
  void* memory = MemNew(sizeof(GameOptions), kMEMTAG_TitleMisc);
  return memory != nullptr ? ::new (memory) GameOptions() : nullptr;
}

// Undoes NewSetupOptions: the destructor is run by hand, then the block is given back. The pointer
// is taken by reference and set to null, so a second call does nothing.
void DeleteSetupOptions(GameOptions*& options) {
  if (options == nullptr) return;
  options->~GameOptions();
  MemDelete(options);
  options = nullptr;
}

// The row list has no copy: its wire form is the copy.
LeaderboardRowList* CopySetupRowList(LeaderboardRowList* source) {
  if (source == nullptr) return nullptr;
  Array<u8> bytes;
  ArrayWriter writer(bytes);
  // The source is written to a byte array and a new list is read back from it, so the copy carries
  // exactly what the list's Write and Read carry. The caller owns the result.
  source->Write(writer);
  LeaderboardRowList* copy = new LeaderboardRowList;
  if (copy == nullptr) return nullptr;
  MemReader reader(bytes.Data(), s32(bytes.Count()));
  copy->Read(reader);
  return copy;
}

}  // namespace

// GameSetupData

void* GameSetupData::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
// The matching operator new is noexcept, so when it returns null the new expression skips the
// constructor and yields null. The null checks after the Create functions depend on this; the
// other record classes here follow the same pattern.
void GameSetupData::operator delete(void* block) noexcept { MemDelete(block); }

// Copies only these three fields and does not run OnCopy, unlike CopyFrom.
void GameSetupData::CopyMapAndMission(const GameSetupData* other) {
  if (other == nullptr || other == this) return;
  map = other->map;
  mission = other->mission;
  mapFlag = other->mapFlag;
}

void GameSetupData::CopyFrom(const GameSetupData* other) {
  if (other == nullptr || other == this) return;
  numPlayerSlots = other->numPlayerSlots;
  numTeams = other->numTeams;
  expectedHumans = other->expectedHumans;
  randomStartValue = other->randomStartValue;
  singleTeam = other->singleTeam;
  difficulty = other->difficulty;
  loadSaveName = other->loadSaveName;
  map = other->map;
  mission = other->mission;
  mapFlag = other->mapFlag;
  // The hook runs last, so a derived record sees the base fields already copied.
  OnCopy(*other);
}

// ExtendedProfileData

void* ExtendedProfileData::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void ExtendedProfileData::operator delete(void* block) noexcept { MemDelete(block); }

// PlayerSetupData

void* PlayerSetupData::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void PlayerSetupData::operator delete(void* block) noexcept { MemDelete(block); }

PlayerSetupData::~PlayerSetupData() {
  delete networkRecord;
  // The options need the helper because they were built by placement new; the other two parts come
  // from new expressions.
  DeleteSetupOptions(options);
  delete extendedData;
}

// A derived player overrides this to supply its own type. CopyFrom, Read and
// SetupData::ReadPlayerData all create the data here, so the type stays the same on each path. The
// caller owns the result.
ExtendedProfileData* PlayerSetupData::CreateExtendedData() { return new ExtendedProfileData; }

void PlayerSetupData::Reset() {
  slotType = 0;
  name = WString();
  infoWord = 0;
  delete networkRecord;
  // Set to null after the delete because Read reuses a record that is not null and the destructor
  // deletes it again.
  networkRecord = nullptr;
  DeleteSetupOptions(options);
  delete extendedData;
  extendedData = nullptr;
  // No team is -1, since 0 is a valid team index.
  requestedTeam = -1;
  team = -1;
  reservationId = 0;
  ready = 0;
  mutedBy = 0;
  spareFlag = 0;
  OnReset();
}

void PlayerSetupData::CopyFrom(const PlayerSetupData* other) {
  if (other == nullptr || other == this) return;
  playerId = other->playerId;
  slotType = other->slotType;
  name = other->name;
  infoWord = other->infoWord;
  reservationId = other->reservationId;
  requestedTeam = other->requestedTeam;
  team = other->team;
  ready = other->ready;
  mutedBy = other->mutedBy;
  spareFlag = other->spareFlag;
  delete networkRecord;
  // A deep copy, because each player deletes its own record; sharing the pointer would free it
  // twice.
  networkRecord = CopySetupRowList(other->networkRecord);
  DeleteSetupOptions(options);
  delete extendedData;
  // Cleared before the new object is made, so the field is null if the source has none or the
  // allocation fails.
  extendedData = nullptr;
  if (other->extendedData != nullptr) {
    extendedData = CreateExtendedData();
    // OnCopy is called on a new object that has not been through OnReset, so a derived OnCopy must
    // fill whatever its constructor leaves unset.
    if (extendedData != nullptr) extendedData->OnCopy(*other->extendedData);
  }
  ownedMaps = other->ownedMaps;
  OnCopy(*other);
}

// Owned parts change hands by swapping pointers, so nothing is allocated and each part still has
// one owner.
void PlayerSetupData::Swap(PlayerSetupData* other) {
  if (other == nullptr || other == this) return;
  std::swap(playerId, other->playerId);
  std::swap(slotType, other->slotType);
  std::swap(name, other->name);
  std::swap(infoWord, other->infoWord);
  std::swap(reservationId, other->reservationId);
  std::swap(requestedTeam, other->requestedTeam);
  std::swap(team, other->team);
  std::swap(ready, other->ready);
  std::swap(mutedBy, other->mutedBy);
  std::swap(spareFlag, other->spareFlag);
  std::swap(networkRecord, other->networkRecord);
  std::swap(extendedData, other->extendedData);
  std::swap(ownedMaps, other->ownedMaps);
  // Options stay with neither side: both are freed, not exchanged.
  DeleteSetupOptions(options);
  DeleteSetupOptions(other->options);
  OnSwap(*other);
}

void PlayerSetupData::ClearOptions() { DeleteSetupOptions(options); }

void PlayerSetupData::Write(Stream& stream) {
  TransferSetupWord(stream, &playerId);
  TransferSetupWord(stream, &slotType);
  TransferSetupWide(stream, name);
  // The 64-bit id travels as two words, low half first. An id of 0x0000000500000007 is stored as 7
  // and then 5.
  u32 low = u32(reservationId);
  u32 high = u32(reservationId >> 32);
  TransferSetupWord(stream, &low);
  TransferSetupWord(stream, &high);

  // Each optional part is preceded by a byte, 1 or 0, that tells Read whether the part follows.
  u8 present = networkRecord != nullptr ? 1 : 0;
  TransferSetupByte(stream, present);
  if (present != 0) networkRecord->Write(stream);

  present = options != nullptr ? 1 : 0;
  TransferSetupByte(stream, present);
  if (present != 0) {
    // Options are stored as reflected text and not as raw memory, with the text's length ahead of
    // it.
    TextOutputDataStream text;
    WriteRecordText(text, *options);
    String optionsText = text.CopyText();
    TransferSetupText(stream, optionsText, kSetupMaxOptionsBytes);
  }

  present = extendedData != nullptr ? 1 : 0;
  TransferSetupByte(stream, present);
  if (present != 0) extendedData->OnWrite(stream);

  // From here on the order is as fixed as above: requested team, team, ready, maps, info word,
  // then the derived fields. A change needs the same change in Read.
  TransferSetupWord(stream, &requestedTeam);
  TransferSetupWord(stream, &team);
  TransferSetupByte(stream, ready);
  TransferSetupMaps(stream, ownedMaps);
  TransferSetupWord(stream, &infoWord);
  OnWrite(stream);
}

void PlayerSetupData::Read(Stream& stream) {
  // Held in a local so that slotType keeps its old value until the end of the read.
  u32 readSlotType = 0;
  TransferSetupWord(stream, &playerId);
  TransferSetupWord(stream, &readSlotType);
  TransferSetupWide(stream, name);
  u32 low = 0;
  u32 high = 0;
  TransferSetupWord(stream, &low);
  TransferSetupWord(stream, &high);
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  reservationId = (u64(high) << 32) | low;

  u8 present = 0;
  TransferSetupByte(stream, present);
  // Only an exact 1 counts as present. The error test keeps a broken stream from causing an
  // allocation.
  if (present == 1 && !stream.HasError()) {
    // An existing record is reused, and a flag of 0 leaves it in place; SetupData::Read resets the
    // players first so that nothing old survives.
    if (networkRecord == nullptr) networkRecord = new LeaderboardRowList;
    if (networkRecord != nullptr && !networkRecord->Read(stream)) stream.SetError();
  }

  // Cleared again so that a failed transfer can't leave the previous part's 1 in place.
  present = 0;
  TransferSetupByte(stream, present);
  if (present == 1 && !stream.HasError()) {
    String optionsText;
    // The text is taken from the stream before the options are allocated, so the stream stays in
    // step even if that allocation fails.
    TransferSetupText(stream, optionsText, kSetupMaxOptionsBytes);
    if (options == nullptr) options = NewSetupOptions();
    // Empty text is not parsed: the options then stay as they were, or as newly constructed.
    if (options != nullptr && optionsText.Length() > 0) {
      TextInputDataStream text(optionsText.CStr());
      ReadRecordText(text, options);
    }
  }

  present = 0;
  TransferSetupByte(stream, present);
  if (present == 1 && !stream.HasError()) {
    if (extendedData == nullptr) {
      extendedData = CreateExtendedData();
      // New data is reset before OnRead, so fields the hook does not read still have their reset
      // values.
      if (extendedData != nullptr) extendedData->OnReset();
    }
    if (extendedData != nullptr) extendedData->OnRead(stream);
  }

  TransferSetupWord(stream, &requestedTeam);
  TransferSetupWord(stream, &team);
  TransferSetupByte(stream, ready);
  TransferSetupMaps(stream, ownedMaps);
  TransferSetupWord(stream, &infoWord);
  // The hook runs before slotType is stored, so a derived player still sees the slot's previous
  // type here.
  OnRead(stream);
  slotType = readSlotType;
}

// TeamSetupData

void* TeamSetupData::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void TeamSetupData::operator delete(void* block) noexcept { MemDelete(block); }

void TeamSetupData::Write(Stream& stream) {
  TransferSetupWord(stream, &teamValue);
  OnWrite(stream);
}

// Mirrors Write: the team value, then whatever the derived record adds.
void TeamSetupData::Read(Stream& stream) {
  TransferSetupWord(stream, &teamValue);
  OnRead(stream);
}

// SetupData

void* SetupData::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }
void SetupData::operator delete(void* block) noexcept { MemDelete(block); }

SetupData::~SetupData() {
  delete game;
  // Entries may be null after a failed allocation; delete accepts that.
  for (PlayerSetupData* player : players) delete player;
  for (TeamSetupData* team : teams) delete team;
}

// These three are virtual and so can't be called usefully from the SetupData constructor, where a
// derived override is not yet in effect. That is why the records are made later, in AllocateSlots.
GameSetupData* SetupData::CreateGameSetupData() { return new GameSetupData; }
PlayerSetupData* SetupData::CreatePlayerSetupData() { return new PlayerSetupData; }
TeamSetupData* SetupData::CreateTeamSetupData() { return new TeamSetupData; }

// May be called repeatedly: it fills only what is missing. An array that already has entries is
// left alone, so changing numPlayerSlots or numTeamSlots afterwards does not resize it.
void SetupData::AllocateSlots() {
  if (game == nullptr) game = CreateGameSetupData();
  if (players.Count() == 0 && numPlayerSlots > 0) {
    players.SetCount(numPlayerSlots);
    // Runs to the array's own count, not to the number requested, so it stays within what SetCount
    // really provided.
    for (u32 i = 0; i < players.Count(); ++i) players[i] = CreatePlayerSetupData();
  }
  if (teams.Count() == 0 && numTeamSlots > 0) {
    teams.SetCount(numTeamSlots);
    for (u32 i = 0; i < teams.Count(); ++i) teams[i] = CreateTeamSetupData();
  }
}

void SetupData::Reset() {
  AllocateSlots();
  if (game != nullptr) game->OnReset();
  for (PlayerSetupData* player : players)
    if (player != nullptr) player->Reset();
  for (TeamSetupData* team : teams)
    if (team != nullptr) team->OnReset();
}

void SetupData::CopyFrom(const SetupData* other) {
  if (other == nullptr || other == this) return;
  AllocateSlots();
  if (game != nullptr) game->CopyFrom(other->game);
  CopyPlayersAndTeams(other);
}

// A record that is not a SetupData casts to null, and the copy then does nothing. The inner call
// is virtual, so a derived CopyFrom still runs.
void SetupData::CopyFrom(const SetupRecord& other) { CopyFrom(dynamic_cast<const SetupData*>(&other)); }

void SetupData::CopyPlayersAndTeams(const SetupData* other) {
  if (other == nullptr || other == this) return;
  AllocateSlots();
  // This record's slot count decides. With two slots here and one in the source, GetPlayer(1)
  // gives null and slot 1 keeps its contents.
  for (u32 i = 0; i < players.Count(); ++i)
    if (players[i] != nullptr) players[i]->CopyFrom(other->GetPlayer(s32(i)));
  for (u32 i = 0; i < teams.Count(); ++i) {
    TeamSetupData* source = other->GetTeamRecord(s32(i));
    if (teams[i] == nullptr || source == nullptr || source == teams[i]) continue;
    // The team record has no CopyFrom of its own, so its single field is copied here before the
    // hook.
    teams[i]->teamValue = source->teamValue;
    teams[i]->OnCopy(*source);
  }
}

PlayerSetupData* SetupData::GetPlayer(s32 index) const {
  return index >= 0 && u32(index) < players.Count() ? players[u32(index)] : nullptr;
}

TeamSetupData* SetupData::GetTeamRecord(s32 index) const {
  return index >= 0 && u32(index) < teams.Count() ? teams[u32(index)] : nullptr;
}

// The game record's own fields, the same way in both directions.
static void TransferGameRecord(Stream& stream, GameSetupData& g) {
  // Serves both Write and Read, so the order of these calls is the stored format; inserting or
  // moving one changes it for recordings and messages alike.
  TransferSetupWord(stream, &g.randomStartValue);
  TransferSetupWord(stream, &g.numPlayerSlots);
  TransferSetupWord(stream, &g.numTeams);
  TransferSetupWord(stream, &g.expectedHumans);
  TransferSetupByte(stream, g.singleTeam);
  TransferSetupWord(stream, &g.difficulty);
  TransferSetupText(stream, g.loadSaveName, 0xFFFFFFFFu);
  TransferSetupWord(stream, &g.map);
  TransferSetupWord(stream, &g.mission);
  TransferSetupByte(stream, g.mapFlag);
}

void SetupData::Write(Stream& stream) {
  AllocateSlots();
  u32 playerCount = players.Count();
  u32 teamCount = teams.Count();
  // The counts come first because Read needs them to know how many player and team entries follow.
  TransferSetupWord(stream, &playerCount);
  TransferSetupWord(stream, &teamCount);
  // Stands in for a missing game record, so the same fields are written whether or not there is
  // one.
  GameSetupData empty;
  GameSetupData& g = game != nullptr ? *game : empty;
  TransferGameRecord(stream, g);
  g.OnWrite(stream);
  PlayerSetupData emptyPlayer;
  // A null slot is written as a default player, with id -1 and slot type 0, so the number of
  // entries matches the stored count.
  for (PlayerSetupData* player : players) (player != nullptr ? *player : emptyPlayer).Write(stream);
  TeamSetupData emptyTeam;
  for (TeamSetupData* team : teams) (team != nullptr ? *team : emptyTeam).Write(stream);
  OnWrite(stream);
}

void SetupData::Read(Stream& stream) {
  // Makes the slots and frees the players' optional parts, which a player's Read would otherwise
  // keep when the stream says they are absent.
  Reset();
  u32 storedPlayers = 0;
  u32 storedTeams = 0;
  TransferSetupWord(stream, &storedPlayers);
  TransferSetupWord(stream, &storedTeams);
  GameSetupData scratch;
  GameSetupData& g = game != nullptr ? *game : scratch;
  TransferGameRecord(stream, g);
  g.OnRead(stream);
  // A writer of the same class stores the same counts; entries beyond
  // this record's slots are read into scratch records so that what
  // follows stays in step, and the reading stops at the first error.
  for (u32 i = 0; i < storedPlayers && !stream.HasError(); ++i) {
    // With three stored players and one slot here, entry 0 goes to players[0] and entries 1 and 2
    // go to scratch records.
    PlayerSetupData* player = i < players.Count() ? players[i] : nullptr;
    if (player != nullptr) {
      player->Read(stream);
      continue;
    }
    // Made by the same virtual function as the real slots, so its OnRead consumes the same fields.
    PlayerSetupData* scratchPlayer = CreatePlayerSetupData();
    if (scratchPlayer == nullptr) {
      // Without a record to read into, the entry can't be skipped, as its length is not stored;
      // the read has to stop.
      stream.SetError();
      break;
    }
    scratchPlayer->Read(stream);
    delete scratchPlayer;
  }
  for (u32 i = 0; i < storedTeams && !stream.HasError(); ++i) {
    TeamSetupData* team = i < teams.Count() ? teams[i] : nullptr;
    if (team != nullptr) {
      team->Read(stream);
      continue;
    }
    TeamSetupData* scratchTeam = CreateTeamSetupData();
    if (scratchTeam == nullptr) {
      stream.SetError();
      break;
    }
    scratchTeam->Read(stream);
    delete scratchTeam;
  }
  // Runs even after an error, so a derived hook can't assume that the stream is still good.
  OnRead(stream);
}

u32 SetupData::CountSlots(s32 slotType) const {
  u32 count = 0;
  for (PlayerSetupData* player : players)
    if (player != nullptr && player->slotType == u32(slotType)) ++count;
  return count;
}

s32 SetupData::GetSlotType(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  // A missing slot reports 0, the same type a reset slot has.
  return p != nullptr ? s32(p->slotType) : 0;
}
s32 SetupData::GetTeam(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  // A missing slot looks like one without a team; GetIndexInTeam relies on this for an index out
  // of range.
  return p != nullptr ? p->team : -1;
}
s32 SetupData::GetRequestedTeam(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  return p != nullptr ? p->requestedTeam : -1;
}
u8 SetupData::GetReady(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  return p != nullptr ? p->ready : 0;
}
u8 SetupData::GetMutedBy(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  return p != nullptr ? p->mutedBy : 0;
}
u32 SetupData::GetPlayerFlags(s32 player) const {
  PlayerSetupData* p = GetPlayer(player);
  return p != nullptr ? p->infoWord : 0;
}

// Null entries count as team -1, so asking for -1 includes them along with players who have no
// team.
u32 SetupData::GetNumPlayersOnTeam(s32 team) const {
  u32 count = 0;
  for (PlayerSetupData* player : players)
    if ((player != nullptr ? player->team : -1) == team) ++count;
  return count;
}

u32 SetupData::GetPlayersPerTeam() const {
  // Guards the division below, which rounds down: 7 slots over 2 teams give 3.
  if (game == nullptr || game->numTeams == 0) return 0;
  return game->numPlayerSlots / game->numTeams;
}

// Both values must match, and -1 is a usable argument: FindPlayer(1, -1) finds the first slot that
// requests team 1 and has no team yet.
s32 SetupData::FindPlayer(s32 requestedTeam, s32 team) const {
  for (u32 i = 0; i < players.Count(); ++i)
    if (players[i] != nullptr && players[i]->requestedTeam == requestedTeam && players[i]->team == team) return s32(i);
  return -1;
}

s32 SetupData::FindRequestingPlayer(s32 team) const {
  for (u32 i = 0; i < players.Count(); ++i)
    if (players[i] != nullptr && players[i]->requestedTeam == team && players[i]->team != team) return s32(i);
  return -1;
}

// For teams 0, 1, 0, 1 and player 3, only slot 1 precedes it in team 1, so the result is 1. A
// negative player gives 0, as the loop never runs.
u32 SetupData::GetIndexInTeam(s32 player) const {
  const s32 team = GetTeam(player);
  u32 index = 0;
  for (s32 i = 0; i < player && u32(i) < players.Count(); ++i)
    if (GetTeam(i) == team) ++index;
  return index;
}

// Type 4 blocks at once, whatever its ready flag says, and type 5 blocks until its flag is set.
// Other types are ignored, so with no slot of type 4 or 5 the answer is true.
bool SetupData::AllHumansReady() const {
  for (PlayerSetupData* player : players) {
    if (player == nullptr) continue;
    if (player->slotType == 4) return false;
    if (player->slotType == 5 && player->ready == 0) return false;
  }
  return true;
}

void SetupData::SetSlotType(s32 player, s32 slotType) {
  if (PlayerSetupData* p = GetPlayer(player)) p->slotType = u32(slotType);
}
void SetupData::SetRequestedTeam(s32 player, s32 team) {
  PlayerSetupData* p = GetPlayer(player);
  // Unlike SetTeam, a negative team is refused here, so a request can be replaced but not
  // withdrawn through this setter.
  if (p != nullptr && team >= 0 && u32(team) < teams.Count()) p->requestedTeam = team;
}
void SetupData::SetTeam(s32 player, s32 team) {
  PlayerSetupData* p = GetPlayer(player);
  // Any negative value is accepted and means no team; a value at or past the team count is
  // ignored.
  if (p != nullptr && (team < 0 || u32(team) < teams.Count())) p->team = team;
}
void SetupData::SetReady(s32 player, u8 ready) {
  if (PlayerSetupData* p = GetPlayer(player)) p->ready = ready;
}
void SetupData::SetMutedBy(s32 player, u8 muted) {
  if (PlayerSetupData* p = GetPlayer(player)) p->mutedBy = muted;
}
void SetupData::SetPlayerName(s32 player, const WString& name) {
  PlayerSetupData* p = GetPlayer(player);
  if (p == nullptr) return;
  if (name.Length() > 0) {
    p->name = name;
    return;
  }
  // An empty name is replaced by the slot's number counted from 1, so slot 0 becomes "1". The old
  // name is cleared first because AppendAscii adds to what is there.
  p->name = WString();
  p->name.AppendAscii(String::Format("%d", player + 1).CStr());
}
void SetupData::SetPlayerFlags(s32 player, u32 flags) {
  if (PlayerSetupData* p = GetPlayer(player)) p->infoWord = flags;
}
void SetupData::SetOwnedMaps(s32 player, const Array<u32>& maps) {
  if (PlayerSetupData* p = GetPlayer(player)) p->SetOwnedMaps(maps);
}
void SetupData::ClearOptions(s32 player) {
  if (PlayerSetupData* p = GetPlayer(player)) p->ClearOptions();
}
void SetupData::ReadPlayerData(s32 player, Stream& stream) {
  PlayerSetupData* p = GetPlayer(player);
  // With no such slot the stream is left unread, so a caller can't count on the data having been
  // consumed.
  if (p == nullptr) return;
  // The data is read into a temporary and then handed over through OnCopy, so the player's own
  // object changes only by way of that hook.
  ExtendedProfileData* data = p->CreateExtendedData();
  if (data == nullptr) return;
  data->OnReset();
  data->OnRead(stream);
  if (p->extendedData == nullptr) p->extendedData = p->CreateExtendedData();
  if (p->extendedData != nullptr) p->extendedData->OnCopy(*data);
  delete data;
}
void SetupData::ReadTeam(s32 team, Stream& stream) {
  TeamSetupData* record = GetTeamRecord(team);
  if (record == nullptr) return;
  TeamSetupData* read = CreateTeamSetupData();
  if (read == nullptr) return;
  // Read into a temporary of the same derived type; the live record then takes the team value and
  // the hook's fields, as in CopyPlayersAndTeams.
  read->Read(stream);
  record->teamValue = read->teamValue;
  record->OnCopy(*read);
  delete read;
}
void SetupData::SetMap(u32 map, u8 mapFlag) {
  // The setters for game fields create the record when needed, so they work before Reset has ever
  // been called.
  AllocateSlots();
  if (game == nullptr) return;
  game->map = map;
  game->mapFlag = mapFlag;
}
void SetupData::SetMission(u32 mission) {
  AllocateSlots();
  if (game != nullptr) game->mission = mission;
}
void SetupData::SetDifficulty(u32 difficulty) {
  AllocateSlots();
  if (game != nullptr) game->difficulty = difficulty;
}
void SetupData::SetRandomStartValue(u32 value) {
  AllocateSlots();
  if (game != nullptr) game->randomStartValue = value;
}

// WispSetupData

void WispSetupData::CopyFrom(const SetupData* other) {
  if (other == nullptr || other == this) return;
  SetupData::CopyFrom(other);
  // The flag is taken only from another WispSetupData; copying from any other SetupData leaves it
  // as it is.
  if (const WispSetupData* wisp = dynamic_cast<const WispSetupData*>(other)) isDlcCampaign = wisp->isDlcCampaign;
}

// Used for the real slots and for the scratch players in Read.
PlayerSetupData* WispSetupData::CreatePlayerSetupData() { return new WispPlayerData; }
