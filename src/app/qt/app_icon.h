#pragma once
// The application's icon with every size the resource holds, so that the window system picks a
// drawn image for the title bar, the task bar and the About box instead of scaling one down.

#include <QIcon>

namespace t6420 {

QIcon AppIcon();

}  // namespace t6420
