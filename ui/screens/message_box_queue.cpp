/*
 * Keeps a stack of message box requests and mirrors its newest entry into one Flash movie.
 * Requests are pushed at the back and taken off at the back, and a ticket counter moves on
 * whenever another request comes to the top. The screen is driven by polling: each Update either
 * hides the movie or compares the ticket it last wrote with the queue's and rewrites the movie's
 * variables on a difference. The answer comes back through a script function that closes the top
 * request and so calls its handler.
 */
#include "ui/screens/message_box_queue.h"

extern "C" {
#include <lua.h>
}

#include "core/log/log.h"
#include "object/script/script_binding_table.h"
#include "render/scene/scene_graph.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"

namespace {

constexpr f32 kBoxStep = 1.0f / 30.0f;

WString WideOf(const char* text) {
  WString wide;
  if (text != nullptr && text[0] != '\0') wide.AppendUtf8(text);
  return wide;
}

}  // namespace

MessageBoxQueue& MessageBoxQueue::Get() {
  static MessageBoxQueue queue;
  return queue;
}

s32 MessageBoxQueue::Queue(const char* title, const char* message, s32 type, MessageBoxHandler handler,
                           uintptr_t userData) {
  MessageBoxRequest request;
  request.title = WideOf(title);
  request.message = WideOf(message);
  request.type = type;
  request.handler = handler;
  request.userData = userData;
  request.queuedTicket = ++m_ticket;
  m_requests.push_back(std::move(request));
  return m_ticket;
}

void MessageBoxQueue::Close(s32 result) {
  if (m_requests.empty()) return;
  // The request leaves the queue before its handler runs: the handler may
  // queue a box of its own, which then lies over the older ones.
  const MessageBoxRequest closed = m_requests.back();
  m_requests.pop_back();
  ++m_closed;
  if (closed.handler != nullptr) closed.handler(result, closed.userData);
  // Makes the screen rewrite the movie for the box uncovered. With tickets 1 and 2 queued, closing
  // the second moves the ticket to 3, which differs from the shown 2. An emptied queue needs no
  // change, as hiding the movie resets the shown ticket.
  if (!m_requests.empty()) ++m_ticket;
}

// Swapping with a temporary also releases the vector's storage. The ticket keeps its value, so
// later requests don't reuse old numbers.
void MessageBoxQueue::Clear() { std::vector<MessageBoxRequest>().swap(m_requests); }

s32 QueueMessageBox(const char* title, const char* message, s32 type, MessageBoxHandler handler,
                    uintptr_t userData) {
  return MessageBoxQueue::Get().Queue(title, message, type, handler, userData);
}

void ClearMessageBoxQueue() { MessageBoxQueue::Get().Clear(); }

// Compares the request's own ticket, not the queue's, which Close moves on: an older box queued as
// 1 still answers to 1 once the queue stands at 3.
bool IsLastQueuedMessageBox(s32 ticket) {
  const MessageBoxQueue& queue = MessageBoxQueue::Get();
  return ticket != 0 && !queue.IsEmpty() && queue.Top().queuedTicket == ticket;
}

u32 GetMessageBoxCount() { return MessageBoxQueue::Get().Count(); }

// The pointer leads into the queue's vector, so it must not be kept across a Queue, Close or
// Clear.
const MessageBoxRequest* GetMessageBox(u32 index) { return MessageBoxQueue::Get().At(index); }

// ---------------------------------------------------------------- screen

MessageBoxScreen::MessageBoxScreen() { FlashMovie::AddDestroyListener(&OnMovieDestroyed, this); }

MessageBoxScreen::~MessageBoxScreen() { FlashMovie::RemoveDestroyListener(&OnMovieDestroyed, this); }

void MessageBoxScreen::OnMovieDestroyed(void* context, FlashMovie* movie) {
  auto* screen = static_cast<MessageBoxScreen*>(context);
  if (screen->m_movie == movie) {
    screen->m_movie = nullptr;
    // Tickets count up from 0, so -1 matches none and forces a full write into the next movie.
    screen->m_shownTicket = -1;
  }
}

void MessageBoxScreen::Update() {
  if (MessageBoxQueue::Get().IsEmpty())
    HideMessageBox();
  else
    ShowMessageBox();
}

