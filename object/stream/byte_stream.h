// Stream: the engine's one byte-stream interface, and the two memory
// streams MemReader and ArrayWriter.
//
// A single Transfer operation moves bytes in the stream's direction, so one
// serialisation routine serves for storing and for loading: it calls
// Transfer on each field and tests IsWriting where the two differ. Bytes move
// exactly as they lie in memory (little-endian here); byte swapping belongs
// to the layer above.
//
// Ownership: a MemReader frees its data on destruction only when told it
// owns it (the block must then come from the engine allocator); an
// ArrayWriter appends to an array its caller owns and keeps alive.
// Threads: one thread at a time.
// Failures: a transfer that moves fewer bytes than asked (a read past the
// end, a negative count, a writer that cannot grow) sets the error flag,
// which the stream never clears; callers test HasError after a group of
// transfers. Transfer also returns the number of bytes moved.
//
// Counted values (SerializeString, SerializeBytes, SerializeWideString) are
// a u32 count in memory order followed by the bytes; a string's count
// includes its terminator and is 0 for an empty string, a wide string's
// counts 16-bit units. A count read from data never makes the reader take
// more than the stream still holds.
#pragma once

#include "core/containers/array.h"
#include "core/types.h"

class File;
class String;
class WString;

class Stream {
public:
  explicit Stream(u32 writing) : m_writing(writing) {}
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The file behind a file stream; null for the memory streams.
  virtual File* GetSource() const { return nullptr; }
  // Moves up to `count` bytes between `buffer` and the stream; returns how
  // many moved.
  virtual s32 Transfer(void* buffer, s32 count) = 0;

  // Bytes a reading stream still holds, or -1 when it cannot tell.
  virtual s64 Remaining() const { return -1; }

  // One function for both directions: writing sends the value, reading
  // replaces it. False when a transfer came up short.
  bool SerializeString(String& text);
  bool SerializeBytes(Array<u8>& bytes);
  bool SerializeWideString(WString& text);

  bool IsWriting() const { return m_writing != 0; }
  bool HasError() const { return m_error; }
  void SetError() { m_error = true; }

protected:
  u32 m_writing;
  bool m_error = false;
};

class MemReader : public Stream {
public:
  // Reads `size` bytes from `data`; with `ownsData` the destructor frees
  // the block with MemDelete.
  MemReader(const void* data, s32 size, bool ownsData = false);
  ~MemReader() override;

  // Copies min(count, size - position) bytes to `buffer` (a null buffer
  // skips them) and advances; fewer than asked sets the error flag. A
  // negative count, or a position outside the data, moves nothing and sets
  // the error flag.
  s32 Transfer(void* buffer, s32 count) override;
  s64 Remaining() const override;

  const u8* GetData() const { return m_data; }
  s32 GetSize() const { return m_size; }
  s32 GetPosition() const { return m_position; }
  // For readers that seek; a position outside 0..size makes the next
  // transfer fail.
  void SetPosition(s32 position) { m_position = position; }

private:
  const u8* m_data;
  s32 m_size;
  s32 m_position = 0;
  bool m_ownsData;
};

class ArrayWriter : public Stream {
public:
  // Appends to `target`, which should start empty.
  explicit ArrayWriter(Array<u8>& target);

  // Appends `count` bytes from `buffer` (a null buffer appends zero
  // bytes), growing the target by the array rule. A negative count, or a
  // target that cannot grow, moves nothing and sets the error flag.
  s32 Transfer(void* buffer, s32 count) override;

  u32 GetWritten() const { return m_written; }
  Array<u8>& GetTarget() { return m_target; }

private:
  Array<u8>& m_target;
  u32 m_written = 0;
};

// Reads 4 bytes through the stream; true when all 4 arrived and, read as a
// 32-bit value in memory order, they equal `expected`. The save-file readers
// check their tag and version with it.
bool ReadAndCheckU32(Stream& file, u32 expected);
