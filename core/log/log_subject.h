// The subject of a thread's log lines: what the thread is reading (a
// resource and its file). While one is set, that thread's WARN and ERROR
// lines end with " (while loading <subject>)", so that a reader deep inside
// a load names the file without knowing it. Thread-local; the text must
// outlive its setting. SetLogSubject returns the previous subject for the
// caller to put back (null: none).
#pragma once

const char* SetLogSubject(const char* subject);
const char* GetLogSubject();
