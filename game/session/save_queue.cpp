/*
 * Holds save requests in memory and writes them to disk one per Update. Options and slot requests
 * share the queue and are told apart by request name alone. Writes and reads leave their result in
 * m_status, which the message box draws its text from. Loading bypasses the queue and reads the
 * disk at once, so it does not see a request that is still waiting. Flush drives Update until the
 * queue is empty or its passes run out.
 */
#include "game/session/save_queue.h"

#include <cstring>

#include "app/input/game_options.h"
#include "core/containers/array.h"
#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/session/save_files.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_manager.h"
#include "object/stream/byte_stream.h"
#include "platform/file_system.h"
#include "platform/thread.h"
#include "resource/files/file_roots.h"
#include "ui/screens/message_box_queue.h"
#include "ui/localisation/system_line_codes.h"

// Gets true after a pass that wrote a request, unless that was an options request with nothing
// queued behind it.
void (*SaveIndicatorHook)(bool saving) = nullptr;

namespace {

const char kOptionsRequestName[] = "options";
const char kOptionsFileName[] = "options.sav";

void SaveQueueSleep(u32 ms) { plat::SleepMs(ms); }

// Only "options" + ".sav" is the options file; every other name is a slot
// request.
bool IsOptionsRequest(const char* name) {
  return name != nullptr && std::strcmp(name, kOptionsRequestName) == 0;
}

// A status word in words, for a failure whose step left no text.
const char* StatusMeaning(u32 status) {
  switch (status) {
    case kSaveStatus_DataAccess: return "the save data could not be accessed";
    case kSaveStatus_NoFreeSpace: return "there is no free space";
    case kSaveStatus_Incompatible: return "the save data is not compatible";
    case kSaveStatus_NotRead: return "the file could not be created";
    default: return "the write failed";
  }
}

bool ShowsBoxForStatus(u32 status) {
  return status == kSaveStatus_DataAccess || status == kSaveStatus_NoFreeSpace ||
         status == kSaveStatus_Incompatible || status == kSaveStatus_NotRead;
}

}  // namespace

SaveQueue::SaveQueue() : m_sleep(&SaveQueueSleep) {}

SaveQueue::~SaveQueue() {
  // What is still queued was asked to be saved (options changed just
  // before quitting): write it rather than drop it.
  Flush();
  // Flush stops right after its last write, without the idle pass that would turn the indicator
  // off.
  if (SaveIndicatorHook != nullptr) SaveIndicatorHook(false);
  m_requests.clear();
}

String SaveQueue::BuildOptionsText(const GameOptions& options) {
  TextOutputDataStream out;
  WriteRecordText(out, options);
  String text;
  text.SetText(out.GetText(), s32(out.GetLength()));
  return text;
}

// The newest request of a name wins and goes to the back: with A and B queued, a new A leaves B,
// A. Walking from the end keeps the indices still to be checked valid after an erase.
void SaveQueue::Enqueue(SaveRequest&& request) {
  for (size_t i = m_requests.size(); i-- > 0;) {
    if (String::Equals(m_requests[i].name, request.name)) m_requests.erase(m_requests.begin() + long(i));
  }
  m_requests.push_back(std::move(request));
}

// Refused while there is no level. The name picks no slot file: WriteSlotFile uses the
// SaveSlotSelection of the moment it writes, so the selection must stay the same until then.
bool SaveQueue::QueueSlotSave(const char* name, const String& payload) {
  SimulationManager* simulation = SimulationManager::Get();
  if (simulation == nullptr || simulation->GetLevel() == nullptr) return false;
  SaveRequest request;
  request.name.SetText(name);
  request.tag = kSaveSlotTag;
  request.version = kSaveSlotVersion;
  request.payload = payload;
  Enqueue(std::move(request));
  return true;
}

// The text is built now, so later changes to the options need another call to be saved.
bool SaveQueue::QueueOptions(const GameOptions& options) {
  SaveRequest request;
  request.name.SetText(kOptionsRequestName);
  request.tag = kOptionsFileTag;
  request.version = kOptionsFileVersion;
  request.payload = BuildOptionsText(options);
  Enqueue(std::move(request));
  return true;
}

