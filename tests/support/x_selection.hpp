// Whether an X selection has an owner on the display named by DISPLAY: a tray manager holds
// "_NET_SYSTEM_TRAY_S0" once it takes icons, a compositor "_NET_WM_CM_S0" once it composites. A window of the
// program that owns one can exist well before it takes the selection.
#pragma once

#include <string>

namespace tarnwick::testing {

bool selection_has_owner(const std::string& selection);

}  // namespace tarnwick::testing
