/*
 * Carries values into a playing movie and keeps a record of them that can be read back. An
 * immediate set becomes a kit value, goes to the view if there is one, and is then recorded, all
 * under one hold of the Flash lock. Queued sets wait until the queue is flushed and then take the
 * member-handle route, so they are not in the record before that. Reads start from the record and
 * refresh it from the view. Without a view the same calls work on the record alone.
 */
#include "ui/flash/flash_movie.h"

#include <cstdio>

#include "platform/sync.h"

namespace {

plat::CriticalSection& FlashLock() {
  // Made on first use and never deleted: the lock lives as long as the
  // program, movies may be set from static destruction's leftovers.
  static plat::CriticalSection* section = [] {
    auto* made = new plat::CriticalSection;
    // The static's initialiser runs once even when several threads arrive first together, so no
    // caller sees the section before it is initialised.
    plat::InitializeCriticalSection(made, 0);
    return made;
  }();
  return *section;
}

struct DestroyListenerEntry {
  FlashMovie::DestroyListener listener;
  void* context;
};

// Never destroyed: movies may outlive static destruction's order.
std::vector<DestroyListenerEntry>& DestroyListeners() {
  static auto* listeners = new std::vector<DestroyListenerEntry>;
  return *listeners;
}

// Makes `record` what RecordOf(value) gives, reusing its text's storage.
void AssignRecord(FlashValue& record, const uikit::Value& value) {
  record.kind = FlashValue::kNone;
  record.boolean = false;
  record.number = 0.0;
  switch (value.kind) {
    case uikit::Value::kNull: record.kind = FlashValue::kNull; break;
    case uikit::Value::kBool:
      record.kind = FlashValue::kBool;
      record.boolean = value.boolean;
      break;
    case uikit::Value::kNumber:
      record.kind = FlashValue::kNumber;
      record.number = value.number;
      break;
    case uikit::Value::kText:
      record.kind = FlashValue::kText;
      record.text = value.text;
      // Text kinds return here because the clear at the end would wipe the text just stored; it is
      // there to drop an earlier text when the new value is not one.
      return;
    case uikit::Value::kWideText:
      record.kind = FlashValue::kText;
      record.text = uikit::Utf16ToUtf8(value.wideText);
      return;
    default: break;
  }
  record.text.clear();
}

FlashValue RecordOf(const uikit::Value& value) {
  FlashValue v;
  AssignRecord(v, value);
  return v;
}

// A flag set this way is recorded as a number too, so it reads back as kNumber and
// DescribeVariables prints 1 or 0, not true or false.
uikit::Value NumberFlag(bool value) { return uikit::Value::Number(value ? 1.0 : 0.0); }

// Null text becomes an empty text value, not the kit's null.
uikit::Value TextValue(const char* text) { return uikit::Value::Text(text != nullptr ? text : ""); }

uikit::Value WideTextValue(const char16_t* text) {
  return uikit::Value::WideText(text != nullptr ? std::u16string(text) : std::u16string());
}

}  // namespace

namespace {
// How deep the calling thread holds the lock: a nested hold only counts,
// the section is entered and left by the outermost.
thread_local u32 t_flashLockDepth = 0;
}  // namespace

void EnterFlashLock() {
  if (t_flashLockDepth++ == 0) plat::EnterCriticalSection(&FlashLock());
}
// Must pair with an earlier EnterFlashLock on the same thread. With two nested holds the depth
// goes 2, 1, 0, and the section is left only at 0.
void LeaveFlashLock() {
  if (--t_flashLockDepth == 0) plat::LeaveCriticalSection(&FlashLock());
}
bool IsFlashLockHeldByCaller() { return t_flashLockDepth != 0; }

// A boolean stays a boolean here, unlike in the sets by path, which send 0 or 1. A kind not listed
// becomes null.
uikit::Value KitValueOf(const MovieVariableValue& value) {
  switch (value.kind) {
    case MovieVariableValue::kBool: return uikit::Value::Bool(value.boolean);
    case MovieVariableValue::kNumber: return uikit::Value::Number(value.number);
    case MovieVariableValue::kText: return TextValue(value.text);
    case MovieVariableValue::kWideText: return WideTextValue(value.wideText);
    default: return uikit::Value::Null();
  }
}

FlashMovie::FlashMovie() = default;

FlashMovie::FlashMovie(const Name& name) : m_name(name), m_detached(true) {}

FlashMovie::~FlashMovie() {
  // A copy: a listener may remove itself while it is told.
  const std::vector<DestroyListenerEntry> listeners = DestroyListeners();
  // The movie's members still exist while listeners run, so its name can be read. A listener
  // removed during this loop is still called, since the copy keeps it; its context must stay valid
  // until the loop ends.
  for (const DestroyListenerEntry& entry : listeners) entry.listener(entry.context, this);
}