bool SaveQueue::WriteRequest(const SaveRequest& request) {
  const bool options = IsOptionsRequest(request.name.CStr());
  const bool written = options ? WriteOptionsFile(request) : WriteSlotFile(request);
  // The box comes later, once the queue is idle, and says only what kind of
  // failure it was: the log names the file at once.
  const char* file = options ? kOptionsFileName : GetSaveSlotFileName();
  const char* failure = GetSaveFileFailureText();
  if (!written) {
    Log::Print(kLOGCHAN_Game, kLOG_Error, "save: %s was not written (status %u: %s)", file, m_status,
               failure[0] != '\0' ? failure : StatusMeaning(m_status));
  } else if (SaveFileWasLeftUnsynced()) {
    Log::Print(kLOGCHAN_Game, kLOG_Warning, "save: %s was written but may not survive a power cut (%s)", file,
               failure);
  }
  return written;
}

bool SaveQueue::WriteSlotFile(const SaveRequest& request) {
  m_status = WriteSaveSlotFile(request.tag, request.version, request.payload);
  return m_status == kSaveStatus_None;
}

// Builds the file in memory as tag, version and a counted string, where a slot file holds its text
// uncounted. The count lets ReadRequest notice a file cut short.
bool SaveQueue::WriteOptionsFile(const SaveRequest& request) {
  m_status = kSaveStatus_None;
  Array<u8> bytes(kMEMTAG_TitleMisc);
  ArrayWriter writer(bytes);
  u32 tag = request.tag;
  u32 version = request.version;
  writer.Transfer(&tag, 4);
  writer.Transfer(&version, 4);
  String payload(request.payload);
  writer.SerializeString(payload);
  if (writer.HasError()) {
    m_status = kSaveStatus_DataAccess;
    return false;
  }
  // A file marked by LoadOptions has to be kept before it is replaced. If that fails, the write
  // stops here and the mark stays, so the next options write tries again.
  m_status = BackUpMarkedProfileFile(kOptionsFileName);
  if (m_status != kSaveStatus_None) return false;
  bool opened = false;
  u32 status = ReplaceSaveFile(kFileRoot_User2, kOptionsFileName, bytes.Data(), bytes.Count(), &opened);
  // An options file that cannot be created keeps its own message.
  m_status = opened ? status : kSaveStatus_NotRead;
  return m_status == kSaveStatus_None;
}

void SaveQueue::Update(f32) {
  bool optionsOnly = false;
  bool wrote = false;
  if (!m_requests.empty()) {
    const SaveRequest& first = m_requests.front();
    WriteRequest(first);
    optionsOnly = IsOptionsRequest(first.name.CStr()) && m_requests.size() == 1;
    m_requests.erase(m_requests.begin());
    wrote = true;
  }
  m_optionsOnly = optionsOnly;
  // True only on the first idle pass after a writing one. With two requests queued, passes one and
  // two write and pass three may show the box. Each write overwrites m_status, so the last one
  // decides.
  if (wrote != m_busy && !wrote && ShowsBoxForStatus(m_status)) ShowStatusBox();
  m_busy = wrote;
  if (SaveIndicatorHook != nullptr) SaveIndicatorHook(m_busy && !m_optionsOnly);
}

// Each pass writes one request, so kFlushPasses also limits how many are written. The loop ends
// once the queue is empty, which leaves a failure box to a later Update.
void SaveQueue::Flush() {
  for (u32 pass = 0; pass < kFlushPasses && !m_requests.empty(); ++pass) {
    Update(0.033f);
    if (m_sleep != nullptr) m_sleep(kFlushSleepMs);
  }
}

void SaveQueue::ShowStatusBox() const {
  QueueMessageBox(SystemLineCodeText(kLC_TitleError), StatusText(), 1, nullptr, 0);
}

const char* SaveQueue::StatusText() const {
  // Indexed by the status word, so the order is fixed: 3 gives the data access line, 5 no free
  // space, 7 incompatible and 9 not read.
  static const s32 kStatusCodes[] = {
      -1,
      kLC_ErrorSaveDeviceNotFound,
      kLC_ErrorSaveDataNotFound,
      kLC_ErrorSaveDataAccess,
      kLC_ErrorSaveDeviceRemoved,
      kLC_ErrorSaveNoFreeSpace,
      kLC_PromptSaveCorruptDelete,
      kLC_ErrorSaveIncompatible,
      kLC_PromptSaveDataOwnerWrite,
      kLC_ErrorSaveNotRead,
  };
  if (m_status == 0 || m_status >= sizeof(kStatusCodes) / sizeof(kStatusCodes[0])) return "";
  return SystemLineCodeText(kStatusCodes[m_status]);
}

