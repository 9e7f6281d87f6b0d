// The message-box queue: modal boxes the game asks the player to read or
// answer. The front end shows the last request in the queue, so a new box
// covers the one on screen.
//
// For now the queue only records what is asked of it: nothing draws the
// boxes yet and no handler is called. Until something does, the program
// takes the queued boxes at the end of each frame and logs them
// (LogAndTakeMessageBoxes), so what a box would say is not lost. Callers
// that must not stack the same box twice remember the ticket
// QueueMessageBox gave them and ask IsLastQueuedMessageBox before queuing
// again.
//
// Lifetime: one process-wide queue, empty at start; ClearMessageBoxQueue
// frees every request without calling a handler.
// Threads: main thread only; the queue has no lock.
// Failures: none; null texts are queued as empty texts.
#pragma once

#include <string>

#include "core/types.h"

// Called once with the player's answer and the data given with the request.
typedef void (*MessageBoxHandler)(s32 result, void* userData);

struct MessageBoxRequest {
  std::string title;
  std::string message;
  s32 type = 0;  // 1: a notice with one button, 3: a confirmation
  MessageBoxHandler handler = nullptr;
  void* userData = nullptr;
  s32 ticket = 0;  // what QueueMessageBox returned for this request
};

// Appends a request and returns its ticket: one more than the last ticket
// given (the first is 1).
s32 QueueMessageBox(const char* title, const char* message, s32 type, MessageBoxHandler handler,
                    void* userData);
// Empties the queue without calling any handler.
void ClearMessageBoxQueue();

// True while the request queued with `ticket` is the last one in the queue
// (the box on screen); false for an empty queue and for ticket 0.
bool IsLastQueuedMessageBox(s32 ticket);

u32 GetMessageBoxCount();
// The request at `index` (0: the oldest), or null past the end.
const MessageBoxRequest* GetMessageBox(u32 index);

// Takes every queued request off the queue, oldest first, and logs its
// title and text on channel 2 ("message box \"<title>\": <text>"): an
// ERROR for a box titled as an error (kLC_TitleError), a WARN for one
// titled as a warning (kLC_TitleWarning), an informational line for any
// other. No handler is called. Returns how many were taken.
u32 LogAndTakeMessageBoxes();
