/*
 * Converts dialog units to pixels. Four horizontal units equal one average letter width, and eight
 * vertical units equal one font height.
 */
#include "app/qt/dialog_units.h"

#include <QFontMetrics>

namespace t6420 {

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int w, int h) {
    const QFontMetrics fm(font);
    const int letters = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // For example, if the 52 letters measure 364 px, 364 / 26 = 14, and (14 + 1) / 2 gives 7.
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = fm.height();
    return {x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8};
}

}  // namespace t6420
