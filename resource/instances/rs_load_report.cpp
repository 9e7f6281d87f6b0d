/*
 * Keeps one fault-buffer pointer per thread, which a report aims at its own m_fault while it lives
 * and then puts back, so nested builds unwind like a stack and must be destroyed in reverse order.
 */
#include "resource/instances/rs_load_report.h"

#include <cstdarg>
#include <cstdio>

#include "core/log/log_subject.h"

namespace {

// The fault buffer of the build open on this thread (null: none).
thread_local char* t_fault = nullptr;

}  // namespace

void Rs_NoteLoadFault(const char* format, ...) {
  if (t_fault == nullptr || t_fault[0] != '\0' || format == nullptr) return;
  va_list args;
  va_start(args, format);
  // The 256 must stay equal to the size of m_fault, which a bare pointer cannot tell; longer text
  // is cut and still terminated.
  std::vsnprintf(t_fault, 256, format, args);
  va_end(args);
}

bool Rs_IsLoadReportOpen() { return t_fault != nullptr; }

RsLoadReport::RsLoadReport(const char* type, const char* name, const char* file) {
  const bool hasFile = file != nullptr && file[0] != '\0';
  // Type "level", name "intro" and file "a.pak" give: level "intro" from "a.pak".
  std::snprintf(m_subject, sizeof m_subject, "%s \"%s\"%s%s%s", type != nullptr ? type : "resource",
                name != nullptr ? name : "", hasFile ? " from \"" : "", hasFile ? file : "", hasFile ? "\"" : "");
  m_fault[0] = '\0';
  m_previousSubject = SetLogSubject(m_subject);
  m_previousFault = t_fault;
  t_fault = m_fault;
}

RsLoadReport::~RsLoadReport() {
  SetLogSubject(m_previousSubject);
  t_fault = m_previousFault;
}

void RsLoadReport::Failed() {
  if (m_reported) return;
  m_reported = true;
  // The line names the resource itself: the subject is off while it prints.
  const char* open = SetLogSubject(nullptr);
  Log::Print(kLOGCHAN_Rsrc, kLOG_Warning, "%s did not load: %s", m_subject,
             m_fault[0] != '\0' ? m_fault : "its data could not be read");
  SetLogSubject(open);
}
