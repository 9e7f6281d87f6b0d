#include "ui/message_box_queue.h"

#include <vector>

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
  request.ticket = ++queue.ticket;
  queue.requests.push_back(std::move(request));
  return queue.ticket;
}

void ClearMessageBoxQueue() {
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
