/*
 * Keeps what the game sets on a movie as a list of values that can be read back. SetVariable
 * stores at once, while QueueVariable and QueueElement append to a second list that Advance
 * replays in order. Both routes end in Store, which overwrites a matching entry or appends a new
 * one, so an entry keeps the place of its first set. A listener list shared by all movies is told
 * of each destruction.
 */
#include "ui/flash_movie.h"

#include <cstdio>

#include <mutex>

namespace {

// The kit's lock around a movie's variables: sets may come from any thread.
std::mutex& FlashLock() {
  // One mutex serves all movies. It is not recursive, so Store, which runs with it held, must not
  // lock it again.
  static std::mutex lock;
  return lock;
}

FlashValue FlashBoolean(bool value) {
  FlashValue v;
  v.kind = FlashValue::kBool;
  v.boolean = value;
  return v;
}

FlashValue FlashNumber(f64 value) {
  FlashValue v;
  v.kind = FlashValue::kNumber;
  v.number = value;
  return v;
}

FlashValue FlashText(const char* text) {
  FlashValue v;
  v.kind = FlashValue::kText;
  // Null becomes the empty text, since assigning a null pointer to std::string is undefined.
  v.text = text != nullptr ? text : "";
  return v;
}

}  // namespace

FlashMovie::FlashMovie(const Name& name) : m_name(name) {}

namespace {

struct DestroyListenerEntry {
  FlashMovie::DestroyListener listener;
  void* context;
};

// Never destroyed: movies may outlive static destruction's order.
std::vector<DestroyListenerEntry>& DestroyListeners() {
  static auto* listeners = new std::vector<DestroyListenerEntry>;
  return *listeners;
}

}  // namespace

FlashMovie::~FlashMovie() {
  // A copy: a listener may remove itself while it is told.
  const std::vector<DestroyListenerEntry> listeners = DestroyListeners();
  // The members still exist here, so a listener can read the movie's name and variables, but must
  // not keep the pointer. Because of the copy, a listener removed by an earlier one in this round
  // is still called.
  for (const DestroyListenerEntry& entry : listeners) entry.listener(entry.context, this);
}

void FlashMovie::AddDestroyListener(DestroyListener listener, void* context) {
  DestroyListeners().push_back({listener, context});
}

// Takes out one matching pair only; a pair added twice is told twice and needs two removals.
void FlashMovie::RemoveDestroyListener(DestroyListener listener, void* context) {
  std::vector<DestroyListenerEntry>& listeners = DestroyListeners();
  for (size_t i = 0; i < listeners.size(); ++i)
    if (listeners[i].listener == listener && listeners[i].context == context) {
      listeners.erase(listeners.begin() + s64(i));
      return;
    }
}

// An entry is identified by name and index together, so a plain variable (-1) and element 0 of the
// same name are separate. The whole value is replaced, so a number may become a text.
void FlashMovie::Store(const Name& variable, s64 index, const FlashValue& value) {
  if (variable.IsEmpty()) return;
  for (Entry& entry : m_variables)
    if (entry.variable == variable && entry.index == index) {
      entry.value = value;
      return;
    }
  m_variables.push_back(Entry{variable, index, value});
}

std::string FlashMovie::DescribeVariables() const {
  std::string out;
  char number[64];
  for (const Entry& entry : m_variables) {
    out += entry.variable.Text();
    if (entry.index >= 0) {
      std::snprintf(number, sizeof number, "[%lld]", static_cast<long long>(entry.index));
      out += number;
    }
    out += " = ";
    switch (entry.value.kind) {
      case FlashValue::kBool:
        out += entry.value.boolean ? "true" : "false";
        break;
      case FlashValue::kNumber:
        // %g keeps six significant digits: 3.0 prints as 3 and 1234567 as 1.23457e+06.
        std::snprintf(number, sizeof number, "%g", entry.value.number);
        out += number;
        break;
      case FlashValue::kText:
        out += '"';
        out += entry.value.text;
        out += '"';
        break;
      default:
        break;
    }
    out += '\n';
  }
  return out;
}

// The pointer leads into m_variables, so a later Store that grows the vector invalidates it; use
// it before setting more.
const FlashValue* FlashMovie::Find(const Name& variable, s64 index) const {
  for (const Entry& entry : m_variables)
    if (entry.variable == variable && entry.index == index) return &entry.value;
  return nullptr;
}

void FlashMovie::SetVariable(const Name& variable, bool value) {
  std::lock_guard<std::mutex> hold(FlashLock());
  Store(variable, -1, FlashBoolean(value));
}

void FlashMovie::SetVariable(const Name& variable, f64 value) {
  std::lock_guard<std::mutex> hold(FlashLock());
  Store(variable, -1, FlashNumber(value));
}

void FlashMovie::SetVariable(const Name& variable, const char* text) {
  std::lock_guard<std::mutex> hold(FlashLock());
  Store(variable, -1, FlashText(text));
}

void FlashMovie::SetBackgroundAlphaZero() { m_backgroundAlpha = 0.0f; }

void FlashMovie::QueueVariable(const Name& variable, f64 value) {
  if (!variable.IsEmpty()) m_queue.push_back(Entry{variable, -1, FlashNumber(value)});
}

void FlashMovie::QueueVariable(const Name& variable, const char* text) {
  if (!variable.IsEmpty()) m_queue.push_back(Entry{variable, -1, FlashText(text)});
}

void FlashMovie::QueueElement(const Name& variable, u32 index, f64 value) {
  // Widening to s64 keeps the largest u32 index, 4294967295, from becoming the -1 of a plain
  // variable.
  if (!variable.IsEmpty()) m_queue.push_back(Entry{variable, s64(index), FlashNumber(value)});
}

void FlashMovie::QueueElement(const Name& variable, u32 index, const char* text) {
  if (!variable.IsEmpty()) m_queue.push_back(Entry{variable, s64(index), FlashText(text)});
}

const FlashValue* FlashMovie::GetVariable(const Name& variable) const { return Find(variable, -1); }

const FlashValue* FlashMovie::GetElement(const Name& variable, u32 index) const {
  return Find(variable, s64(index));
}

// Queued values win over direct sets made before the advance: queue 5, set 7, advance, and the
// variable holds 5. The lock spans the whole replay, so no direct set lands between two queued
// ones.
void FlashMovie::Advance(f32 seconds) {
  {
    std::lock_guard<std::mutex> hold(FlashLock());
    for (const Entry& entry : m_queue) Store(entry.variable, entry.index, entry.value);
  }
  m_queue.clear();
  m_advanced += seconds;
}
