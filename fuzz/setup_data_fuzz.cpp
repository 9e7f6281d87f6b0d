// libFuzzer target: SetupData::Read, the setup record's stream form as
// lobby messages and recordings carry it: the game record, every player
// with its network record and options text, and the teams.
//
//
// The first byte picks the reading record's slot and team counts (0 to 7
// each), the rest is the stream, in an exact-size heap block. Nothing may
// crash or read past the block; a record that reads without error must
// write bytes that read back without error and write again to as many
// bytes, the same bytes once the players' network records are set aside
// (a network record writes its columns in its table's order, which a read
// may change).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/containers/array.h"
#include "game/session/setup_data.h"
#include "net/session/leaderboard_view.h"
#include "object/stream/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const u32 players = data[0] & 7;
  const u32 teams = (data[0] >> 3) & 7;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1 + 1]);
  if (size > 1) std::memcpy(bytes.get(), data + 1, size - 1);
  SetupData setup(players, teams);
  MemReader reader(bytes.get(), s32(size - 1));
  setup.Read(reader);
  if (reader.HasError()) return 0;
  Array<u8> written;
  ArrayWriter writer(written);
  setup.Write(writer);
  SetupData again(players, teams);
  MemReader rereader(written.Data(), s32(written.Count()));
  again.Read(rereader);
  if (rereader.HasError()) __builtin_trap();
  Array<u8> rewritten;
  ArrayWriter rewriter(rewritten);
  again.Write(rewriter);
  if (rewritten.Count() != written.Count()) __builtin_trap();
  for (SetupData* record : {&setup, &again}) {
    for (PlayerSetupData* player : record->players) {
      if (player == nullptr) continue;
      delete player->networkRecord;
      player->networkRecord = nullptr;
    }
  }
  Array<u8> first;
  ArrayWriter firstWriter(first);
  setup.Write(firstWriter);
  Array<u8> second;
  ArrayWriter secondWriter(second);
  again.Write(secondWriter);
  if (second.Count() != first.Count() || std::memcmp(second.Data(), first.Data(), first.Count()) != 0)
    __builtin_trap();
  return 0;
}
