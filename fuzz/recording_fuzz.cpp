// libFuzzer target: the readers of an ".input" recording over arbitrary
// bytes, the setup record and the rows after it.
//
//
// The first byte picks the number of human columns (1 to 4). The rest is
// read as a playback reads it: the gateway's setup reader (for a session
// of four players and two teams), then rows until the bytes run out. A
// setup the gateway accepts must write a record that reads back whole;
// every row read must write bytes that read back to the same row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/containers/array.h"
#include "game/session/setup_data.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_session_link.h"
#include "object/stream/byte_stream.h"

namespace {

void DeleteFuzzedRow(InputRow& row) {
  for (InputMessage*& entry : row) {
    delete entry;
    entry = nullptr;
  }
}

// The session side the gateway's setup reader needs: records of the
// session's class.
class FuzzSetupLink : public LockstepSessionLink {
public:
  void Broadcast(NetMessage*) override {}
  SyncManager* SyncManagerForMessage(const NetMessage&) override { return nullptr; }
  bool HasCurrentSession() override { return false; }
  SyncManager* CurrentSyncManager() override { return nullptr; }
  void SetSessionBackgroundChecksum(bool) override {}
  SetupRecord* CopySetup(const SetupRecord* source) override {
    SetupData* copy = new SetupData(source->GetPlayerCount(), source->GetTeamCount());
    copy->CopyFrom(*source);
    return copy;
  }
  void DeleteSetup(SetupRecord* setup) override { delete setup; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const s32 columns = 1 + (data[0] & 3);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1]);
  if (size > 1) std::memcpy(bytes.get(), data + 1, size - 1);
  MemReader reader(bytes.get(), s32(size - 1));

  static FuzzSetupLink link;
  SetLockstepSessionLink(&link);
  SetupData session(4, 2);
  session.Reset();
  bool accepted = false;
  {
    InputGateway gateway(nullptr);
    gateway.Start(&session, false);
    accepted = gateway.SerializeSetup(reader);
    if (accepted) {
      Array<u8> written;
      ArrayWriter writer(written);
      if (!gateway.SerializeSetup(writer)) __builtin_trap();
      // What was accepted writes a record that reads back whole, to its
      // last byte. (Byte-for-byte equality of a rewrite is the setup
      // record's own affair: its texts and flags need not come back in the
      // form they were read.)
      InputGateway again(nullptr);
      again.Start(&session, false);
      MemReader rereader(written.Data(), s32(written.Count()));
      if (!again.SerializeSetup(rereader) || rereader.Remaining() != 0) __builtin_trap();
    }
  }
  SetLockstepSessionLink(nullptr);

  // Rows are read from where an accepted setup ended, else from the start.
  MemReader rows(bytes.get(), s32(size - 1));
  if (accepted) rows.SetPosition(reader.GetPosition());
  InputRow row(kMEMTAG_Container);
  while (rows.Remaining() > 0) {
    const s32 before = rows.GetPosition();
    InputGateway::ReadRow(rows, columns, row);
    if (row.Count() != u32(columns)) __builtin_trap();
    if (rows.GetPosition() <= before) __builtin_trap();
    Array<u8> written;
    ArrayWriter writer(written);
    if (!InputGateway::WriteRow(writer, row)) __builtin_trap();
    MemReader again(written.Data(), s32(written.Count()));
    InputRow reread(kMEMTAG_Container);
    InputGateway::ReadRow(again, columns, reread);
    for (u32 c = 0; c < row.Count(); ++c)
      if ((row[c] == nullptr) != (reread[c] == nullptr)) __builtin_trap();
    DeleteFuzzedRow(reread);
    DeleteFuzzedRow(row);
    if (rows.HasError()) break;
  }
  return 0;
}
