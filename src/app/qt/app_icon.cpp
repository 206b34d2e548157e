#include "app/qt/app_icon.h"

#include <QString>

// The images live in a resource compiled into a static library, which must be registered by hand
// or the linker may drop it. Registering it twice is harmless.
static void InitIconResources() {
    Q_INIT_RESOURCE(t6420);
}

namespace t6420 {

QIcon AppIcon() {
    InitIconResources();
    QIcon icon;
    // 16, 24, 32 and 48 px are drawn for their size; 256 px serves everything larger.
    for (const char* name :
         {"t6420-16.png", "t6420-24.png", "t6420-32.png", "t6420-48.png", "t6420.png"}) {
        icon.addFile(QStringLiteral(":/icons/") + QString::fromLatin1(name));
    }
    return icon;
}

}  // namespace t6420
