/*
 * Drives a SaveQueue against real files in the fixture's temporary folder. Saves are queued,
 * Update is called by hand in place of frames, and the tests compare the bytes on disk, the folder
 * listing, the status, the log, the message boxes and the indicator calls. Writing, ordering and
 * flushing come first, then injected write failures, then reading of slot and options files and
 * the keeping of damaged ones. Slot saves go to the file picked by the global SaveSlotSelection,
 * while options go to one fixed file. Faults are set right before the Update they are meant for
 * and cleared right after it.
 */
#include "game/session/save_queue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/input/game_options.h"
#include "game/session/save_files.h"
#include "platform/file_system.h"
#include "tests/game/session/save_files_fixture.h"
#include "tests/support/log_capture.h"
#include "ui/screens/message_box_queue.h"

namespace {

// The error box's title and message are both expected to read exactly this, so the box checks show
// that a box appeared but not which error it was for.
const char kSaveQueueMissingCode[] = "<missing system linecode>";

String SaveQueueText(const std::string& text) {
  String s;
  s.SetText(text.data(), s32(text.size()));
  return s;
}

// A slot file is tag, version and then the payload up to the end of the file. Unlike the options
// file it has no count and no closing zero byte, so "abc" makes 8 + 3 = 11 bytes.
std::string SaveQueueSlotBytes(const std::string& payload, unsigned version = 11) {
  return LittleEndianWord(0x4B575347) + LittleEndianWord(version) + payload;
}

class SaveQueueTest : public SaveFilesFixture {};

TEST_F(SaveQueueTest, SlotAndOptionsFilesHoldExactlyTheirBytes) {
  SaveQueue queue;
  ASSERT_TRUE(queue.QueueSlotSave("auto.sav", SaveQueueText("abc")));
  queue.Update(0.033f);
  // The literal is split before "abc" because a, b and c are hex digits and would be taken into
  // the \x00 escape. The length is passed because the bytes contain zeros. 0B is version 11.
  EXPECT_EQ(FileBytes("LV_save_0"), std::string("\x47\x53\x57\x4B\x0B\x00\x00\x00" "abc", 11));

  // A shorter save over a longer file leaves exactly the new bytes.
  PutFile("LV_save_0", std::string(100, 'x'));
  ASSERT_TRUE(queue.QueueSlotSave("auto.sav", SaveQueueText("abc")));
  queue.Update(0.033f);
  EXPECT_EQ(FileBytes("LV_save_0").size(), 11u);

  GameOptions options;
  const std::string text(SaveQueue::BuildOptionsText(options).CStr());
  EXPECT_EQ(text.rfind("GameOptions", 0), 0u) << text;
  ASSERT_TRUE(queue.QueueOptions(options));
  queue.Update(0.033f);
  EXPECT_EQ(FileBytes("options.sav"), OptionsFileBytes(text));

  // WriteRequest writes at once, without the queue or an Update. With no text the file is just
  // tag, version and a count of 0, 12 bytes in all.
  SaveRequest empty;
  empty.name.SetText("options");
  empty.tag = kOptionsFileTag;
  ASSERT_TRUE(queue.WriteRequest(empty));
  EXPECT_EQ(FileBytes("options.sav"), std::string("\x46\x50\x57\x4B\0\0\0\0\0\0\0\0", 12));

  // No temporary file is left behind.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"LV_save_0", "options.sav"}));
}

TEST_F(SaveQueueTest, OnlyTheOptionsRequestNamesItsFileEveryOtherGoesToTheSelectedSlot) {
  struct Case {
    const char* request;
    s32 slot;
    bool second;
    bool overrideMain;
    const char* file;
  };
  // The second flag selects the LV_DLC_save_ names and overrideMain turns that back, so slot 2
  // gives LV_DLC_save_2 and then LV_save_2. The last three rows show that the request's name never
  // becomes a path, and that neither "options.sav" nor "Options" counts as the options request.
  const Case cases[] = {
      {"auto.sav", 0, false, false, "LV_save_0"},
      {"autodlc.sav", 2, true, false, "LV_DLC_save_2"},
      {"autodlc.sav", 2, true, true, "LV_save_2"},
      {"../../escape", 5, false, false, "LV_save_5"},
      {"options.sav", 1, false, false, "LV_save_1"},
      {"Options", 1, false, false, "LV_save_1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The selection is global rather than part of the queue, so each case sets all three values
    // before it queues.
    SaveSlotSelection::Get() = SaveSlotSelection{c.slot, c.second, c.overrideMain};
    EXPECT_STREQ(GetSaveSlotFileName(), c.file);
    SaveQueue queue;
    ASSERT_TRUE(queue.QueueSlotSave(c.request, SaveQueueText("x")));
    queue.Update(0.033f);
    // Comparing the whole listing also catches a stray file written under the request's own name.
    // The file is then removed so that the next case starts with an empty folder.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{c.file});
    ::remove(PathOf(c.file).c_str());
  }
}

TEST_F(SaveQueueTest, OneRequestPerUpdateNewestOfEachNameAtTheBack) {
  SaveQueue queue;
  GameOptions options;
  queue.QueueOptions(options);
  queue.QueueSlotSave("auto.sav", SaveQueueText("first"));
  queue.QueueOptions(options);
  // Queuing options, auto.sav, options leaves two requests: the second options request replaces
  // the first and goes behind the slot save.
  ASSERT_EQ(queue.GetRequestCount(), 2u);
  EXPECT_STREQ(queue.GetRequest(0).name.CStr(), "auto.sav");
  EXPECT_STREQ(queue.GetRequest(1).name.CStr(), "options");

  struct Step {
    bool slotWritten;
    bool optionsWritten;
    bool indicator;
  };
  // The first Update writes the slot file while options still wait, so the indicator gets true.
  // The second writes the options and leaves nothing waiting, so it gets false. The third has
  // nothing to write and reports false again.
  const Step steps[] = {{true, false, true}, {true, true, false}, {true, true, false}};
  for (const Step& step : steps) {
    // Emptied for each step, so the comparison below also proves that an Update calls the
    // indicator exactly once.
    SaveIndicatorCalls().clear();
    queue.Update(0.033f);
    EXPECT_EQ(Exists("LV_save_0"), step.slotWritten);
    EXPECT_EQ(Exists("options.sav"), step.optionsWritten);
    EXPECT_EQ(SaveIndicatorCalls(), std::vector<bool>{step.indicator});
  }
  EXPECT_EQ(queue.GetRequestCount(), 0u);

  queue.QueueSlotSave("auto.sav", SaveQueueText("one"));
  queue.QueueSlotSave("auto.sav", SaveQueueText("two"));
  EXPECT_EQ(queue.GetRequestCount(), 1u);
  queue.Update(0.033f);
  // Only the newer text reaches the file; "one" was replaced while it waited.
  EXPECT_EQ(FileBytes("LV_save_0"), SaveQueueSlotBytes("two"));

  // Without a loaded level a slot save is refused when it is queued, and the queue stays empty.
  m_simulation.SetLevelLoaded(false);
  EXPECT_FALSE(queue.QueueSlotSave("auto.sav", SaveQueueText("x")));
  EXPECT_EQ(queue.GetRequestCount(), 0u);
}

// The sleepers are free functions, so they reach the queue and the counter through these globals.
// The pointer must be set before a Flush that uses the refilling sleeper.
SaveQueue* g_flushRefilledQueue = nullptr;
u32 g_flushSleeps = 0;

// Takes the place of the wait between Flush's passes and queues a new slot save each time, so the
// queue never runs empty by itself.
void SaveQueueRefillingSleeper(u32 ms) {
  EXPECT_EQ(ms, 33u);
  ++g_flushSleeps;
  g_flushRefilledQueue->QueueSlotSave("auto.sav", SaveQueueText("again"));
}

void SaveQueueCountingSleeper(u32) { ++g_flushSleeps; }

TEST_F(SaveQueueTest, FlushWritesEverythingButStopsAfter299Passes) {
  SaveQueue queue;
  g_flushRefilledQueue = &queue;
  g_flushSleeps = 0;
  queue.SetSleeper(&SaveQueueRefillingSleeper);
  queue.QueueSlotSave("auto.sav", SaveQueueText("x"));
  queue.Flush();
  // Each pass writes one request and then sleeps, and the sleep queues another. Only the limit on
  // passes ends the loop, and the request added by the last sleep is still waiting.
  EXPECT_EQ(g_flushSleeps, 299u);
  EXPECT_EQ(queue.GetRequestCount(), 1u);

  g_flushSleeps = 0;
  queue.SetSleeper(&SaveQueueCountingSleeper);
  queue.QueueOptions(GameOptions());
  queue.Flush();
  // The slot save left from the first Flush and the new options request take one pass each, and
  // the last pass sleeps too.
  EXPECT_EQ(g_flushSleeps, 2u);
  EXPECT_EQ(queue.GetRequestCount(), 0u);
}

TEST_F(SaveQueueTest, DestroyingTheQueueWritesWhatIsStillQueued) {
  {
    SaveQueue queue;
    // The destructor flushes; with this sleeper it does so without really waiting.
    queue.SetSleeper(&SaveQueueCountingSleeper);
    GameOptions options;
    options.MusicVolume = 0.25f;
    queue.QueueOptions(options);
  }
  EXPECT_TRUE(Exists("options.sav"));
  EXPECT_EQ(SaveIndicatorCalls().back(), false);
}

// A failed write keeps the old file, sets the status, logs the file and the
// status at once and shows one error box when the queue falls idle; the
// program logs that box at the end of its frame.
TEST_F(SaveQueueTest, FailedWritesKeepTheOldFileAndReportOnTheFallingEdge) {
  struct Case {
    const char* what;
    const char* request;
    plat::FileFaults faults;
    u32 status;
    const char* meaning;  // the step that failed and the system's text
  };
  // Zero means no fault, except for the byte limit, where -1 means none. A failOpenAt of 1 fails
  // the first open.
  auto faults = [](int failOpenAt, long long limit, int writeError, int syncError, int renameError) {
    plat::FileFaults f;
    f.failOpenAt = failOpenAt;
    f.writeLimit = limit;
    f.writeError = writeError;
    f.syncError = syncError;
    f.renameError = renameError;
    return f;
  };
  // The short write and the full disk both stop after 5 bytes, inside the 8-byte header; only
  // ENOSPC turns status 3 into 5. The options limit of 10 stops inside the count, at bytes 8 to
  // 11. An open failure is status 3 for a slot but 9 for the options, while a full disk is 5 for
  // both.
  const Case cases[] = {
      {"slot file cannot be opened", "auto.sav", faults(1, -1, 0, 0, 0), 3,
       "the temporary file could not be created: Permission denied"},
      {"short write", "auto.sav", faults(0, 5, 0, 0, 0), 3, "the device stopped taking data"},
      {"disk full", "auto.sav", faults(0, 5, ENOSPC, 0, 0), 5, "the disk is full: No space left on device"},
      {"fsync fails", "auto.sav", faults(0, -1, 0, EIO, 0), 3, "the file could not be synced: Input/output error"},
      {"rename fails", "auto.sav", faults(0, -1, 0, 0, EXDEV), 3,
       "the new file could not replace the old one: Invalid cross-device link"},
      {"options cannot be opened", "options", faults(1, -1, 0, 0, 0), 9,
       "the temporary file could not be created: Permission denied"},
      {"options disk full", "options", faults(0, 10, ENOSPC, 0, 0), 5, "the disk is full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool options = std::string(c.request) == "options";
    const std::string file = options ? "options.sav" : "LV_save_0";
    // An earlier file has to exist, or keeping the old one could not be seen.
    PutFile(file, "old");
    ClearMessageBoxQueue();
    SaveQueue queue;
    if (options) queue.QueueOptions(GameOptions());
    else queue.QueueSlotSave(c.request, SaveQueueText("new save text"));
    LogCapture log;
    plat::SetFileFaults(c.faults);
    queue.Update(0.033f);
    plat::ClearFileFaults();
    EXPECT_EQ(queue.GetStatus(), c.status);
    EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR Game: save: " + file + " was not written (status " +
                                                  std::to_string(c.status) + ": " + c.meaning + ")"});
    // A failed request is dropped, not tried again, and at this point there is a log line but no
    // box yet.
    EXPECT_EQ(queue.GetRequestCount(), 0u);
    EXPECT_EQ(GetMessageBoxCount(), 0u);
    EXPECT_EQ(FileBytes(file), "old");
    // The listing shows that the temporary file of the failed write is gone as well.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{file});
    // This Update finds nothing to write, and that is when the box appears. The one after it must
    // not add a second box.
    queue.Update(0.033f);
    ASSERT_EQ(GetMessageBoxCount(), 1u);
    EXPECT_STREQ(GetMessageBox(0)->title.ToUtf8().CStr(), kSaveQueueMissingCode);
    EXPECT_STREQ(GetMessageBox(0)->message.ToUtf8().CStr(), kSaveQueueMissingCode);
    EXPECT_EQ(GetMessageBox(0)->type, 1);
    queue.Update(0.033f);
    EXPECT_EQ(GetMessageBoxCount(), 1u);
    MessageBoxQueue::Get().Close(1);
    EXPECT_EQ(GetMessageBoxCount(), 0u);
    ::remove(PathOf(file).c_str());
  }
}

// Once the new file has replaced the old one it is what a reader sees: a
// folder that cannot be synced afterwards leaves it written, and the log
// says it may not survive a power cut rather than that it was not written.
TEST_F(SaveQueueTest, AFolderThatCannotBeSyncedAfterTheRenameLeavesTheSaveWrittenWithAWarning) {
  PutFile("LV_save_0", "old");
  ClearMessageBoxQueue();
  SaveQueue queue;
  queue.QueueSlotSave("auto.sav", SaveQueueText("new save text"));
  LogCapture log;
  plat::FileFaults faults;
  faults.folderSyncError = EIO;
  plat::SetFileFaults(faults);
  queue.Update(0.033f);
  plat::ClearFileFaults();
  // Status 0 together with a WARN line: the save counts as done, unlike the failures before the
  // rename, which log an ERROR and set a status.
  EXPECT_EQ(queue.GetStatus(), 0u);
  EXPECT_EQ(log.lines, std::vector<std::string>{"WARN Game: save: LV_save_0 was written but may not survive a power "
                                                "cut (the folder could not be synced: Input/output error)"});
  EXPECT_NE(FileBytes("LV_save_0"), "old");
  // An error box would only come on an idle Update, so checking after the first one alone would
  // prove nothing.
  queue.Update(0.033f);
  EXPECT_EQ(GetMessageBoxCount(), 0u) << "nothing was lost: no error box";
}

TEST_F(SaveQueueTest, SlotReadsAnswerFalseSilentlyForShortForeignOrOldFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  // Exactly 8 bytes is a valid file with an empty text; 7 cut the header. Only version 11 is
  // accepted, neither 10 nor 12. The zero byte stays part of the text because its length comes
  // from the file size, not from a terminator.
  const Case cases[] = {
      {"missing", "<none>", false},
      {"empty", "", false},
      {"7 bytes", SaveQueueSlotBytes("").substr(0, 7), false},
      {"8 bytes", SaveQueueSlotBytes(""), true},
      {"other tag", LittleEndianWord(0x4B575046) + LittleEndianWord(11) + "abc", false},
      {"version 10", SaveQueueSlotBytes("abc", 10), false},
      {"version 12", SaveQueueSlotBytes("abc", 12), false},
      {"text", SaveQueueSlotBytes("abc"), true},
      {"zero inside", SaveQueueSlotBytes(std::string("a\0b", 3)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::remove(PathOf("LV_save_0").c_str());
    if (c.bytes != "<none>") PutFile("LV_save_0", c.bytes);
    SaveQueue queue;
    String text;
    EXPECT_EQ(queue.LoadSlot("auto.sav", &text), c.ok);
    if (c.ok) {
      ASSERT_EQ(text.Length(), c.bytes.size() - 8);
      EXPECT_EQ(std::string(text.Data(), text.Length()), c.bytes.substr(8));
    }
    // A slot that does not read leaves the status at 0 and shows no box; a bad options file sets a
    // status.
    EXPECT_EQ(queue.GetStatus(), 0u);
    EXPECT_EQ(GetMessageBoxCount(), 0u);
  }
}

TEST_F(SaveQueueTest, SlotFilesOverTheCapAreNotReadIntoMemory) {
  PutFile("LV_save_0", SaveQueueSlotBytes("abc"));
  // Growing the file with truncate appends zero bytes and keeps the valid tag and version, so size
  // alone decides. The cap covers the whole file: 16777216 bytes are read, one more is refused.
  ASSERT_EQ(::truncate(PathOf("LV_save_0").c_str(), (16 << 20) + 1), 0);
  u32 tag = 0, version = 0;
  String text;
  EXPECT_FALSE(ReadSaveSlotFile(&tag, &version, &text));
  ASSERT_EQ(::truncate(PathOf("LV_save_0").c_str(), 16 << 20), 0);
  EXPECT_TRUE(ReadSaveSlotFile(&tag, &version, &text));
  // The text is the file less its 8-byte header, 16777208 bytes.
  EXPECT_EQ(text.Length(), (16u << 20) - 8);
}

// Corrupt options files: the defined status, at most one box, and the
// record keeps its defaults wherever the file gives nothing usable.
TEST_F(SaveQueueTest, CorruptOptionsFilesGiveTheirStatusAndKeepDefaults) {
  const std::string header = LittleEndianWord(0x4B575046) + LittleEndianWord(0);
  // This is 30 characters, so OptionsFileBytes stores a count of 31 and makes 43 bytes. "count one
  // past the end" claims 32 where 31 follow, and the cut to 42 bytes loses just the closing zero.
  // The volume of 0.25 differs from the default 0.8, which shows whether the text was used.
  const std::string good = "GameOptions{MusicVolume=0.25;}";
  struct Case {
    std::string what;
    std::string bytes;
    bool ok;
    u32 status;
    u32 boxes;
    f32 music;
  };
  // A missing file is status 9 without a box; one that is not accepted is 7 with a box. The count
  // 0xFFFFFFFF plus the 12 bytes before the text wraps to 11 in 32 bits, so a length check must
  // not be fooled by that sum. Once tag, version and count hold, loading succeeds even when the
  // text is broken: values read before the error stay, and text that is no block leaves the
  // defaults.
  std::vector<Case> cases = {
      {"missing", "<none>", false, 9, 0, 0.8f},
      {"first word 0", LittleEndianWord(0) + LittleEndianWord(0), false, 7, 1, 0.8f},
      {"wrong tag", OptionsFileBytes(good, 0x4B575347), false, 7, 1, 0.8f},
      {"version 10", OptionsFileBytes(good, 0x4B575046, 10), false, 7, 1, 0.8f},
      {"version 12", OptionsFileBytes(good, 0x4B575046, 12), false, 7, 1, 0.8f},
      // A file cut short (its count runs past the end, or the count itself
      // is cut) is read as one that is not ours.
      {"8 bytes", header, false, 7, 1, 0.8f},
      {"count 0", header + LittleEndianWord(0), true, 0, 0, 0.8f},
      {"count 0xFFFFFFFF", header + LittleEndianWord(0xFFFFFFFFu) + good, false, 7, 1, 0.8f},
      {"count past the end", header + LittleEndianWord(unsigned(good.size() + 5)) + good, false, 7, 1, 0.8f},
      {"count one past the end", header + LittleEndianWord(unsigned(good.size() + 2)) + good + '\0', false, 7, 1,
       0.8f},
      {"no trailing zero", header + LittleEndianWord(unsigned(good.size())) + good, true, 0, 0, 0.25f},
      {"good", OptionsFileBytes(good), true, 0, 0, 0.25f},
      {"syntax errors", OptionsFileBytes("GameOptions{MusicVolume=0.25;;Bogus==}{"), true, 0, 0, 0.25f},
      {"not a block", OptionsFileBytes("}}}]]"), true, 0, 0, 0.8f},
  };
  for (u32 size = 0; size < 12; ++size) {
    const std::string full = OptionsFileBytes(good);
    // Under 8 bytes the header is cut; 8 to 11 the count is.
    cases.push_back({"size " + std::to_string(size), full.substr(0, size), false, 7, 1, 0.8f});
  }
  // Cut anywhere inside the text, the count runs past the end.
  for (u32 size : {13u, 20u, u32(OptionsFileBytes(good).size() - 1)})
    cases.push_back({"size " + std::to_string(size), OptionsFileBytes(good).substr(0, size), false, 7, 1, 0.8f});
  LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::remove(PathOf("options.sav").c_str());
    if (c.bytes != "<none>") PutFile("options.sav", c.bytes);
    // The box queue is shared by the whole process, so a box from the previous case would be
    // counted here.
    ClearMessageBoxQueue();
    SaveQueue queue;
    GameOptions options;
    EXPECT_EQ(queue.LoadOptions(&options), c.ok);
    EXPECT_EQ(queue.GetStatus(), c.status);
    // Load errors show their box at once, with no Update in between, while write errors wait for
    // an idle one.
    EXPECT_EQ(GetMessageBoxCount(), c.boxes);
    if (c.boxes != 0) {
      EXPECT_STREQ(GetMessageBox(0)->message.ToUtf8().CStr(), kSaveQueueMissingCode);
    }
    EXPECT_EQ(options.MusicVolume, c.music);
  }
}

// An options file that did not read as ours is kept as "options.sav.bad"
// before the first options write replaces it; one that read, or none, is not.
TEST_F(SaveQueueTest, ADamagedOptionsFileIsKeptAsBadBeforeTheFirstWriteReplacesIt) {
  const std::string good = OptionsFileBytes("GameOptions{MusicVolume=0.25;}");
  struct Case {
    const char* what;
    std::string bytes;
    // Only null or not matters here: a non-null value means that a backup is expected, and its
    // bytes are compared with the case's own.
    const char* kept;  // what "options.sav.bad" holds afterwards
  };
  const Case cases[] = {
      {"foreign", LittleEndianWord(0x4B575347) + LittleEndianWord(11) + "abc", "foreign"},
      {"count past the end", good.substr(0, good.size() - 4), "count past the end"},
      {"header only", good.substr(0, 8), "header only"},
      {"good", good, nullptr},
      {"missing", "<none>", nullptr},
  };
  LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Backup state lives outside the queue, so a new SaveQueue alone would not clear it between
    // cases.
    ForgetSaveFileBackups();
    ::remove(PathOf("options.sav").c_str());
    ::remove(PathOf("options.sav.bad").c_str());
    if (c.bytes != "<none>") PutFile("options.sav", c.bytes);
    SaveQueue queue;
    GameOptions options;
    queue.LoadOptions(&options);
    // Loading only marks the file as needing a backup; the copy is made by the next options write.
    EXPECT_EQ(IsProfileFileBackupPending(), c.kept != nullptr);
    queue.QueueOptions(options);
    queue.Update(0.033f);
    EXPECT_EQ(queue.GetStatus(), 0u);
    EXPECT_EQ(FileBytes("options.sav"), OptionsFileBytes(SaveQueue::BuildOptionsText(options).CStr()));
    EXPECT_EQ(FileBytes("options.sav.bad"), c.kept != nullptr ? c.bytes : "<missing>");
    EXPECT_FALSE(IsProfileFileBackupPending());
    // The second write has nothing left to keep.
    queue.QueueOptions(options);
    queue.Update(0.033f);
    // A second copy would put the freshly written options into the .bad file and lose the damaged
    // bytes.
    EXPECT_EQ(FileBytes("options.sav.bad"), c.kept != nullptr ? c.bytes : "<missing>");
  }
}

// While the damaged file cannot be kept it is not written over: the write
// fails as any other, and the next one makes the copy first.
TEST_F(SaveQueueTest, ADamagedOptionsFileThatCannotBeKeptIsNotReplaced) {
  const std::string foreign = LittleEndianWord(0x4B575347) + LittleEndianWord(11) + "abc";
  PutFile("options.sav", foreign);
  SaveQueue queue;
  GameOptions options;
  EXPECT_FALSE(queue.LoadOptions(&options));
  plat::FileFaults faults;
  // Both faults are needed: with only one of them the backup could still be made the other way.
  faults.failOpenAt = 1;  // the copy cannot read the file...
  faults.renameError = EXDEV;  // ... nor move it aside
  LogCapture log;
  plat::SetFileFaults(faults);
  queue.QueueOptions(options);
  queue.Update(0.033f);
  plat::ClearFileFaults();
  EXPECT_EQ(queue.GetStatus(), 3u);
  EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR Game: save: options.sav was not written (status 3: the "
                                                "damaged file could not be moved aside: Invalid cross-device link)"});
  EXPECT_EQ(FileBytes("options.sav"), foreign);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"options.sav"});
  // The mark outlasts the failed write, so a later write still knows that it must make the copy
  // first.
  EXPECT_TRUE(IsProfileFileBackupPending());
  // Queued again because the failed request was dropped.
  queue.QueueOptions(options);
  queue.Update(0.033f);
  EXPECT_EQ(queue.GetStatus(), 0u);
  EXPECT_EQ(FileBytes("options.sav.bad"), foreign);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"options.sav", "options.sav.bad"}));
}

