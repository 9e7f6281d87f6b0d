// The modal message boxes: any part of the game queues a box (a title, a
// message, a type that tells the movie which buttons to offer, and a
// handler that receives the player's answer); the box on screen is always
// the last request, so a new box covers the one shown.
//
// MessageBoxQueue: the one process-wide queue. Its ticket changes whenever
// the box on top changes (a new request, or a close that leaves boxes), so
// the screen writes the movie only when something new is to be shown.
// Close copies the top request, removes it and only then calls its handler,
// so a handler may queue another box (shown next, over the older ones).
// Callers that must not stack the same box twice keep the value
// QueueMessageBox returned and ask IsLastQueuedMessageBox.
//
// MessageBoxScreen: shows the top request in the movie
// "UI/Flash/MessageBox/MessageBox" while the queue holds one and takes the
// movie away once it is empty; the front end's per-frame update drives it.
// The movie answers through the "game" function CloseModalDialog.
//
// Lifetime: the queue exists for the whole run; ClearMessageBoxQueue frees
// every request without calling a handler. The screen forgets its movie
// when the movie manager destroys it. Threads: main thread only; nothing
// is locked here (the movie's setters take the Flash lock). Failures: null
// texts are queued as empty texts; a movie that cannot be loaded leaves the
// request queued and is tried again at the next update.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/string.h"
#include "core/types.h"

class FlashMovie;

// Called once with the player's answer and the word given with the request.
typedef void (*MessageBoxHandler)(s32 result, uintptr_t userData);

struct MessageBoxRequest {
  WString title;
  WString message;
  s32 type = 0;  // 1: a notice with one button, 3: a confirmation
  MessageBoxHandler handler = nullptr;
  uintptr_t userData = 0;
  // What QueueMessageBox returned for this request (the callers' check).
  s32 queuedTicket = 0;
};

class MessageBoxQueue {
public:
  static MessageBoxQueue& Get();

  s32 Queue(const char* title, const char* message, s32 type, MessageBoxHandler handler, uintptr_t userData);
  // The top request removed, then its handler called; nothing when empty.
  void Close(s32 result);
  void Clear();

  bool IsEmpty() const { return m_requests.empty(); }
  u32 Count() const { return u32(m_requests.size()); }
  // The request at `index` (0: the oldest), or null past the end.
  const MessageBoxRequest* At(u32 index) const { return index < m_requests.size() ? &m_requests[index] : nullptr; }
  // The box on screen; the empty request when none is queued.
  const MessageBoxRequest& Top() const { return m_requests.empty() ? m_empty : m_requests.back(); }
  s32 GetTicket() const { return m_ticket; }
  // Requests taken off by Close since the start.
  u32 GetClosedCount() const { return m_closed; }

private:
  std::vector<MessageBoxRequest> m_requests;
  s32 m_ticket = 0;
  MessageBoxRequest m_empty;
  u32 m_closed = 0;
};

// Appends a request (texts converted from UTF-8 to UTF-16) and returns the
// queue's new ticket.
s32 QueueMessageBox(const char* title, const char* message, s32 type, MessageBoxHandler handler,
                    uintptr_t userData);
// Empties the queue without calling any handler.
void ClearMessageBoxQueue();
// True while the request queued with `ticket` is the last one in the queue
// (the box on screen); false for an empty queue and for ticket 0.
bool IsLastQueuedMessageBox(s32 ticket);
u32 GetMessageBoxCount();
const MessageBoxRequest* GetMessageBox(u32 index);

class MessageBoxScreen {
public:
  static constexpr const char* kMovie = "UI/Flash/MessageBox/MessageBox";
  static constexpr s32 kDepth = 65525;

  MessageBoxScreen();
  ~MessageBoxScreen();
  MessageBoxScreen(const MessageBoxScreen&) = delete;
  MessageBoxScreen& operator=(const MessageBoxScreen&) = delete;

  // The front end's step: ShowMessageBox while requests wait, else
  // HideMessageBox.
  void Update();
  // Makes the movie when needed (focus pushed, advanced once), writes the
  // top request when the ticket changed, advances by 1/30 s.
  void ShowMessageBox();
  // The movie off the focus stack and removed, with the device taken.
  void HideMessageBox();

  FlashMovie* GetMovie() const { return m_movie; }
  s32 GetShownTicket() const { return m_shownTicket; }
  // Distinct boxes written into the movie since the start.
  u32 GetShownCount() const { return m_shown; }

private:
  static void OnMovieDestroyed(void* context, FlashMovie* movie);
  bool MakeMovie();

  FlashMovie* m_movie = nullptr;
  s32 m_shownTicket = -1;
  u32 m_shown = 0;
  bool m_warned = false;
};

// The screen the program's front end drives (made on first use).
MessageBoxScreen& GetMessageBoxScreen();

// "game": IsModalDialogActive and CloseModalDialog.
void RegisterMessageBoxScriptFunctions();
