/*
 * Keeps box requests in one vector, oldest at the front, beside a counter that numbers them. Every
 * function here reaches both through TheMessageBoxQueue, so queuing, lookup and the logging drain
 * share one state. Emptying the queue leaves the counter alone, so a ticket from before a drain
 * does not match a box queued after it.
 */
#include "ui/message_box_queue.h"

#include <cstring>
#include <vector>

#include "core/log/log.h"
#include "ui/localisation/system_line_codes.h"

namespace {

struct MessageBoxQueueState {
  std::vector<MessageBoxRequest> requests;
  s32 ticket = 0;
};

MessageBoxQueueState& TheMessageBoxQueue() {
  static MessageBoxQueueState queue;
  return queue;
}

}  // namespace

s32 QueueMessageBox(const char* title, const char* message, s32 type, MessageBoxHandler handler,
                    void* userData) {
  MessageBoxQueueState& queue = TheMessageBoxQueue();
  MessageBoxRequest request;
  request.title = title ? title : "";
  request.message = message ? message : "";
  request.type = type;
  request.handler = handler;
  request.userData = userData;
  // Incrementing first makes the first ticket 1, which leaves 0 free to mean "no box" in
  // IsLastQueuedMessageBox.
  request.ticket = ++queue.ticket;
  queue.requests.push_back(std::move(request));
  return queue.ticket;
}

void ClearMessageBoxQueue() {
  // The swap also gives up the vector's storage, which clear() would keep; pointers from
  // GetMessageBox dangle afterwards.
  std::vector<MessageBoxRequest>().swap(TheMessageBoxQueue().requests);
}

bool IsLastQueuedMessageBox(s32 ticket) {
  const std::vector<MessageBoxRequest>& requests = TheMessageBoxQueue().requests;
  return ticket != 0 && !requests.empty() && requests.back().ticket == ticket;
}

u32 GetMessageBoxCount() { return u32(TheMessageBoxQueue().requests.size()); }

const MessageBoxRequest* GetMessageBox(u32 index) {
  const std::vector<MessageBoxRequest>& requests = TheMessageBoxQueue().requests;
  return index < requests.size() ? &requests[index] : nullptr;
}

u32 LogAndTakeMessageBoxes() {
  std::vector<MessageBoxRequest> taken;
  // The list moves to a local before anything is logged, so a request queued during the loop waits
  // for the next call.
  taken.swap(TheMessageBoxQueue().requests);
  // Without a line-code table every title reads the same: the error title
  // is asked first, so a box that may be an error is never logged as less.
  const char* errorTitle = SystemLineCodeText(kLC_TitleError);
  const char* warningTitle = SystemLineCodeText(kLC_TitleWarning);
  for (const MessageBoxRequest& box : taken) {
    const char* title = box.title.c_str();
    const int level = std::strcmp(title, errorTitle) == 0     ? kLOG_Error
                      : std::strcmp(title, warningTitle) == 0 ? kLOG_Warning
                                                              : kLOG_Info;
    Log::Print(kLOGCHAN_2, level, "message box \"%s\": %s", title, box.message.c_str());
  }
  return u32(taken.size());
}
