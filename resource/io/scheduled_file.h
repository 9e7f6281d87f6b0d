// ScheduledFile: a File whose reads go through the I/O scheduler, as a
// blocking-priority external request on the "IO (DVD)" queue, so that they
// take their turn with resource loading. File::Open makes one for the open
// flag 0x10000; it then owns the file it wraps.
//
// One read at a time: Read starts it (returning 0 for an asynchronous
// file, otherwise the result of Wait) and the thread that started it calls
// Wait, which returns the bytes read or -1. The position moves when a read
// starts, so Tell already shows the end of a read still in flight.
// Positions are 64-bit.
//
// Ownership: owns the wrapped file and its name copy. Threads: any thread
// may read; the read belongs to the thread that started it until its Wait.
// Failures: -1 from Read when another read is still in flight or the
// scheduler's threads are not running, from Wait when the read failed, and from Write.
#pragma once

#include <atomic>

#include "core/types.h"
#include "resource/files/file.h"
#include "resource/io/io_requests.h"

class ScheduledFile : public File {
public:
  ScheduledFile(File* wrapped, bool asynchronous);
  // Waits for a read still in flight, then deletes the wrapped file.
  ~ScheduledFile() override;

  s32 Read(void* buffer, u32 count) override;
  s32 Write(const void* buffer, u32 count) override;
  // Origin 0 sets, 1 adds, 2 from the wrapped file's size; any other
  // origin answers 0 and leaves the position.
  s64 Seek(s64 offset, int origin) override;
  s64 Tell() override;
  s64 GetSize() override;
  void SetSize(s64 size) override;
  u64 GetTime() override;
  int Flush() override;
  bool IsReady() override { return true; }
  s32 Wait() override;
  s32 GetSortId() override;

  File* GetWrapped() const { return m_wrapped; }
  const IOR_External& GetRequest() const { return m_request; }

private:
  IOR_External m_request;
  File* m_wrapped;
  std::atomic<s64> m_position{0};
  bool m_asynchronous;
};
