// The script table "flash": what scripts, and movies through their script
// calls, ask of the interface. The video functions (runVideo, stopVideo,
// pauseVideo, isVideoPaused) act on the movie being advanced and do
// nothing outside a movie's advance, when there is none; setBlurBackBuffer
// sets the movie manager's blur request; isNativeResolution is the
// wide-screen test of the render target; SayLine and StopLastLine play and
// stop one voiced line by line code, with no speaker entity.
//
// Every function counts its arguments first and does nothing outside its
// range; nil optional arguments count as absent.
//
// Threads: the thread that runs the script (the main thread, or the one
// advancing a movie). Failures: none reported; a line the database does
// not hold plays nothing.
#pragma once

#include "core/types.h"

struct PoolHandle;

// Adds the functions to the "flash" table (once).
void RegisterFlashScriptFunctions();

// The handle of the last line SayLine played (the invalid handle at start).
PoolHandle GetLastSaidLine();
