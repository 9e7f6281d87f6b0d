// Recording a match's input rows into ".input" files and playing them back,
// inside a real single-machine session whose game world steps on the
// gateway's rows. Recordings go to a temporary write root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <functional>
#include <string>
#include <vector>

#include "app/developer_console.h"
#include "core/random/random.h"
#include "game/session/game_session.h"
#include "game/session/session_lockstep_link.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"
#include "net/lockstep/lockstep_session_link.h"
#include "net/lockstep/sync_manager.h"
#include "net/messages/net_message.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/stream/byte_stream.h"
#include "resource/files/file_roots.h"
#include "tests/game/session/global_simulation_swap.h"
#include "tests/game/session/loopback_match.h"
#include "tests/support/log_capture.h"

namespace {

// Callback for nftw that deletes what it is given; remove handles files and empty folders alike. A
// failed delete returns non-zero, which ends the walk. Callers pass FTW_DEPTH so that a folder is
// reached after its contents.
int RecordingTestRemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Writes each word lowest byte first, whatever the machine's own order, so 5 becomes 05 00 00 00.
// The expected file headers are built from this.
std::string RecordingTestWords(std::initializer_list<u32> words) {
  std::string bytes;
  for (u32 word : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(char((word >> (8 * i)) & 0xFF));
  return bytes;
}

// The length is passed along because the bytes contain zeros, at which a plain C string would end.
std::string RecordingTestBytes(const Array<u8>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
}

// A heartbeat whose last payload byte marks it.
InputMessage_Heartbeat* RecordingTestHeartbeat(u8 marker) {
  // Marking the first and the last payload byte means a row read at a shifted position is unlikely
  // to pass as the right one.
  InputMessage_Heartbeat* heartbeat = new InputMessage_Heartbeat;
  heartbeat->packedState[0] = marker;
  heartbeat->packedState[10] = marker;
  return heartbeat;
}

// The setup a recording stores: `humans` human slots of a session
// manager's default size.
std::string RecordingTestSetupBytes(SessionManager& manager, s32 humans) {
  // The manager creates the setup because its slot and team counts decide how many bytes are
  // written; a playback on a session of other counts would not match. The caller owns the object
  // and deletes it below.
  SetupData* setup = manager.CreateSetupData();
  setup->Reset();
  for (s32 slot = 0; slot < humans; ++slot) setup->SetSlotType(slot, kST_Human);
  Array<u8> bytes(kMEMTAG_Network);
  ArrayWriter writer(bytes);
  setup->Write(writer);
  delete setup;
  return RecordingTestBytes(bytes);
}

// Rows of one heartbeat per column, marked tick * 10 + column.
std::string RecordingTestHeartbeatRows(s32 columns, s32 rows) {
  // Row 2, column 1 is marked 21. The marker is one byte, so it stays unique just for short runs
  // with fewer than ten columns.
  std::string bytes;
  for (s32 r = 0; r < rows; ++r) {
    InputRow row(kMEMTAG_Container);
    for (s32 c = 0; c < columns; ++c) row.PushBack(RecordingTestHeartbeat(u8(r * 10 + c)));
    Array<u8> written(kMEMTAG_Network);
    ArrayWriter writer(written);
    EXPECT_TRUE(InputGateway::WriteRow(writer, row));
    // WriteRow reads the messages without taking them over, and the row does not delete them
    // either, so they are freed here.
    for (InputMessage* entry : row) delete entry;
    bytes += RecordingTestBytes(written);
  }
  return bytes;
}

// Bytes the fuzzer found (its first byte chose the columns): a setup whose
// stored player and team counts are not the session's read without a
// stream error but left the rows misplaced.
const std::string& RecordingTestSetupOfAnotherSize() {
  // The length at the end is needed because the bytes hold zeros. The first byte is not part of
  // the setup, so the test cuts it off with substr(1) before putting a header in front.
  static const std::string bytes(
      "\x01\x05\x00\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\x1e\xe6\x1e\x1e\x1e\x1e\x1e\x02\x00\x00\x00\x00"
      "\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x3f\x00\x40\x01\x00\x00\x00\x00\x05\x00\x00\x00"
      "\x72\x00\x00\x00\x00\x02\x00\x00\x10\x00\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x3f\x00\x40"
      "\x01\x00\x00\x00\x00\x05\x00\x00\x00\x72\x00\x00\x00\x00\x02\x00\x40\x00\x10\xa9\x36\x00\x00\x00"
      "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfc\xff\x00\x02\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\xff\x48\x00\x0d\x00\x00\x00\xa3\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00"
      "\x00\x00\x00\x01\x1e\x1e\x1e\x1e\xfb\x1e\xf2\x1e\x1e\x1e\x1e\x1e\x76\x1e\x86\x01\x1e\x20\x1e\x1e"
      "\x1e\x1e\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x3f\x00\x40\x01\x00\x00\x00\x00"
      "\x05\x00\x00\x00\x72\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\xfc\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00"
      "\x00\x01\x05\x00\x00\x00\xff\x2b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x1e\x1e\x1e\x1e\xfb"
      "\x1e\x00\x00\xf2\x1e\x1e\x1e\x1e\x1e\x76\x01\x5f\x01\x00\x00\x00\x00\x00\x1e\x1e\x00\x1e\x00",
      431);
  return bytes;
}

// Bytes the fuzzer found: a player record whose map list claims far more
// entries than the file holds; the reader must not try to make room for
// them.
const std::string& RecordingTestSetupClaimingTooMuch() {
  // As with the other sample, the explicit length keeps the zeros and the test drops the leading
  // byte.
  static const std::string bytes(
      "\x00\x04\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\x05"
      "\x00\x00\x00\x05\x00\x00\x00\x72\x00\x6f\x00\x6f\x00\x74\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff"
      "\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff"
      "\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x02\x00\x00\x00\x00\x00\xbc\xbc\xbc\xbc"
      "\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc"
      "\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc\xbc"
      "\xbc\xbc\xbc\xbc\xbc\xbc\xbc\x00\x00\x04\x00\x00",
      228);
  return bytes;
}

class RecordingTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/kw_recordings_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    // The old write root is remembered before it is replaced, so TearDown can give it back to the
    // tests that follow.
    m_oldWriteRoot = GetFileRoot(kFileRoot_Write);
    ASSERT_TRUE(SetFileRoot(kFileRoot_Write, m_folder.c_str()));
    ::mkdir((m_folder + "/Rec").c_str(), 0755);
    RegisterNetMessageTypes();
    m_globalSimulation.Install(&simulation);
    simulation.Init();
    simulation.CreateWorlds();
    manager = new SessionManager;
    link = new SessionLockstepLink(*manager);
    SetLockstepSessionLink(link);
    // Built without a Lua state: these tests read the lines printed to the console and run nothing
    // on it.
    console = new DeveloperConsole();
  }
  // A fresh session manager and lockstep link, as a new run of the program
  // has, and with `freshWorlds` fresh simulation worlds too.
  void RestartSession(bool freshWorlds) {
    // The session and gateway members still hold the old match's pointers after this, so
    // StartMatch has to run before either is used again.
    delete manager;
    manager = new SessionManager;
    delete link;
    link = new SessionLockstepLink(*manager);
    SetLockstepSessionLink(link);
    if (!freshWorlds) return;
    // Fresh worlds count their steps from zero again. A playback compared by step number needs
    // that, or its loops up to step 61 would end at once.
    simulation.Shutdown();
    simulation.Init();
    simulation.CreateWorlds();
  }
  void TearDown() override {
    delete console;
    delete manager;
    SetLockstepSessionLink(nullptr);
    delete link;
    simulation.Shutdown();
    m_globalSimulation.Restore();
    NetMessageFactory::DestroyRegistry();
    // The write root is put back before the folder is removed, so it does not name a folder that
    // is gone.
    SetFileRoot(kFileRoot_Write, m_oldWriteRoot.c_str());
    ::nftw(m_folder.c_str(), RecordingTestRemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // Hosts the game with the record settings and begins the match.
  // `beforeBegin`, when given, runs once the gateway exists and before
  // the match begins (the game starting its level meanwhile).
  void StartMatch(s32 mode, const char* playback = "", s32 humans = 1,
                  const std::function<void()>& beforeBegin = nullptr) {
    // The settings have to be in place before the match is hosted, since the gateway takes up
    // recording or playback from them while the match is set up. An empty playback name asks for
    // the newest automatic recording.
    GameSetupParams& params = manager->GetSetupParams();
    params.recordMode = mode;
    params.recordFolder.SetText("Rec/");
    params.playbackFileName.SetText(playback);
    StartLoopbackMatch(*manager, humans, session);
    if (HasFatalFailure()) return;
    gateway = session->GetInputGateway();
    ASSERT_NE(gateway, nullptr);
    // The gateway exists but has not begun; the update on the next line begins it. A callback here
    // can therefore choose the seed and draw random numbers ahead of the first row.
    if (beforeBegin) beforeBegin();
    manager->Update(0.0f);
    ASSERT_FALSE(gateway->IsPendingStart());
  }
  // One frame of exactly one step's time.
  u32 StepFrame() { return simulation.Tick(1.0f / 30); }
  u32 GameSteps() { return simulation.GetWorld(WORLD_Game)->GetStepCount(); }

  void PutFile(const std::string& name, const std::string& bytes, time_t modified = 0) {
    const std::string path = m_folder + "/Rec/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // This leaves PutFile alone when the file cannot be made; the calling test goes on and fails
    // at its own checks.
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // Zero keeps the time the system gave the file. Any other value sets both the access and the
    // modification time, so tests can order files without waiting.
    if (modified != 0) {
      struct utimbuf times = {modified, modified};
      ::utime(path.c_str(), &times);
    }
  }
  // A missing file gives a text no recording holds, so a comparison fails with a readable message
  // instead of matching an empty file.
  std::string FileBytes(const std::string& name) {
    std::string bytes;
    FILE* file = std::fopen((m_folder + "/Rec/" + name).c_str(), "rb");
    if (file == nullptr) return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
  }
  // Copies the console's lines out, with room for the most it can hold, so that nothing printed is
  // cut from the list.
  std::vector<std::string> ConsoleLines() {
    std::vector<DeveloperConsole::Line> lines(DeveloperConsole::kMaxLines);
    const int n = console->CopyLines(lines.data(), int(lines.size()));
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(lines[size_t(i)].text);
    return out;
  }
  // Counts whole-line matches; a line that merely contains the text does not count.
  int ConsoleCount(const std::string& text) {
    int count = 0;
    for (const std::string& line : ConsoleLines()) count += line == text ? 1 : 0;
    return count;
  }
  // Five words, 20 bytes: magic, version, seed and two zeros.
  std::string Header(u32 seed = 0) { return RecordingTestWords({kRecordingMagic, kRecordingVersion, seed, 0, 0}); }

  LvSimulationManager simulation;
  SessionManager* manager = nullptr;
  SessionLockstepLink* link = nullptr;
  DeveloperConsole* console = nullptr;
  GameSession* session = nullptr;
  InputGateway* gateway = nullptr;
  std::string m_folder;

private:
  std::string m_oldWriteRoot;
  GlobalSimulationSwap m_globalSimulation;
};

}  // namespace

TEST_F(RecordingTest, ARecordingHoldsTheHeaderTheSetupAndEveryPoppedRow) {
  StartMatch(RM_Record);
  ASSERT_TRUE(gateway->IsRecording());
  // The seed chosen here also lands in the file's header, which is compared with 0xC0FFEE below.
  EXPECT_EQ(gateway->ChooseMatchSeed(0xC0FFEE), 0xC0FFEEu) << "a recorded match keeps the seed it is given";
  Array<u8> setup(kMEMTAG_Network);
  ArrayWriter setupWriter(setup);
  // Taken from the running gateway, so the expected setup bytes are the ones of this very match.
  ASSERT_TRUE(gateway->SerializeSetup(setupWriter));
  const int frames = 3;
  for (int i = 0; i < frames; ++i) StepFrame();
  ASSERT_EQ(GameSteps(), u32(frames));
  // Closing comes first because the file is read right after, and its last rows must have reached
  // the disk.
  session->CloseRecording();
  EXPECT_FALSE(gateway->IsRecording());

  // The folder starts out empty, so automatic naming begins with number 0.
  const std::string bytes = FileBytes("Auto_0.input");
  const std::string expectedStart = Header(0xC0FFEE) + RecordingTestBytes(setup);
  ASSERT_GE(bytes.size(), expectedStart.size());
  EXPECT_EQ(bytes.substr(0, expectedStart.size()), expectedStart);
  // Tick 0's checksum row (1 + type + frame + checksum), then one
  // heartbeat row of 13 bytes per step.
  const std::string rows = bytes.substr(expectedStart.size());
  // For three frames this is 10 + 39 = 49 bytes. The checksum row has 1 + 1 + 4 + 4 bytes, and a
  // heartbeat row has a presence byte, a type byte and 11 payload bytes.
  ASSERT_EQ(rows.size(), 10u + 13u * frames);
  // The first byte of an entry says that a command is present, the second is its type: 2 is a
  // checksum, 1 a heartbeat. The heartbeat rows begin at 10, 23 and 36.
  EXPECT_EQ(rows.substr(0, 2), std::string("\x01\x02", 2));
  for (int i = 0; i < frames; ++i) EXPECT_EQ(rows.substr(10 + 13 * size_t(i), 2), std::string("\x01\x01", 2));
}

TEST_F(RecordingTest, APlaybackFeedsTheRecordedRowsAndStopsTheWorldAtTheEnd) {
  // Recorded: a pad pressed differently on every tick.
  StartMatch(RM_Record);
  std::vector<std::string> recorded;
  // The rows are taken by hand and the world never steps, so the step count is still 0 when the
  // playback is checked. Markers start at 1, so no recorded pad looks like an empty one.
  for (u8 tick = 0; tick < 40; ++tick) {
    InputRow row(kMEMTAG_Container);
    ASSERT_TRUE(gateway->HasRow());
    gateway->SendLocalInput(RecordingTestHeartbeat(u8(tick + 1)));
    gateway->TakeRow(row);
    ASSERT_EQ(row.Count(), 1u);
    recorded.emplace_back(reinterpret_cast<const char*>(static_cast<InputMessage_Heartbeat*>(row[0])->packedState), 11);
    gateway->UpdateInputDelay();
  }
  session->CloseRecording();
  // The worlds can be kept because none of them has stepped.
  RestartSession(false);

  StartMatch(RM_Playback);
  ASSERT_TRUE(gateway->IsPlayingBack()) << "the newest automatic recording is found";
  EXPECT_EQ(ConsoleCount("Playing back '" + m_folder + "/Rec/Auto_0.input'"), 1);
  // The estimate counts the whole file, header and setup included.
  const size_t frames = FileBytes("Auto_0.input").size() / 13;
  char started[64];
  // At 30 rows a second, and with a file far below the 23,400 bytes of a full minute, the minutes
  // are a plain 0 and only the seconds are worked out.
  std::snprintf(started, sizeof started, "Playback started (est length: 0:%02d)", int(frames / 30));
  EXPECT_EQ(ConsoleCount(started), 1);
  std::vector<std::string> replayed;
  // The marker 0xEE is not among the recorded ones (1 to 40), so a local heartbeat that slipped
  // into a row would break the comparison.
  while (gateway->HasRow()) {
    // The local pad's heartbeat is dropped unread.
    gateway->SendLocalInput(RecordingTestHeartbeat(0xEE));
    InputRow row(kMEMTAG_Container);
    gateway->TakeRow(row);
    ASSERT_EQ(row.Count(), 1u);
    replayed.emplace_back(reinterpret_cast<const char*>(static_cast<InputMessage_Heartbeat*>(row[0])->packedState), 11);
    // Ends the test if the playback gives more rows than were recorded, where the loop might
    // otherwise not stop.
    ASSERT_LE(replayed.size(), recorded.size());
  }
  EXPECT_EQ(replayed, recorded);
  EXPECT_FLOAT_EQ(gateway->GetPlaybackProgress(), 1.0f);
  EXPECT_EQ(ConsoleCount("Playback complete"), 1) << "the step that read the last row says so";
  EXPECT_EQ(GameSteps(), 0u);
  // HasRow is false by now, so a full frame of time still leaves the step count at 0.
  StepFrame();
  EXPECT_EQ(GameSteps(), 0u) << "the world never steps without a row";
}

TEST_F(RecordingTest, ADamagedRecordingPlaysUpToItsLastWholeRowAndSaysWhereItEnds) {
  StartMatch(RM_Record);
  for (u8 tick = 0; tick < 40; ++tick) {
    InputRow row(kMEMTAG_Container);
    ASSERT_TRUE(gateway->HasRow());
    gateway->SendLocalInput(RecordingTestHeartbeat(u8(tick + 1)));
    gateway->TakeRow(row);
    gateway->UpdateInputDelay();
  }
  session->CloseRecording();
  const std::string whole = FileBytes("Auto_0.input");
  // The last heartbeat row (13 bytes) is the file's end.
  const size_t lastRow = whole.size() - 13;
  struct Case {
    const char* what;
    std::string bytes;
    size_t rows;  // heartbeat rows played
    const char* warning;  // "" for none
  };
  char cutLine[160];
  // Ticks count from 0, so the fortieth row is tick 39. The byte named is where the broken row
  // starts, not where reading failed inside it, which is why both damaged files share this line.
  std::snprintf(cutLine, sizeof cutLine,
                "WARN Net: InputGateway: the recording's row at tick 39 (byte %zu) does not read; playback ends there",
                lastRow);
  std::string badType = whole;
  // Offset 0 of the row is the presence byte and offset 1 the type, so this leaves the row's
  // length whole and spoils just the type.
  badType[lastRow + 1] = '\x7F';  // no input message of that type
  // Cutting 5 bytes leaves 8 of the last row's 13. The first 39 rows are untouched in both damaged
  // files.
  const Case cases[] = {
      {"whole", whole, 40, ""},
      {"cut in its last row", whole.substr(0, whole.size() - 5), 39, cutLine},
      {"a last row of an unknown message", badType, 39, cutLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before the first case too, since the session that made the recording is still up. The
    // case's bytes then overwrite Auto_0.input, which the playback finds as the newest recording.
    RestartSession(false);
    PutFile("Auto_0.input", c.bytes);
    // Starts before the match, so a warning given while the file is opened would be caught as
    // well.
    LogCapture log;
    StartMatch(RM_Playback);
    ASSERT_TRUE(gateway->IsPlayingBack());
    size_t played = 0;
    while (gateway->HasRow()) {
      InputRow row(kMEMTAG_Container);
      gateway->TakeRow(row);
      // No case may play more than the 40 recorded rows; this also keeps the loop from running on.
      ASSERT_LE(++played, 40u);
    }
    EXPECT_EQ(played, c.rows);
    std::vector<std::string> warnings;
    // Warnings and errors are compared as a full list, so a second report of the same damage, or
    // one for the whole file, fails the case.
    for (const std::string& line : log.lines)
      if (line.rfind("WARN", 0) == 0 || line.rfind("ERROR", 0) == 0) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warning[0] != '\0' ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    EXPECT_FALSE(gateway->HasRow()) << "the playback has ended";
  }
}

TEST_F(RecordingTest, APlaybackRepeatsTheMatchSeedAndItsChecksums) {
  StartMatch(RM_Record);
  // The generator starts from the value the gateway returns, which for a recording is the 12345
  // handed in and stored.
  GlobalRandom(0).Init(gateway->ChooseMatchSeed(12345));
  std::vector<u32> live;
  for (int i = 0; i < 61; ++i) {
    // Sampled before the step at ticks 0, 30 and 60, which makes three values. The extra draw in
    // each round changes the generator, so equal sums mean that the seed and the number of draws
    // agree.
    if (GameSteps() % 30 == 0) live.push_back(gateway->GetSyncManager()->ComputeChecksum());
    GlobalRandom(0).Next();
    StepFrame();
  }
  session->CloseRecording();
  // Fresh worlds are needed here: the loop below runs on the step count, which stood at 61 after
  // the recording.
  RestartSession(true);

  StartMatch(RM_Playback, "Auto_0.input");
  // The 999 is a decoy. A playback returns the recorded 12345 instead, otherwise the sums would
  // differ.
  GlobalRandom(0).Init(gateway->ChooseMatchSeed(999));
  std::vector<u32> replayed;
  // The loop goes by steps, not rounds, so it relies on the recording holding rows for all 61
  // steps.
  while (GameSteps() < 61) {
    if (GameSteps() % 30 == 0) replayed.push_back(gateway->GetSyncManager()->ComputeChecksum());
    GlobalRandom(0).Next();
    StepFrame();
  }
  EXPECT_EQ(replayed, live);
  EXPECT_FALSE(gateway->GetChecksums().IsEmpty()) << "the recorded checksum rows ran again";
}

// The game seeds the match and spawns its level, whose entities draw from
// the generator, before the gateway begins: the recording keeps those
// draws, and so must its playback, or every checksum after differs.
TEST_F(RecordingTest, DrawsBetweenTheGamesSeedAndTheBeginCountInTheRecordingAndItsPlayback) {
  // Does what a starting level does: seeds the generator with the gateway's answer, then draws
  // seven numbers before the match begins.
  auto seedAndSpawn = [this](u32 fresh) {
    GlobalRandom(0).Init(gateway->ChooseMatchSeed(fresh));
    for (int i = 0; i < 7; ++i) GlobalRandom(0).Next();
  };
  // The same loop serves the recording and the playback, so any difference between the two lists
  // comes from the match and not from the way it is sampled.
  auto checksumsOf61Steps = [this] {
    std::vector<u32> sums;
    while (GameSteps() < 61) {
      if (GameSteps() % 30 == 0) sums.push_back(gateway->GetSyncManager()->ComputeChecksum());
      GlobalRandom(0).Next();
      StepFrame();
    }
    return sums;
  };
  // Passed as beforeBegin, so the seven draws fall between the choice of the seed and the
  // gateway's begin.
  StartMatch(RM_Record, "", 1, [&] { seedAndSpawn(12345); });
  const std::vector<u32> live = checksumsOf61Steps();
  session->CloseRecording();
  RestartSession(true);

  StartMatch(RM_Playback, "Auto_0.input", 1, [&] { seedAndSpawn(999); });
  // The start value shows that no later step seeded the generator afresh with something else, such
  // as the 999 offered here.
  EXPECT_EQ(GlobalRandom(0).GetStartValue(), 12345u) << "the playback runs on the recorded seed";
  EXPECT_EQ(checksumsOf61Steps(), live);
}

TEST_F(RecordingTest, ARecordingThatDoesNotMatchLeavesTheMatchLive) {
  // Setup and rows that fit this session, so each header case is wrong in its header alone.
  const std::string setup = RecordingTestSetupBytes(*manager, 1);
  const std::string rows = RecordingTestHeartbeatRows(1, 3);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first three files fail at the header, the last three at the setup. The two sample setups
  // lose their first byte, which belongs to the sample and not to the setup.
  const std::vector<Case> cases = {
      {"magic reversed", RecordingTestWords({0x4350534D, kRecordingVersion, 0, 0, 0}) + setup + rows},
      {"version 5", RecordingTestWords({kRecordingMagic, 5, 0, 0, 0}) + setup + rows},
      {"header cut short", RecordingTestWords({kRecordingMagic, kRecordingVersion})},
      {"setup cut short", Header() + setup.substr(0, setup.size() / 2)},
      {"setup of another size", Header() + RecordingTestSetupOfAnotherSize().substr(1)},
      {"setup claiming more than the file holds", Header() + RecordingTestSetupClaimingTooMuch().substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutFile("bad.input", c.bytes);
    LogCapture log;
    StartMatch(RM_Playback, "bad.input");
    EXPECT_FALSE(gateway->IsPlayingBack());
    // A setup that cannot be read is reported once, while a bad header is turned down without that
    // message. The kind is told by the case's name, so a new setup case must begin with "setup".
    const bool setupCase = std::string(c.name).rfind("setup", 0) == 0;
    EXPECT_EQ(log.CountContaining("does not read whole"), setupCase ? 1 : 0);
    // Live: the local heartbeat is the row.
    ASSERT_TRUE(gateway->HasRow());
    InputMessage_Heartbeat* heartbeat = RecordingTestHeartbeat(7);
    // The very object handed in must come back, which shows that the row was made by live input
    // and not read from the file.
    gateway->SendLocalInput(heartbeat);
    InputRow row(kMEMTAG_Container);
    gateway->TakeRow(row);
    ASSERT_EQ(row.Count(), 1u);
    EXPECT_EQ(row[0], heartbeat);
    // Comes at the end of the round because the first case uses the session from SetUp. The
    // missing file after the loop gets a fresh session this way too.
    RestartSession(false);
  }
  StartMatch(RM_Playback, "missing.input");
  EXPECT_FALSE(gateway->IsPlayingBack());
}

TEST_F(RecordingTest, TheNewestAutomaticRecordingIsChosenByItsLastWriteTime) {
  struct AutoFile {
    const char* name;
    time_t modified;
  };
  struct Case {
    const char* name;
    std::vector<AutoFile> files;
    const char* newest;         // null: none
    const char* nextRecording;  // null: not checked (a name differing in case only is the same file on some systems)
  };
  // A name counts when it is "Auto_", one digit and ".input", in that case. Auto_12 and auto_3 are
  // newer than Auto_2 and are still passed over.
  const std::vector<Case> cases = {
      {"only exact names count",
       {{"Auto_1.input", 1000}, {"Auto_2.input", 2000}, {"Auto_12.input", 3000}, {"auto_3.input", 4000}},
       "Auto_2.input",
       nullptr},
      {"equal times keep the first listed", {{"Auto_4.input", 5000}, {"Auto_7.input", 5000}}, "Auto_4.input",
       "Auto_5.input"},
      {"nine wraps to zero", {{"Auto_9.input", 5000}, {"Auto_0.input", 1000}}, "Auto_9.input", "Auto_0.input"},
      {"none", {{"Auto_x.input", 5000}, {"Auto_1.inputs", 5000}}, nullptr, "Auto_0.input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::nftw((m_folder + "/Rec").c_str(), RecordingTestRemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::mkdir((m_folder + "/Rec").c_str(), 0755);
    // A bare header is enough, since the choice rests on the name and the write time.
    for (const AutoFile& file : c.files) PutFile(file.name, Header(), file.modified);
    String newest;
    EXPECT_EQ(InputGateway::FindNewestAutoRecording(newest, "Rec/"), c.newest != nullptr);
    if (c.newest != nullptr) {
      EXPECT_STREQ(newest.CStr(), c.newest);
    }

    // Needs no session behind it: a gateway made with null can still pick a name and open a file
    // once its folder is set.
    InputGateway recorder(nullptr);
    recorder.SetRecordDirectory("Rec/");
    ASSERT_TRUE(recorder.OpenRecording());
    recorder.CloseRecording();
    // The next number follows the newest file, not the highest free one: 4 gives 5, and 9 goes
    // round to 0, reusing the name of the older Auto_0.
    if (c.nextRecording != nullptr) {
      // The first 20 bytes are the header; its seed is 0 because this gateway was never asked to
      // choose one.
      EXPECT_EQ(FileBytes(c.nextRecording).substr(0, 20), Header());
    }
  }
}

TEST_F(RecordingTest, ThePlaybackEstimateCountsTheWholeFileInHeartbeatRows) {
  // 23,400 bytes for one human at 30 steps a second: 1,800 rows, a minute.
  const std::string setup = RecordingTestSetupBytes(*manager, 1);
  std::string bytes = Header() + setup;
  // A console line row pads the file to a whole number of heartbeat rows.
  const size_t heartbeatBytes = (23400 - bytes.size() - 8) / 13 * 13;
  // Taking 8 off before rounding down leaves between 8 and 20 bytes for the padding row. With
  // 23,000 bytes to fill, the heartbeats take 22,984 and the padding 16.
  const size_t padding = 23400 - bytes.size() - heartbeatBytes;
  InputMessage_DebugCommand line;
  // A console line row costs 7 bytes beyond its text, so the smallest padding of 8 still leaves
  // one character and 16 leaves nine.
  line.command.SetText(std::string(padding - 7, 'x').c_str());
  InputRow row(kMEMTAG_Container);
  // The row holds a pointer to a local object, which works because neither the row nor WriteRow
  // deletes its entries.
  row.PushBack(&line);
  Array<u8> written(kMEMTAG_Network);
  ArrayWriter writer(written);
  ASSERT_TRUE(InputGateway::WriteRow(writer, row));
  bytes += RecordingTestBytes(written) + RecordingTestHeartbeatRows(1, s32(heartbeatBytes / 13));
  // Checks the arithmetic above; one byte off could turn the estimate of 1:00 into 0:59.
  ASSERT_EQ(bytes.size(), 23400u);
  PutFile("minute.input", bytes);
  StartMatch(RM_Playback, "minute.input");
  EXPECT_EQ(ConsoleCount("Playback started (est length: 1:00)"), 1);

  // Progress is reported on every taken row of a tick that is a multiple
  // of 30 (the step being taken counts).
  for (int i = 0; i < 61; ++i) StepFrame();
  ASSERT_EQ(GameSteps(), 61u);
  std::vector<std::string> progress;
  for (const std::string& text : ConsoleLines())
    if (text.rfind("Playback progress: ", 0) == 0) progress.push_back(text);
  ASSERT_EQ(progress.size(), 2u) << "ticks 30 and 60";
  EXPECT_NE(progress[0], progress[1]) << "the file position moved on";
}

TEST_F(RecordingTest, ARecordingWithoutHumanPlayersEstimatesNothingAndGivesNoRows) {
  // The setup names no human although rows follow it. With no columns a row has no size, so the
  // length is given as 0:00 and the rows after the setup are never offered.
  PutFile("empty.input", Header() + RecordingTestSetupBytes(*manager, 0) + RecordingTestHeartbeatRows(1, 2));
  StartMatch(RM_Playback, "empty.input");
  ASSERT_TRUE(gateway->IsPlayingBack());
  EXPECT_EQ(ConsoleCount("Playback started (est length: 0:00)"), 1);
  EXPECT_FALSE(gateway->HasRow());
}

TEST_F(RecordingTest, ThreeRecordedPlayersArePlayedBackAndCyclePlayerMovesTheLocalColumn) {
  // The setup must name as many humans as the rows have columns, because the file does not mark
  // where a row ends.
  PutFile("three.input", Header(77) + RecordingTestSetupBytes(*manager, 3) + RecordingTestHeartbeatRows(3, 4));
  StartMatch(RM_Playback, "three.input");
  EXPECT_EQ(gateway->ChooseMatchSeed(5), 77u) << "a playback uses the recorded seed";
  ASSERT_EQ(gateway->GetHumanPlayerCount(), 3);
  // Starting from column 0 the local column moves to 1, then 2, and wraps to 0 after the last
  // human.
  for (s32 expected : {1, 2, 0}) {
    gateway->CyclePlayer();
    EXPECT_EQ(gateway->GetLocalColumn(), expected);
  }
  // Moving the local column has not changed what is played: the rows still hold all three players
  // in order, marked 10, 11 and 12 in the second row, for example.
  for (int r = 0; r < 4; ++r) {
    ASSERT_TRUE(gateway->HasRow()) << "row " << r;
    InputRow row(kMEMTAG_Container);
    gateway->TakeRow(row);
    ASSERT_EQ(row.Count(), 3u);
    for (u32 c = 0; c < 3; ++c)
      EXPECT_EQ(static_cast<InputMessage_Heartbeat*>(row[c])->packedState[10], u8(r * 10 + s32(c)));
  }
  EXPECT_FALSE(gateway->HasRow());

  // Pauses during playback hold the buffer instead of sending a command.
  gateway->RequestPause();
  EXPECT_TRUE(gateway->IsPaused());
  gateway->ReleasePause(false);
  EXPECT_FALSE(gateway->IsPaused());
}

TEST_F(RecordingTest, CyclePlayerDoesNothingInALiveMatch) {
  // Three humans give the call somewhere to go, so staying at column 0 shows that it was refused.
  StartMatch(RM_Disabled, "", 3);
  gateway->CyclePlayer();
  EXPECT_EQ(gateway->GetLocalColumn(), 0);
}

TEST(RecordingRows, RowsReadBackAsWrittenAndACutShortRowKeepsWhatWasRead) {
  InputRow row(kMEMTAG_Container);
  // An empty column is written as a single zero-length entry of one byte, which keeps the later
  // columns in their places.
  row.PushBack(nullptr);
  row.PushBack(RecordingTestHeartbeat(3));
  InputMessage_Checksum* checksum = new InputMessage_Checksum;
  checksum->frame = 30;
  checksum->checksum = 0xABCD;
  row.PushBack(checksum);
  Array<u8> bytes(kMEMTAG_Network);
  ArrayWriter writer(bytes);
  ASSERT_TRUE(InputGateway::WriteRow(writer, row));
  // One byte for the empty column, 13 for the heartbeat and 10 for the checksum: 24 in all.
  ASSERT_EQ(bytes.Count(), 1u + 13u + 10u);

  struct Case {
    u32 length;
    u32 entries;  // non-null entries read
  };
  // Length 14 ends exactly after the heartbeat and 20 ends six bytes into the checksum, so both
  // keep one entry. Length 1 holds just the empty column, and 0 nothing.
  for (const Case& c : std::vector<Case>{{bytes.Count(), 2}, {14, 1}, {20, 1}, {1, 0}, {0, 0}}) {
    SCOPED_TRACE(c.length);
    MemReader reader(bytes.Data(), s32(c.length));
    InputRow read(kMEMTAG_Container);
    // A cut on an entry's border counts as cut too: at 14 bytes nothing is half read, but the
    // third column is missing.
    EXPECT_EQ(InputGateway::ReadRow(reader, 3, read), c.length == bytes.Count()) << "whole only when nothing is cut";
    // The row has its full three columns even when reading stops early; those not reached stay
    // null, so callers can index it by column.
    ASSERT_EQ(read.Count(), 3u);
    EXPECT_EQ(read[0], nullptr);
    u32 present = 0;
    for (InputMessage* entry : read) present += entry != nullptr ? 1 : 0;
    EXPECT_EQ(present, c.entries);
    if (c.entries == 2) {
      EXPECT_EQ(static_cast<InputMessage_Checksum*>(read[2])->checksum, 0xABCDu);
    }
    // The messages ReadRow made belong to the caller, including those from a row that was cut
    // short. Deleting the null entries does nothing.
    for (InputMessage* entry : read) delete entry;
  }
  for (InputMessage* entry : row) delete entry;
}
