// Why a resource failed to build, and the one warning that names it.
//
// A reader (a manager's construct operation or a build function) that
// refuses its bytes says what was wrong with Rs_NoteLoadFault; it need not
// know which resource it reads. The resource system opens an RsLoadReport
// around each build: while it is open the thread's WARN and ERROR lines name
// the resource (SetLogSubject), and when the build fails it logs one WARN
// with the resource's type, name and file and the first reason noted (or a
// plain one when the reader gave none).
//
// Thread-local: builds on different threads keep their reasons apart; a
// build that starts another (a blocking load of a reference) keeps its own.
#pragma once

#include "core/log/log.h"

// Notes what is wrong with the bytes being built on this thread; the first
// note of a build is the one reported. Outside a build it does nothing.
void Rs_NoteLoadFault(const char* format, ...) KW_PRINTF_FORMAT(1, 2);

// Whether a build is open on this thread (an RsLoadReport exists).
bool Rs_IsLoadReportOpen();

class RsLoadReport {
public:
  // `type` the type's name, `name` the resource's, `file` the pack or file
  // it comes from (null or empty: not said).
  RsLoadReport(const char* type, const char* name, const char* file);
  ~RsLoadReport();
  RsLoadReport(const RsLoadReport&) = delete;
  RsLoadReport& operator=(const RsLoadReport&) = delete;

  // Logs the one WARN of a failed build (once; later calls do nothing).
  void Failed();

private:
  char m_subject[384];
  char m_fault[256];
  const char* m_previousSubject = nullptr;
  char* m_previousFault = nullptr;
  bool m_reported = false;
};
