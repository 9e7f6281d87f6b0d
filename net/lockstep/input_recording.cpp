// The gateway's recording and playback of ".input" files.
#include <cstdio>
#include <cstring>

#include "core/log/log.h"
#include "core/memory/memory.h"
#include "net/lobby/setup_record.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/lockstep_session_link.h"
#include "net/lockstep/recording_file_stream.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "resource/files/file.h"
#include "resource/files/file_roots.h"

namespace {

// Recordings live under the write root.
constexpr int kRecordingRoot = kFileRoot_Write;
constexpr char kAutoPrefix[] = "Auto_";
constexpr char kRecordingExtension[] = ".input";
// A heartbeat entry: the marker byte, the type byte and 11 payload bytes.
constexpr u32 kHeartbeatEntryBytes = 13;

// Without a session link the line is silently dropped.
void RecordingConsoleLine(const char* text, f32 seconds) {
  if (LockstepSessionLink* link = GetLockstepSessionLink()) link->ShowConsoleLine(text, seconds);
}

// "Auto_<digit>.input" exactly; the digit, or -1 for any other name.
int AutoRecordingDigit(const char* name) {
  if (std::strncmp(name, kAutoPrefix, sizeof kAutoPrefix - 1) != 0) return -1;
  // sizeof counts the terminator, so this is index 5, the character just after "Auto_". For a name
  // that ends there it is the terminator, which fails the digit test before the comparison below
  // looks further along.
  const char digit = name[sizeof kAutoPrefix - 1];
  if (digit < '0' || digit > '9') return -1;
  if (std::strcmp(name + sizeof kAutoPrefix, kRecordingExtension) != 0) return -1;
  return digit - '0';
}

// The first filled column decides for the whole row; a row with no commands at all is not a
// heartbeat row.
bool IsRecordingHeartbeatRow(const InputRow& row) {
  for (const InputMessage* entry : row)
    if (entry != nullptr) return entry->type == kINPUTMSG_Heartbeat;
  return false;
}

SimWorld* RecordingGameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

// Clears each slot after deleting it, so the row can be reused or cleaned again without a second
// delete.
void DeleteRecordedRowCommands(InputRow& row) {
  for (InputMessage*& command : row) {
    delete command;
    command = nullptr;
  }
}

// Hands out bytes already taken from a stream, then the stream's own, so
// that a reader can look at a record's first words before the record's own
// reader runs.
class RecordingPrefixStream : public Stream {
public:
  // Both the inner stream and the prefix bytes are borrowed and must outlive this object.
  RecordingPrefixStream(Stream& inner, const u8* prefix, s32 size)
      : Stream(0), m_inner(inner), m_prefix(prefix), m_size(size) {}
  s32 Transfer(void* buffer, s32 count) override {
    if (count < 0) {
      SetError();
      return 0;
    }
    s32 moved = 0;
    // Prefix bytes go first and the inner stream supplies the rest: with an 8-byte prefix, a first
    // read of 12 takes 8 here and 4 from the inner stream. A null buffer skips bytes but still
    // advances.
    while (moved < count && m_position < m_size) {
      if (buffer != nullptr) static_cast<u8*>(buffer)[moved] = m_prefix[m_position];
      ++moved;
      ++m_position;
    }
    if (moved < count) moved += m_inner.Transfer(buffer != nullptr ? static_cast<u8*>(buffer) + moved : nullptr, count - moved);
    // A short read or an inner failure marks this stream too, so a record reader that only sees
    // the wrapper still notices.
    if (moved < count || m_inner.HasError()) SetError();
    return moved;
  }
  // Counted values read through it are bounded by what the stream holds.
  s64 Remaining() const override {
    // A negative inner amount is passed on as -1. Adding the prefix to it would give a believable
    // but wrong bound, such as -1 + 8 = 7.
    const s64 inner = m_inner.Remaining();
    return inner < 0 ? -1 : inner + (m_size - m_position);
  }

private:
  Stream& m_inner;
  const u8* m_prefix;
  s32 m_size;
  s32 m_position = 0;
};

// A partial write counts as a failure.
bool WriteRecordingWords(File& file, const u32* words, u32 count) {
  const u32 bytes = count * u32(sizeof(u32));
  return file.Write(words, bytes) == s32(bytes);
}

}  // namespace

