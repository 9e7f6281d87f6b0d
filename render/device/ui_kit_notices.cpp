/*
 * Keeps one process-wide copy of the hooks; installing null resets each to null.
 */
#include "render/device/ui_kit_notices.h"

namespace {

UiKitNotices g_uiKitNotices;

}  // namespace

void SetUiKitNotices(const UiKitNotices* notices) { g_uiKitNotices = notices != nullptr ? *notices : UiKitNotices{}; }

const UiKitNotices& GetUiKitNotices() { return g_uiKitNotices; }