void FlashMovie::AddDestroyListener(DestroyListener listener, void* context) {
  DestroyListeners().push_back({listener, context});
}

// Removes the first match only. A pair added twice is told twice and has to be removed twice.
void FlashMovie::RemoveDestroyListener(DestroyListener listener, void* context) {
  std::vector<DestroyListenerEntry>& listeners = DestroyListeners();
  for (size_t i = 0; i < listeners.size(); ++i)
    if (listeners[i].listener == listener && listeners[i].context == context) {
      listeners.erase(listeners.begin() + s64(i));
      return;
    }
}

void FlashMovie::SetTransparentBackground(bool transparent) {
  FlashLockHold hold;
  if (transparent == m_transparentBackground) return;
  m_transparentBackground = transparent;
  // Kept beside the view's own alpha so that GetBackgroundAlpha has an answer when there is no
  // view.
  m_detachedAlpha = transparent ? 0.0f : 1.0f;
  if (kit.view != nullptr) kit.view->SetBackgroundAlpha(transparent ? 0.0f : 1.0f);
}

f32 FlashMovie::GetBackgroundAlpha() const {
  FlashLockHold hold;
  return kit.view != nullptr ? kit.view->BackgroundAlpha() : m_detachedAlpha;
}

// The table gives the position of the name's first entry, and the scan goes on from there because
// its elements may lie anywhere later. After setting a, b and a[2], looking for a[2] starts at 0
// and ends at 2. Entries are never removed or reordered, so stored positions stay right.
FlashMovie::Entry* FlashMovie::Find(const Name& variable, s64 index) {
  const u32* first = m_firstEntry.Find(variable);
  if (first == nullptr) return nullptr;
  for (size_t i = *first; i < m_variables.size(); ++i)
    if (m_variables[i].index == index && m_variables[i].variable == variable) return &m_variables[i];
  return nullptr;
}

void FlashMovie::Record(const Name& variable, s64 index, const uikit::Value& value) {
  if (variable.IsEmpty()) return;
  if (Entry* entry = Find(variable, index)) {
    AssignRecord(entry->value, value);
    return;
  }
  // Must come before the push, while the size is still the new entry's position. The table has to
  // keep the name's earliest position, or Find would start past older entries.
  m_firstEntry.FindOrInsert(variable, u32(m_variables.size()));
  m_variables.push_back(Entry{variable, index, RecordOf(value)});
}

void FlashMovie::Set(const char* path, const uikit::Value& value, s32 index) {
  if (path == nullptr || path[0] == '\0') return;
  FlashLockHold hold;
  if (kit.view != nullptr) {
    if (index < 0)
      kit.view->SetVariable(path, value, uikit::SetType::kNormal);
    else
      kit.view->SetVariableArrayElement(path, index, value, uikit::SetType::kSticky);
  }
  // Recorded whatever the view made of the set. The path is the record's key, so reading back
  // needs a Name of the same text.
  Record(Name::Intern(path, kNAME_Copy), index, value);
}

void FlashMovie::SetVariableText(const char* path, const char* text) { Set(path, TextValue(text), -1); }
void FlashMovie::SetVariableWideText(const char* path, const char16_t* text) {
  Set(path, WideTextValue(text), -1);
}
void FlashMovie::SetVariableBool(const char* path, bool value) { Set(path, NumberFlag(value), -1); }
void FlashMovie::SetVariableNumber(const char* path, f64 value) { Set(path, uikit::Value::Number(value), -1); }
void FlashMovie::SetArrayElementBool(const char* path, bool value, s32 index) {
  // A negative index is dropped here, since Set would take it for the variable itself and
  // overwrite the whole array.
  if (index >= 0) Set(path, NumberFlag(value), index);
}
void FlashMovie::SetArrayElementNumber(const char* path, f64 value, s32 index) {
  if (index >= 0) Set(path, uikit::Value::Number(value), index);
}
void FlashMovie::SetArrayElementWideText(const char* path, const char16_t* text, s32 index) {
  if (index >= 0) Set(path, WideTextValue(text), index);
}

uikit::MemberHandle* FlashMemberTable::Get(const Name& name) {
  if (uikit::MemberHandle** found = m_handles.Find(name)) return *found;
  auto* handle = new uikit::MemberHandle();
  // The table owns the handle only once it is listed, so a failed insert deletes it here.
  if (!m_handles.Set(name, handle)) {
    delete handle;
    return nullptr;
  }
  return handle;
}

// Deletes the handles before clearing the table, which holds the only owning pointers. Pointers
// that GetMember gave out are invalid afterwards.
void FlashMemberTable::clear() {
  for (u32 i = 0; i < m_handles.Capacity(); ++i)
    if (m_handles.IsUsed(i)) delete m_handles.ValueAt(i);
  m_handles.Clear();
}