// Paths are made by joining this text directly to the file name, so a directory has to bring its
// own trailing separator.
void InputGateway::SetRecordDirectory(const char* directory) { m_recordDirectory.SetText(directory ? directory : ""); }

// Goes by file time rather than by digit, since the digits wrap from 9 to 0 and the highest one
// need not be the latest.
bool InputGateway::FindNewestAutoRecording(String& out, const char* directory) {
  const char* folder = directory != nullptr ? directory : "";
  Array<String> names(kMEMTAG_TitleMisc);
  if (!FindFiles(folder, kRecordingRoot, names, "*.input", false)) return false;
  const String* newest = nullptr;
  u64 newestTime = 0;
  for (const String& name : names) {
    if (AutoRecordingDigit(name.CStr()) < 0) continue;
    String path(kMEMTAG_TitleMisc);
    path.Printf("%s%s", folder, name.CStr());
    u64 time = 0;
    // A file whose time cannot be read is passed over rather than ending the search.
    if (!FileStat(kRecordingRoot, path.CStr(), &time)) continue;
    // The null test lets the first candidate win even with a time of 0; on equal times the one
    // listed earlier stays.
    if (newest == nullptr || time > newestTime) {
      newest = &name;
      newestTime = time;
    }
  }
  if (newest == nullptr) return false;
  out.SetText(newest->CStr());
  return true;
}

bool InputGateway::OpenRecording() {
  CloseRecording();
  String newest(kMEMTAG_TitleMisc);
  int digit = 0;
  // Takes the digit after the newest recording's: after Auto_3 comes 4, after Auto_9 comes 0, and
  // with none found it is 0. The file is opened with create-always, so once all ten names exist
  // the next recording replaces the file with that digit.
  if (FindNewestAutoRecording(newest, m_recordDirectory.CStr())) digit = (AutoRecordingDigit(newest.CStr()) + 1) % 10;
  String path(kMEMTAG_TitleMisc);
  path.Printf("%s%s%d%s", m_recordDirectory.CStr(), kAutoPrefix, digit, kRecordingExtension);
  File* file = File::Open(path.CStr(), kRecordingRoot, kFileOpen_CreateAlways | kFileOpen_Write);
  if (file == nullptr) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: recording '%s' cannot be made", path.CStr());
    return false;
  }
  // The seed word is filled in when the match chooses its seed.
  const u32 header[kRecordingHeaderWords] = {kRecordingMagic, kRecordingVersion, 0, 0, 0};
  if (!WriteRecordingWords(*file, header, kRecordingHeaderWords)) {
    Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: recording '%s' cannot be written", path.CStr());
    delete file;
    return false;
  }
  // Set only once the header is written, so a non-null m_recordFile has room for the seed that
  // ChooseMatchSeed fills in later.
  m_recordFile = file;
  return true;
}

void InputGateway::CloseRecording() {
  if (m_recordFile == nullptr) return;
  m_recordFile->Flush();
  delete m_recordFile;
  m_recordFile = nullptr;
}

// An empty or null name means the newest auto recording in the folder. Any current playback is
// closed only after the new file's header has been accepted, so a failed call leaves it running.
bool InputGateway::OpenPlayback(const char* name, const char* directory) {
  const char* folder = directory != nullptr ? directory : "";
  String chosen(kMEMTAG_TitleMisc);
  if (name != nullptr && name[0] != 0)
    chosen.SetText(name);
  else if (!FindNewestAutoRecording(chosen, folder))
    return false;
  String path(kMEMTAG_TitleMisc);
  path.Printf("%s%s", folder, chosen.CStr());
  File* file = File::Open(path.CStr(), kRecordingRoot, kFileOpen_Read);
  if (file == nullptr) return false;
  file->SetQuiet(true);
  u32 header[kRecordingHeaderWords] = {};
  const u32 headerBytes = u32(sizeof header);
  // A short read, another magic word or another version is refused here, before anything in the
  // gateway changes.
  if (file->Read(header, headerBytes) != s32(headerBytes) || header[0] != kRecordingMagic ||
      header[1] != kRecordingVersion) {
    delete file;
    return false;
  }
  ClosePlayback();
  m_playbackFile = file;
  // Word 2 is the one ChooseMatchSeed writes while recording.
  m_playbackSeed = header[2];
  m_playbackProgress = 0.0f;
  char full[kMaxPath];
  const char* shown = BuildFilePath(path.CStr(), full, kRecordingRoot) != nullptr ? full : path.CStr();
  String line(kMEMTAG_TitleMisc);
  line.Printf("Playing back '%s'", shown);
  RecordingConsoleLine(line.CStr(), -1.0f);
  return true;
}