bool MessageBoxScreen::MakeMovie() {
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (ui == nullptr) return false;
  FlashMovie* movie = ui->LoadMovie(kMovie, 3, false);
  if (movie != nullptr && movie->IsDetached()) {
    // A name the data does not hold: nothing can be shown.
    ui->RemoveMovie(&movie, true);
    movie = nullptr;
  }
  if (movie != nullptr) movie = ui->AddMovie(movie, 0, kDepth, true);
  if (movie == nullptr) {
    // Update retries while a request waits, so the flag limits the log to one warning until a load
    // succeeds.
    if (!m_warned) Log::Print(kLOGCHAN_2, kLOG_Warning, "message box: %s does not play", kMovie);
    m_warned = true;
    return false;
  }
  m_warned = false;
  {
    FlashLockHold hold;
    movie->layer = 1;
    movie->takesInput = true;
    movie->arrowKeyNavigation = true;
    movie->SetTransparentBackground(true);
  }
  // Set before the advance below, so that OnMovieDestroyed can clear it if the movie goes away
  // during that step. True is returned even then, which is why the caller checks m_movie again.
  m_movie = movie;
  m_shownTicket = -1;
  ui->PushFocus(movie);
  ui->AdvanceMovie(movie, kBoxStep);
  return true;
}

void MessageBoxScreen::ShowMessageBox() {
  const MessageBoxQueue& queue = MessageBoxQueue::Get();
  if (m_movie != nullptr && m_shownTicket == queue.GetTicket()) return;
  if (m_movie == nullptr && !MakeMovie()) return;
  // The advance may have run the movie's script, which may have closed
  // the box or taken the movie away.
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (m_movie == nullptr || ui == nullptr) return;
  if (queue.IsEmpty()) return;
  const MessageBoxRequest& top = queue.Top();
  m_movie->SetVariableWideText("g_sModalTitle", top.title.CStr());
  m_movie->SetVariableWideText("g_sModalBody", top.message.CStr());
  m_movie->SetVariableNumber("g_iModalType", f64(top.type));
  // Recorded before the advance: a script that closes the box there changes the queue's ticket,
  // and the next Update sees the difference. The advance can also invalidate `top`, so it comes
  // last.
  m_shownTicket = queue.GetTicket();
  ++m_shown;
  ui->AdvanceMovie(m_movie, kBoxStep);
}

void MessageBoxScreen::HideMessageBox() {
  FlashMovieManager* ui = FlashMovieManager::Get();
  if (m_movie == nullptr || ui == nullptr) return;
  // Taken ahead of the manager calls because the lock order puts the device before the Flash lock.
  SceneDeviceHold device;
  ui->RemoveFocus(m_movie);
  FlashMovie* movie = m_movie;
  // Cleared before the removal, which works on the local copy, so the destroy listener finds
  // nothing left to reset.
  m_movie = nullptr;
  m_shownTicket = -1;
  ui->RemoveMovie(&movie, false);
}

MessageBoxScreen& GetMessageBoxScreen() {
  // Never destroyed: the movie manager may destroy the movie during static
  // destruction, and the screen must still be there to hear of it.
  static auto* screen = new MessageBoxScreen;
  return *screen;
}

// ---------------------------------------------------------------- script

namespace {

// Answers from the queue, so it is true even while the movie could not be loaded.
int Game_IsModalDialogActive(lua_State* state) {
  lua_pushboolean(state, MessageBoxQueue::Get().IsEmpty() ? 0 : 1);
  return 1;
}

int Game_CloseModalDialog(lua_State* state) {
  // Any other argument count leaves the box open; a single argument that is not a number still
  // closes it, with result 0.
  if (lua_gettop(state) != 1) return 0;
  // Truncated toward zero; a value no 32-bit answer can hold is none.
  const lua_Number value = lua_type(state, 1) == LUA_TNUMBER ? lua_tonumber(state, 1) : 0.0;
  // The bounds are exclusive and lie one past the s32 range: 2.9 gives 2, 2147483648.0 gives 0,
  // and NaN fails both comparisons and gives 0.
  const s32 result = value > -2147483649.0 && value < 2147483648.0 ? s32(value) : 0;
  MessageBoxQueue::Get().Close(result);
  return 0;
}

}  // namespace

void RegisterMessageBoxScriptFunctions() {
  // Keeps a repeated call from appending the same two bindings again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  g_gameScriptBindings.Append("IsModalDialogActive", &Game_IsModalDialogActive);
  g_gameScriptBindings.Append("CloseModalDialog", &Game_CloseModalDialog);
}