uikit::MemberHandle* FlashMovie::GetMember(const Name& name) {
  if (kit.view == nullptr || name.IsEmpty()) return nullptr;
  uikit::MemberHandle* handle = kit.members.Get(name);
  // Tried again on each call while unresolved, so a variable the movie creates later is still
  // found. Assigning into the existing handle keeps its address.
  if (handle != nullptr && !handle->IsResolved()) *handle = kit.view->GetMember(name.Text());
  return handle;
}

void FlashMovie::SetMemberValue(const Name& name, const uikit::Value& value, s32 index) {
  if (name.IsEmpty()) return;
  FlashLockHold hold;
  if (uikit::MemberHandle* handle = GetMember(name)) handle->Set(value, index);
  // Any negative index is stored as -1, the key ReadBack uses for the variable itself. The value
  // is recorded even when no handle was found.
  Record(name, index < 0 ? -1 : index, value);
}

void FlashMovie::SetMemberBool(const Name& name, bool value) { SetMemberValue(name, uikit::Value::Bool(value), -1); }

void FlashMovie::SetMemberText(const Name& name, const char* text) { SetMemberValue(name, TextValue(text), -1); }

// A flush calls this with the Flash lock already held; SetMemberValue takes it again, which only
// raises the depth.
void FlashMovie::SetQueuedMember(const Name& name, const MovieVariableValue& value, s32 index) {
  SetMemberValue(name, KitValueOf(value), index);
}

void FlashMovie::QueueVariable(const Name& variable, f64 value) {
  if (!variable.IsEmpty()) m_queue.SetMemberNumber(variable, value);
}

void FlashMovie::QueueVariable(const Name& variable, const char* text) {
  if (!variable.IsEmpty()) m_queue.SetMemberText(text, variable);
}

void FlashMovie::QueueElement(const Name& variable, u32 index, f64 value) {
  if (!variable.IsEmpty()) m_queue.SetMemberElementNumber(variable, value, s32(index));
}

void FlashMovie::QueueElement(const Name& variable, u32 index, const char* text) {
  if (!variable.IsEmpty()) m_queue.SetMemberElementText(text, variable, s32(index));
}

// Answers null for a variable never set through this object, even if the movie has one of that
// name. The pointer leads into the record: a later set or read may change the value, and recording
// a new variable may move it.
const FlashValue* FlashMovie::ReadBack(const Name& variable, s64 index) const {
  FlashMovie& self = const_cast<FlashMovie&>(*this);
  Entry* entry = self.Find(variable, index);
  if (entry == nullptr) return nullptr;
  if (kit.view != nullptr) {
    // What the movie holds now (its scripts may have changed it).
    FlashLockHold hold;
    uikit::Value value;
    const bool read = index < 0 ? kit.view->GetVariable(variable.Text(), &value)
                                : kit.view->GetVariableArrayElement(variable.Text(), s32(index), &value);
    // A failed read leaves the last known value in place.
    if (read) entry->value = RecordOf(value);
  }
  return &entry->value;
}

const FlashValue* FlashMovie::GetVariable(const Name& variable) const { return ReadBack(variable, -1); }

const FlashValue* FlashMovie::GetElement(const Name& variable, u32 index) const {
  return ReadBack(variable, s64(index));
}

std::string FlashMovie::DescribeVariables() const {
  std::string out;
  char number[64];
  for (size_t i = 0; i < m_variables.size(); ++i) {
    const Entry& entry = m_variables[i];
    // Cannot be null, as the entry finds itself. The read may change values but adds no entries,
    // so `entry` stays valid through the loop.
    const FlashValue* value = ReadBack(entry.variable, entry.index);
    out += entry.variable.Text();
    if (entry.index >= 0) {
      std::snprintf(number, sizeof number, "[%lld]", static_cast<long long>(entry.index));
      out += number;
    }
    out += " = ";
    switch (value->kind) {
      case FlashValue::kBool: out += value->boolean ? "true" : "false"; break;
      case FlashValue::kNumber:
        // %g keeps six significant digits: 1234567 prints as 1.23457e+06.
        std::snprintf(number, sizeof number, "%g", value->number);
        out += number;
        break;
      case FlashValue::kText:
        out += '"';
        out += value->text;
        out += '"';
        break;
      case FlashValue::kNull: out += "null"; break;
      default: break;
    }
    out += '\n';
  }
  return out;
}

void FlashMovie::Advance(f32 seconds) {
  {
    FlashLockHold hold;
    // Queued values go in before the step, so the movie's scripts see them during this advance and
    // not one step late.
    FlushOwnQueue();
    if (kit.view != nullptr) {
      kit.view->Advance(seconds);
      kit.advancedOnce = true;
    }
  }
  // Counted with or without a view, so a detached movie's time runs too.
  m_advanced += seconds;
}
