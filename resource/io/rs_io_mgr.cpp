#include "resource/io/rs_io_mgr.h"

Rs_IoMgr::~Rs_IoMgr() = default;

bool Rs_IoMgr::Cancel(s32) { return false; }

void Rs_IoMgr::Stop() {}
