// RecordingFileStream: a Stream over an open File, so that the setup
// record and the rows of a recording move through the same Serialize code
// as network messages do.
//
// Ownership: borrows the file, which must outlive the stream; the stream
// reads or writes at the file's current position and leaves it after the
// last byte moved.
// Threads: one thread at a time. Failures: a transfer that moves fewer
// bytes than asked sets the stream's error flag.
#pragma once

#include "object/stream/byte_stream.h"

class RecordingFileStream : public Stream {
public:
  RecordingFileStream(File* file, bool writing) : Stream(writing ? 1 : 0), m_file(file) {}

  File* GetSource() const override { return m_file; }
  // Reading: a null buffer skips bytes. Writing: a null buffer writes
  // zero bytes.
  s32 Transfer(void* buffer, s32 count) override;
  // Reading: the bytes between the position and the end of the file.
  s64 Remaining() const override;

private:
  File* m_file;
};
