// NetSessionAttributes: the keyed values a session description carries,
// integers and blobs, each kind in the order its keys were first set.
//
// On the wire (little-endian): u32 count of integer attributes, then per
// key in order u32 key, u32 value; u32 count of blob attributes, then per
// key in order u32 key, u32 kind, u32 length, the bytes (no extra word).
// Reading replaces the whole content. A key that comes twice keeps its
// first place and its last value. A received blob longer than
// kNetBlobMaxReceived bytes, or counts the data cannot hold, fail the read.
//
// Ownership: the attributes own their blobs. Copies are deep.
// Threads: main thread only. Failures: Read returns false with the stream
// marked failed; what was read up to there stays (the caller discards the
// description it belongs to).
#pragma once

#include <cstddef>

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/types.h"

class NetBlob;
class Stream;

class NetSessionAttributes {
public:
  NetSessionAttributes() = default;
  NetSessionAttributes(const NetSessionAttributes& other);
  NetSessionAttributes& operator=(const NetSessionAttributes& other);
  ~NetSessionAttributes();

  // An existing key keeps its place and takes the new value.
  void SetInteger(u32 key, u32 value);
  // False, leaving `value` alone, when the key has no integer.
  bool FindInteger(u32 key, u32& value) const;
  // A copy of the bytes; an existing blob of the key is replaced in place.
  void SetBlob(u32 key, u32 kind, const void* bytes, u32 length);
  const NetBlob* FindBlob(u32 key) const;

  const Array<u32>& GetIntegerKeys() const { return m_integerKeys; }
  const Array<u32>& GetBlobKeys() const { return m_blobKeys; }

  void Clear();

  bool Write(Stream& stream);
  bool Read(Stream& stream);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

private:
  void CopyFrom(const NetSessionAttributes& other);
  // Stores `blob` (owned) under `key`, replacing and freeing any earlier.
  void StoreBlob(u32 key, NetBlob* blob);

  HashTable<u32, u32> m_integers{kMEMTAG_TitleMisc};
  Array<u32> m_integerKeys{kMEMTAG_TitleMisc};
  HashTable<u32, NetBlob*> m_blobs{kMEMTAG_TitleMisc};
  Array<u32> m_blobKeys{kMEMTAG_TitleMisc};
};