TEST_F(SaveQueueTest, OptionsRoundTripThroughTheFile) {
  SaveQueue queue;
  GameOptions written;
  written.Brightness = 0.5f;
  written.FXVolume = 0.125f;
  written.Windowed = 1;
  written.SetRemap(42, 3, 0);
  queue.QueueOptions(written);
  queue.Update(0.033f);
  GameOptions read;
  ASSERT_TRUE(queue.LoadOptions(&read));
  // Comparing the built texts covers every field they contain, not just the ones set above.
  EXPECT_STREQ(SaveQueue::BuildOptionsText(read).CStr(), SaveQueue::BuildOptionsText(written).CStr());
}

TEST_F(SaveQueueTest, SlotSizesTimesAndDeletingSaveFiles) {
  // A missing file answers 0 for size and time rather than reporting an error.
  EXPECT_EQ(GetSaveSlotFileSize("LV_save_3"), 0u);
  EXPECT_EQ(GetSaveSlotFileTime("LV_save_3"), 0u);
  PutFile("LV_save_3", "12345");
  EXPECT_EQ(GetSaveSlotFileSize("LV_save_3"), 5u);
  // The first entry is the access time and the second the modification time, both in whole
  // seconds.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, PathOf("LV_save_3").c_str(), times, 0), 0);
  EXPECT_EQ(GetSaveSlotFileTime("LV_save_3"), 1700000000u);

  PutFile("options.sav", "x");
  PutFile("other.sav", "x");
  PutFile("LV_DLC_save_0", "x");
  DeleteAllSaveFiles();
  // Despite its name the call removes only the two .sav files here; both slot files stay.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"LV_DLC_save_0", "LV_save_3"}));
}

}  // namespace
