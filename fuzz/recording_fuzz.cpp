// libFuzzer target: the readers of an ".input" recording over arbitrary
// bytes, the setup record and the rows after it.
//
// Also builds: net
// fuzz-extra-source: fuzz/input_mapping_stand_in.cpp
// fuzz-extra-source: game/session/setup_data.cpp
// fuzz-extra-source: app/input/game_options.cpp
// fuzz-extra-source: app/input/input_constants.cpp
// fuzz-extra-source: app/script/script_host.cpp
//
// The first byte picks the number of human columns (1 to 4). The rest is
// read as a playback reads it: a setup record (of the size a session of
// four players and two teams makes), then rows until the bytes run out.
// A setup that reads whole must write and read back to the same bytes;
// every row read must write bytes that read back to the same row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_bytes.h"
#include "core/containers/array.h"
#include "game/session/setup_data.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "object/stream/byte_stream.h"

namespace {

void DeleteFuzzedRow(InputRow& row) {
  for (InputMessage*& entry : row) {
    delete entry;
    entry = nullptr;
  }
}

void CheckFuzzedSetup(SetupData& setup) {
  Array<u8> written;
  ArrayWriter writer(written);
  setup.Write(writer);
  if (writer.HasError()) __builtin_trap();
  SetupData again(4, 2);
  MemReader reader(written.Data(), s32(written.Count()));
  again.Read(reader);
  if (reader.HasError() || reader.Remaining() != 0) __builtin_trap();
  Array<u8> rewritten;
  ArrayWriter rewriter(rewritten);
  again.Write(rewriter);
  if (!SameFuzzBytes(written, rewritten)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const s32 columns = 1 + (data[0] & 3);
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size - 1]);
  if (size > 1) std::memcpy(bytes.get(), data + 1, size - 1);
  MemReader reader(bytes.get(), s32(size - 1));

  SetupData setup(4, 2);
  setup.Reset();
  setup.Read(reader);
  if (!reader.HasError()) CheckFuzzedSetup(setup);

  // Rows are read from where the setup ended, or from the start when it
  // did not read whole.
  MemReader rows(bytes.get(), s32(size - 1));
  if (!reader.HasError()) rows.SetPosition(reader.GetPosition());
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
