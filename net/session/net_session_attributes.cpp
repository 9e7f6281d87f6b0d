/*
 * Keeps integers and blobs by key, with a key list beside each hash table. The tables answer
 * lookups; the lists fix the order in which Write sends entries and CopyFrom repeats them, so a
 * table and its list must change together. SetInteger and StoreBlob are the two ways in, used by
 * the setters, by copying and by Read alike, which gives a repeated key the same treatment
 * everywhere. Blobs are held by raw pointer, so StoreBlob and Clear do the freeing.
 */
#include "net/session/net_session_attributes.h"

#include "core/memory/memory.h"
#include "net/session/net_blob.h"
#include "object/stream/byte_stream.h"

NetSessionAttributes::NetSessionAttributes(const NetSessionAttributes& other) { CopyFrom(other); }

NetSessionAttributes& NetSessionAttributes::operator=(const NetSessionAttributes& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

NetSessionAttributes::~NetSessionAttributes() { Clear(); }

void NetSessionAttributes::CopyFrom(const NetSessionAttributes& other) {
  // Walking the key list rather than the table gives the copy the same order, and so the same wire
  // form. This only adds, so assignment calls Clear first.
  for (u32 key : other.m_integerKeys) {
    const u32* value = other.m_integers.Find(key);
    if (value != nullptr) SetInteger(key, *value);
  }
  for (u32 key : other.m_blobKeys) {
    NetBlob* const* from = other.m_blobs.Find(key);
    if (from == nullptr || *from == nullptr) continue;
    NetBlob* copy = new NetBlob;
    if (copy == nullptr) continue;
    copy->kind = (*from)->kind;
    copy->bytes = (*from)->bytes;
    copy->extra = (*from)->extra;
    StoreBlob(key, copy);
  }
}

void NetSessionAttributes::Clear() {
  // The table holds bare pointers, so the blobs must be deleted before the table forgets them.
  for (auto& slot : m_blobs) delete slot.value;
  m_blobs.Clear();
  m_blobKeys.SetCount(0);
  m_integers.Clear();
  m_integerKeys.SetCount(0);
}

void NetSessionAttributes::SetInteger(u32 key, u32 value) {
  // Set returning true is what lists the key; listing a repeated key would make Write send it
  // twice.
  if (m_integers.Set(key, value)) m_integerKeys.PushBack(key);
}

bool NetSessionAttributes::FindInteger(u32 key, u32& value) const {
  const u32* found = m_integers.Find(key);
  if (found == nullptr) return false;
  value = *found;
  return true;
}

void NetSessionAttributes::SetBlob(u32 key, u32 kind, const void* bytes, u32 length) {
  NetBlob* blob = new NetBlob(kind, bytes, length);
  if (blob != nullptr) StoreBlob(key, blob);
}

void NetSessionAttributes::StoreBlob(u32 key, NetBlob* blob) {
  NetBlob** existing = m_blobs.Find(key);
  // The key is already listed, so only the pointer changes and the place in the order stays.
  if (existing != nullptr) {
    delete *existing;
    *existing = blob;
    return;
  }
  // This function owns the blob from the call on, so a failed insert frees it here.
  if (m_blobs.Set(key, blob))
    m_blobKeys.PushBack(key);
  else
    delete blob;
}

const NetBlob* NetSessionAttributes::FindBlob(u32 key) const {
  NetBlob* const* found = m_blobs.Find(key);
  return found != nullptr ? *found : nullptr;
}

bool NetSessionAttributes::Write(Stream& stream) {
  u32 count = m_integerKeys.Count();
  stream.Transfer(&count, 4);
  for (u32 key : m_integerKeys) {
    u32 value = 0;
    FindInteger(key, value);
    stream.Transfer(&key, 4);
    stream.Transfer(&value, 4);
  }
  count = m_blobKeys.Count();
  stream.Transfer(&count, 4);
  for (u32 key : m_blobKeys) {
    NetBlob* const* blob = m_blobs.Find(key);
    // A null blob goes out as kind 0 and length 0, which keeps the entry count true.
    u32 kind = *blob != nullptr ? (*blob)->kind : 0;
    u32 length = *blob != nullptr ? (*blob)->bytes.Count() : 0;
    stream.Transfer(&key, 4);
    stream.Transfer(&kind, 4);
    stream.Transfer(&length, 4);
    if (length > 0) stream.Transfer((*blob)->bytes.Data(), s32(length));
  }
  return !stream.HasError();
}

namespace {

// A count of entries of at least `entryBytes` each that the stream cannot
// hold is refused before anything is made for it.
bool NetAttributeCountFits(Stream& stream, u32 count, u32 entryBytes) {
  const s64 remaining = stream.Remaining();
  // The product is taken in 64 bits: 0x20000000 entries of 8 bytes would wrap to 0 in 32. With 30
  // bytes left, 3 entries of 12 need 36 and are refused. A negative remainder skips the test.
  if (remaining >= 0 && u64(count) * entryBytes > u64(remaining)) {
    stream.SetError();
    return false;
  }
  return true;
}

}  // namespace

bool NetSessionAttributes::Read(Stream& stream) {
  Clear();
  u32 count = 0;
  if (stream.Transfer(&count, 4) != 4 || !NetAttributeCountFits(stream, count, 8)) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0;
    u32 value = 0;
    if (stream.Transfer(&key, 4) != 4 || stream.Transfer(&value, 4) != 4) return false;
    SetInteger(key, value);
  }
  // 12 is the smallest blob entry: key, kind and length with no bytes.
  if (stream.Transfer(&count, 4) != 4 || !NetAttributeCountFits(stream, count, 12)) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0;
    NetBlob* blob = new NetBlob;
    if (blob == nullptr) {
      stream.SetError();
      return false;
    }
    // Until StoreBlob takes it, the blob belongs to this loop, so a short read has to delete it.
    if (stream.Transfer(&key, 4) != 4 || stream.Transfer(&blob->kind, 4) != 4 ||
        !NetBlob::ReadBounded(stream, blob->bytes)) {
      delete blob;
      return false;
    }
    StoreBlob(key, blob);
  }
  return true;
}

void* NetSessionAttributes::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_TitleMisc); }

void NetSessionAttributes::operator delete(void* block) noexcept { MemDelete(block); }
