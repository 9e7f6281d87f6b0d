/*
 * Holds typed variable writes as records whose text pointers belong to the queue, and passes them
 * to a sink on demand. Setters copy the text before storing the record. Replacing, flushing or
 * dropping a record sends its narrow block to a spare list that the next copy searches, while wide
 * copies go straight back to the allocator. The table marks the current frame's queues by an
 * active prefix of its slots, so queues and their spare blocks outlive a reset.
 */
#include "render/scene/movie_variable_queue.h"

#include <cstring>

#include "core/memory/memory.h"

namespace {

// A narrow text copy sits behind a header that keeps its block's room, so
// that a queue can hand the block to a later text that fits.
struct TextHeader {
  // Room after the header, terminator included. It keeps the size first allocated even while a
  // shorter text sits in the block.
  u32 capacity;
  u32 tag;
};
constexpr size_t kTextHeader = sizeof(TextHeader);

TextHeader* HeaderOf(char* text) { return reinterpret_cast<TextHeader*>(text - kTextHeader); }

// Returns the address just past the header, which is what values and the spare list hold; HeaderOf
// leads back to the address MemFree needs.
char* NewTextBlock(size_t capacity, u32 tag) {
  auto* block = static_cast<char*>(MemAlloc(kTextHeader + capacity, alignof(TextHeader), tag));
  if (block == nullptr) return nullptr;
  auto* header = reinterpret_cast<TextHeader*>(block);
  header->capacity = u32(capacity);
  header->tag = tag;
  return block + kTextHeader;
}

void FreeTextBlock(char* text) {
  if (text != nullptr) MemFree(HeaderOf(text));
}

char16_t* CopyWideText(const char16_t* text, u32 tag) {
  static const char16_t kEmpty[1] = {0};
  if (text == nullptr) text = kEmpty;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // Wide blocks carry no header, so they are freed by their own address and never enter the spare
  // list.
  auto* copy = static_cast<char16_t*>(MemAlloc((length + 1) * sizeof(char16_t), 2, tag));
  if (copy != nullptr) std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  return copy;
}

}  // namespace

void FreeMovieVariableValue(MovieVariableValue& value) {
  FreeTextBlock(value.text);
  if (value.wideText != nullptr) MemFree(value.wideText);
  value.text = nullptr;
  value.wideText = nullptr;
}

MovieVariableQueue::~MovieVariableQueue() {
  // Destroy must come first: it moves the texts of pending entries to the spare list, which the
  // loop then frees.
  Destroy();
  for (char* text : m_spareTexts) FreeTextBlock(text);
}

char* MovieVariableQueue::CopyText(const char* text, u32 tag) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  char* copy = nullptr;
  // The smallest spare block of the tag that holds it.
  size_t best = m_spareTexts.size();
  for (size_t i = 0; i < m_spareTexts.size(); ++i) {
    const TextHeader* header = HeaderOf(m_spareTexts[i]);
    // A text of 5 characters needs 6 bytes: with spares of 32, 4 and 8 bytes under the same tag,
    // the 4 is skipped and the 8 wins over the 32.
    if (header->tag != tag || header->capacity < length + 1) continue;
    if (best == m_spareTexts.size() || header->capacity < HeaderOf(m_spareTexts[best])->capacity) best = i;
  }
  if (best < m_spareTexts.size()) {
    copy = m_spareTexts[best];
    m_spareTexts[best] = m_spareTexts.back();
    m_spareTexts.pop_back();
  } else {
    copy = NewTextBlock(length + 1, tag);
  }
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

void MovieVariableQueue::Recycle(MovieVariableValue& value) {
  if (value.text != nullptr) m_spareTexts.push_back(value.text);
  // Cleared so that FreeMovieVariableValue frees just the wide text, not the block now on the
  // spare list.
  value.text = nullptr;
  FreeMovieVariableValue(value);
}

void MovieVariableQueue::SetMember(const Name& name, const MovieVariableValue& value) {
  for (MemberSet& entry : m_members)
    if (entry.name == name) {
      // The old text is given up before the record is overwritten, or its block would be lost. The
      // setters copy the new text before this point, so it cannot reuse the block it replaces.
      Recycle(entry.value);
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
    // The sink must finish with the texts inside this call, because Recycle then frees the wide
    // copy and offers the narrow block for reuse.
    sink.SetQueuedMember(entry.name, entry.value, -1);
    Recycle(entry.value);
  }
  for (ElementSet& entry : m_elements) {
    sink.SetQueuedMember(entry.name, entry.value, entry.index);
    Recycle(entry.value);
  }
  // clear() keeps the vectors' storage for the next frame.
  m_members.clear();
  m_elements.clear();
}

void MovieVariableQueue::Destroy() {
  for (MemberSet& entry : m_members) Recycle(entry.value);
  for (ElementSet& entry : m_elements) Recycle(entry.value);
  m_members.clear();
  m_elements.clear();
}

MovieVariableQueue* MovieVariableQueueTable::Get(const void* movie) {
  if (MovieVariableQueue* queue = Find(movie)) return queue;
  // Slots left by an earlier frame are reused before one is added. The unique_ptr keeps a queue's
  // address fixed when the vector grows, so pointers returned earlier stay good.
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
