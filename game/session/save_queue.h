// SaveQueue: everything the game keeps between runs is written through it.
// Writes are queued as named requests and carried out one per Update, so a
// burst of saves collapses to the newest request of each name; reads go
// straight to the files.
//
// The request "options" is the options file "options.sav" under the
// profile root (file root 6): tag, version, then the options text as a
// counted string (u32 length + 1, the text, a zero byte; count 0 alone for
// an empty text). Every other request is the selected save-slot file under
// the save root (save_files.h); its name never becomes a file name.
//
// Ownership: the game profile owns the queue (null when storage is off).
// Destroying it flushes what is still queued first (bounded as Flush).
// Threads: main thread, under the profile's lock except Flush.
// Failures: the status word keeps the outcome of the last file operation
// (save_files.h SaveStatus). A failed write logs an ERROR naming its file
// and status at once, and shows an error box when the queue next becomes
// idle. An options file that is not ours (another tag or version, or cut
// short: its text's count runs past the end) reads as incompatible (status
// 7), shows an error box and is kept as "options.sav.bad" before the next
// options write replaces it. A failed slot read shows nothing.
#pragma once

#include <vector>

#include "core/text/string.h"
#include "core/types.h"

struct GameOptions;

// Shows the saving screen for true, marks saving finished for false. Null
// unless the application installs one.
extern void (*SaveIndicatorHook)(bool saving);

struct SaveRequest {
  String name;
  u32 tag = 0;
  u32 version = 0;
  String payload;
  String spare;
};

class SaveQueue {
public:
  static constexpr u32 kFlushPasses = 299;
  static constexpr u32 kFlushSleepMs = 33;

  SaveQueue();
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Writes the first queued request (if any), drops it whatever the
  // outcome, and reports errors on the falling edge of busy.
  void Update(f32 dt);
  // Updates (dt 0.033) and sleeps 33 ms while requests are queued, at most
  // 299 passes; whatever is left stays queued.
  void Flush();

  // False (nothing queued) while no level is loaded.
  bool QueueSlotSave(const char* name, const String& payload);
  // Queues the record's saved attributes as the "options" request.
  bool QueueOptions(const GameOptions& options);

  bool LoadSlot(const char* name, String* text);
  // Reads "options.sav" over `options`; false (record untouched) when the
  // file is missing or not ours.
  bool LoadOptions(GameOptions* options);

  // The text for the status word's message.
  const char* StatusText() const;
  u32 GetStatus() const { return m_status; }
  bool IsBusy() const { return m_busy; }
  u32 GetRequestCount() const { return u32(m_requests.size()); }
  const SaveRequest& GetRequest(u32 index) const { return m_requests[index]; }

  // Tests replace the sleep of Flush.
  typedef void (*SleepFn)(u32 ms);
  void SetSleeper(SleepFn sleeper) { m_sleep = sleeper; }

  // Writes one request to its file, setting the status word; true when it
  // is on disk.
  bool WriteRequest(const SaveRequest& request);

  // The options text of a record: the block "GameOptions{...}".
  static String BuildOptionsText(const GameOptions& options);

private:
  void Enqueue(SaveRequest&& request);
  bool ReadRequest(const char* name, u32 tag, u32 version, String* payload);
  bool WriteSlotFile(const SaveRequest& request);
  bool WriteOptionsFile(const SaveRequest& request);
  void ShowStatusBox() const;

  std::vector<SaveRequest> m_requests;
  u32 m_status = 0;
  bool m_busy = false;
  bool m_optionsOnly = false;
  SleepFn m_sleep;
};