void InputGateway::ClosePlayback() {
  delete m_playbackFile;
  m_playbackFile = nullptr;
}

// A playback's stored seed takes precedence over the fresh one, because the recorded inputs only
// fit the match they were made in. While recording, the fresh seed is also patched into the file
// header.
u32 InputGateway::ChooseMatchSeed(u32 fresh) {
  m_matchSeedChosen = true;
  if (m_playbackFile != nullptr) return m_playbackSeed;
  if (m_recordFile != nullptr) {
    // The seed word is at byte 8, behind the current end of the data, so the position is saved
    // first. It is restored even if the patch fails; otherwise the next write would land on the
    // header words after the seed.
    const s64 end = m_recordFile->Tell();
    const u32 seed = fresh;
    if (m_recordFile->Seek(2 * sizeof(u32), kFileSeek_Begin) < 0 || !WriteRecordingWords(*m_recordFile, &seed, 1))
      Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: the recording's seed cannot be written");
    m_recordFile->Seek(end, kFileSeek_Begin);
  }
  return fresh;
}

// Writes the current setup, or reads one from the stream and swaps it in. On a failed read m_setup
// stays the old record.
bool InputGateway::SerializeSetup(Stream& stream) {
  if (stream.IsWriting()) {
    if (m_setup == nullptr) return false;
    m_setup->Write(stream);
    return !stream.HasError();
  }
  LockstepSessionLink* link = GetLockstepSessionLink();
  if (link == nullptr || m_setup == nullptr) return false;
  // A new record of the session's class, as the session manager makes it.
  SetupRecord* read = link->CopySetup(m_setup);
  if (read == nullptr) return false;
  // The record starts with its player and team counts. A record of another
  // size would read only part of itself and leave the rows misplaced.
  u32 counts[2] = {0, 0};
  // The counts must match those of the copied record before its own reader is allowed to run.
  bool whole = stream.Transfer(counts, sizeof counts) == s32(sizeof counts) && counts[0] == read->GetPlayerCount() &&
               counts[1] == read->GetTeamCount();
  if (whole) {
    // The two counts are already consumed, but the record's reader expects to start with them, so
    // they are replayed from memory ahead of the stream.
    RecordingPrefixStream reader(stream, reinterpret_cast<const u8*>(counts), s32(sizeof counts));
    read->Read(reader);
    whole = !reader.HasError() && !stream.HasError();
  }
  if (!whole) {
    link->DeleteSetup(read);
    return false;
  }
  // The old record goes only now that its replacement has been read whole.
  link->DeleteSetup(m_setup);
  m_setup = read;
  return true;
}

// Has to run before any row is read, since it moves the file position past the setup to where the
// rows begin.
void InputGateway::ReadPlaybackSetup() {
  m_playbackProgress = 0.0f;
  m_playbackTicks = 0;
  RecordingFileStream reader(m_playbackFile, false);
  if (SerializeSetup(reader)) return;
  // Rows read against a half-read setup would be misplaced: play live.
  Log::Print(kLOGCHAN_Net, kLOG_Warning, "InputGateway: the recording's setup does not read whole; playing live");
  ClosePlayback();
}

// Each column is a marker byte, followed by the command when the marker is 1. No column count is
// stored, so the reader must know it. A heartbeat beside an empty column takes 13 + 1 = 14 bytes.
bool InputGateway::WriteRow(Stream& stream, const InputRow& row) {
  for (InputMessage* entry : row) {
    u8 marker = entry != nullptr ? 1 : 0;
    if (stream.Transfer(&marker, 1) != 1) return false;
    if (entry != nullptr && !WriteInputMessage(*entry, stream)) return false;
  }
  return !stream.HasError();
}