// Fills payload only on success. A slot file that fails to read leaves m_status at 0, so only the
// false tells of it; options failures set 7 or 9.
bool SaveQueue::ReadRequest(const char* name, u32 tag, u32 version, String* payload) {
  m_status = kSaveStatus_None;
  if (!IsOptionsRequest(name)) {
    u32 fileTag = 0;
    u32 fileVersion = 0;
    String text;
    if (!ReadSaveSlotFile(&fileTag, &fileVersion, &text)) return false;
    if (fileTag != tag || fileVersion != version) return false;
    *payload = text;
    return true;
  }
  char path[kMaxPath];
  if (BuildFilePath(kOptionsFileName, path, kFileRoot_User2) == nullptr) {
    m_status = kSaveStatus_NotRead;
    return false;
  }
  plat::FileOpenMode mode;
  mode.read = true;
  mode.shareRead = true;
  int fd = plat::OpenFile(path, mode);
  if (fd < 0) {
    m_status = kSaveStatus_NotRead;
    return false;
  }
  s64 size = plat::GetFileSize(fd);
  // Nothing the game writes comes near the cap; bigger is not ours.
  if (size < 0 || size > s64(kMaxSaveFileSize)) {
    plat::CloseFile(fd);
    m_status = kSaveStatus_Incompatible;
    return false;
  }
  Array<u8> bytes(kMEMTAG_TitleMisc);
  bytes.SetCount(u32(size));
  s64 got = size == 0 ? 0 : plat::ReadFile(fd, bytes.Data(), u64(size));
  plat::CloseFile(fd);
  if (got != size) {
    m_status = kSaveStatus_Incompatible;
    return false;
  }
  MemReader reader(bytes.Data(), s32(size));
  u32 fileTag = 0;
  u32 fileVersion = 0;
  // A file shorter than 8 bytes fails here too, which keeps size - 8 below from going negative.
  if (reader.Transfer(&fileTag, 4) != 4 || fileTag != tag || reader.Transfer(&fileVersion, 4) != 4 ||
      fileVersion != version) {
    m_status = kSaveStatus_Incompatible;
    return false;
  }
  // A count that runs past the end, or a file cut before it, is a file cut
  // short: what is left of it is not the text that was written, so it is
  // not ours to read.
  String text;
  u32 count = 0;
  MemReader peek(bytes.Data() + 8, s32(size - 8));
  // In a 20-byte file, 12 bytes follow the header and 8 follow the count: a count of 8 passes, 9
  // is refused.
  if (peek.Transfer(&count, 4) != 4 || u64(count) > u64(peek.Remaining())) {
    m_status = kSaveStatus_Incompatible;
    return false;
  }
  // Starts again at the count, because peek has moved past it and SerializeString reads it itself.
  MemReader counted(bytes.Data() + 8, s32(size - 8));
  counted.SerializeString(text);
  *payload = text;
  return true;
}

bool SaveQueue::LoadSlot(const char* name, String* text) {
  if (ReadRequest(name, kSaveSlotTag, kSaveSlotVersion, text)) return true;
  if (m_status != 0 && m_status != 4 && m_status != 6 && m_status != 8) ShowStatusBox();
  return false;
}

// An empty text is a success that leaves the options as they were. With null options the text is
// still parsed, into scratch, so its errors reach the log.
bool SaveQueue::LoadOptions(GameOptions* options) {
  String text;
  if (!ReadRequest(kOptionsRequestName, kOptionsFileTag, kOptionsFileVersion, &text)) {
    // Of the two failures ReadRequest sets for options, 9 stays silent, since a file not yet
    // written cannot be opened either; 7 shows the box.
    if (m_status != 0 && m_status != 2 && m_status != 4 && m_status != 6 && m_status != 9) ShowStatusBox();
    // The options written at the next save would replace a file the player
    // was just told about: it is kept beside them first.
    if (m_status == kSaveStatus_Incompatible) MarkProfileFileForBackup(kOptionsFileName);
    return false;
  }
  if (text.Length() == 0) return true;
  // Read forgivingly: what parses is kept, the rest keeps its defaults.
  TextInputDataStream in(text.CStr(), text.Length());
  GameOptions scratch;
  GameOptions* record = options != nullptr ? options : &scratch;
  ReadRecordText(in, record);
  if (in.HasErrors()) Log::Print(kLOGCHAN_Game, kLOG_Warning, "options.sav: the options text has errors");
  return true;
}
