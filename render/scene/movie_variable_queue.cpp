#include "render/scene/movie_variable_queue.h"

#include <cstring>

#include "core/memory/memory.h"

namespace {

char* CopyText(const char* text, u32 tag) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  char* copy = static_cast<char*>(MemAlloc(length + 1, 1, tag));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

char16_t* CopyWideText(const char16_t* text, u32 tag) {
  static const char16_t kEmpty[1] = {0};
  if (text == nullptr) text = kEmpty;
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* copy = static_cast<char16_t*>(MemAlloc((length + 1) * sizeof(char16_t), 2, tag));
  if (copy != nullptr) std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace

void FreeMovieVariableValue(MovieVariableValue& value) {
  if (value.text != nullptr) MemFree(value.text);
  if (value.wideText != nullptr) MemFree(value.wideText);
  value.text = nullptr;
  value.wideText = nullptr;
}

void MovieVariableQueue::SetMember(const Name& name, const MovieVariableValue& value) {
  for (MemberSet& entry : m_members)
    if (entry.name == name) {
      FreeMovieVariableValue(entry.value);
      entry.value = value;
      return;
    }
  m_members.push_back(MemberSet{name, value});
}

void MovieVariableQueue::SetMemberBool(const Name& name, bool value) {
  MovieVariableValue v;
  v.kind = MovieVariableValue::kBool;
  v.boolean = value;
  SetMember(name, v);
}

void MovieVariableQueue::SetMemberNumber(const Name& name, f64 value) {
  MovieVariableValue v;
  v.kind = MovieVariableValue::kNumber;
  v.number = value;
  SetMember(name, v);
}

void MovieVariableQueue::SetMemberText(const char* text, const Name& name) {
  MovieVariableValue v;
  v.kind = MovieVariableValue::kText;
  v.text = CopyText(text, kMEMTAG_Flash);
  SetMember(name, v);
}

void MovieVariableQueue::SetMemberWideText(const char16_t* text, const Name& name) {
  MovieVariableValue v;
  v.kind = MovieVariableValue::kWideText;
  v.wideText = CopyWideText(text, kMEMTAG_Flash);
  SetMember(name, v);
}

void MovieVariableQueue::AppendElement(const ElementSet& entry) { m_elements.push_back(entry); }

void MovieVariableQueue::SetMemberElementNumber(const Name& name, f64 value, s32 index) {
  ElementSet entry{name, index, {}};
  entry.value.kind = MovieVariableValue::kNumber;
  entry.value.number = value;
  AppendElement(entry);
}

void MovieVariableQueue::SetMemberElementText(const char* text, const Name& name, s32 index) {
  ElementSet entry{name, index, {}};
  entry.value.kind = MovieVariableValue::kText;
  entry.value.text = CopyText(text, kMEMTAG_String);
  AppendElement(entry);
}

void MovieVariableQueue::Flush(MovieVariableSink& sink) {
  for (MemberSet& entry : m_members) {
    sink.SetQueuedMember(entry.name, entry.value, -1);
    FreeMovieVariableValue(entry.value);
  }
  for (ElementSet& entry : m_elements) {
    sink.SetQueuedMember(entry.name, entry.value, entry.index);
    FreeMovieVariableValue(entry.value);
  }
  // clear() keeps the vectors' storage for the next frame.
  m_members.clear();
  m_elements.clear();
}

void MovieVariableQueue::Destroy() {
  for (MemberSet& entry : m_members) FreeMovieVariableValue(entry.value);
  for (ElementSet& entry : m_elements) FreeMovieVariableValue(entry.value);
  m_members.clear();
  m_elements.clear();
}

MovieVariableQueue* MovieVariableQueueTable::Get(const void* movie) {
  if (MovieVariableQueue* queue = Find(movie)) return queue;
  if (m_active == m_slots.size()) m_slots.push_back(Slot{nullptr, std::make_unique<MovieVariableQueue>()});
  Slot& slot = m_slots[m_active++];
  slot.movie = movie;
  return slot.queue.get();
}

MovieVariableQueue* MovieVariableQueueTable::Find(const void* movie) const {
  for (u32 i = 0; i < m_active; ++i)
    if (m_slots[i].movie == movie) return m_slots[i].queue.get();
  return nullptr;
}

void MovieVariableQueueTable::Reset() {
  for (u32 i = 0; i < m_active; ++i) {
    m_slots[i].queue->Destroy();
    m_slots[i].movie = nullptr;
  }
  m_active = 0;
}