// On failure `out` may still hold the commands read so far, and the caller has to delete them.
// With no columns it succeeds with an empty row and reads nothing.
bool InputGateway::ReadRow(Stream& stream, s32 columns, InputRow& out) {
  out.SetCount(0);
  if (columns <= 0) return true;
  out.SetCount(u32(columns));
  // The resize may fall short, so the count is checked before any slot is used.
  if (out.Count() != u32(columns)) {
    out.SetCount(0);
    return false;
  }
  // All slots are cleared before the first read, so a row abandoned halfway holds only valid
  // commands or nulls.
  for (InputMessage*& entry : out) entry = nullptr;
  for (InputMessage*& entry : out) {
    u8 marker = 0;
    if (stream.Transfer(&marker, 1) != 1) return false;
    if (marker == 0) continue;
    entry = CreateInputMessage(stream);
    if (entry == nullptr) return false;
  }
  return true;
}

// No open playback also counts as the end.
bool InputGateway::IsPlaybackAtEnd() const {
  if (m_playbackFile == nullptr) return true;
  return m_playbackFile->Tell() >= m_playbackFile->GetSize();
}

bool InputGateway::HasQueuedHeartbeatRow() const {
  if (m_humanInput == nullptr) return false;
  for (u32 i = 0; i < m_humanInput->GetRowCount(); ++i)
    if (IsRecordingHeartbeatRow(m_humanInput->GetRow(i))) return true;
  return false;
}

void InputGateway::FeedRecordedRows() {
  if (m_playbackFile == nullptr || m_humanInput == nullptr) return;
  RecordingFileStream reader(m_playbackFile, false);
  InputRow row(kMEMTAG_Container);
  // Stops as soon as a heartbeat row is queued, so rows of other commands recorded ahead of it are
  // taken along in the same call.
  while (!HasQueuedHeartbeatRow() && !IsPlaybackAtEnd()) {
    const s64 before = m_playbackFile->Tell();
    if (!ReadRow(reader, m_humanCount, row)) {
      // A damaged or cut recording: what follows cannot be placed, so the
      // playback ends at the last whole row, and says where.
      Log::Print(kLOGCHAN_Net, kLOG_Warning,
                 "InputGateway: the recording's row at tick %u (byte %lld) does not read; playback ends there",
                 m_playbackTicks, static_cast<long long>(before));
      DeleteRecordedRowCommands(row);
      // With the position at the end, IsPlaybackAtEnd holds from now on: later calls read nothing
      // more, and PlaybackStep treats the playback as complete.
      m_playbackFile->Seek(0, kFileSeek_End);
      break;
    }
    // Only heartbeat rows advance the tick, as other commands sit between two ticks.
    if (IsRecordingHeartbeatRow(row)) ++m_playbackTicks;
    m_humanInput->AppendRecordedRow(row);
  }
}

void InputGateway::PlaybackStep() {
  FeedRecordedRows();
  if (m_playbackFile == nullptr) return;
  const s64 size = m_playbackFile->GetSize();
  const s64 position = m_playbackFile->Tell();
  // Divides in double precision before narrowing; an empty file counts as fully played.
  m_playbackProgress = size > 0 ? f32(f64(position) / f64(size)) : 1.0f;
  if (position >= size) RecordingConsoleLine("Playback complete", -1.0f);
}

// The length is an estimate that treats the whole file as heartbeat rows, header and setup
// included. With 2 humans at 30 steps a second, 1404000 bytes are 1404000 / 26 = 54000 rows, or
// 1800 seconds, shown as 30:00.
void InputGateway::BeginPlaybackReport() {
  const s64 size = m_playbackFile != nullptr ? m_playbackFile->GetSize() : 0;
  // No human column means no rows, so no length either.
  s64 frames = m_humanCount > 0 ? size / (s64(kHeartbeatEntryBytes) * m_humanCount) : 0;
  SimWorld* world = RecordingGameWorld();
  // With no game world the rate is 0, and the length is then shown as 0:00 instead of dividing by
  // zero.
  const s64 stepsPerSecond = world != nullptr ? s64(world->GetStepsPerSecond()) : 0;
  const s64 seconds = stepsPerSecond > 0 ? frames / stepsPerSecond : 0;
  char line[96];
  std::snprintf(line, sizeof line, "Playback started (est length: %d:%02d)", int(seconds / 60), int(seconds % 60));
  RecordingConsoleLine(line, -1.0f);
}
