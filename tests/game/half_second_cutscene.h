// The timeline attribute of a test's cutscene text that plays for half a
// second (two shots, the second starting at 0.5 s).
#pragma once

inline constexpr const char* kHalfSecond =
    "Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=0.5;GroupID=0;}];};";
