#pragma once
// Dialog units to pixels for a font: 4 horizontal units are one average character width (of the
// 52 letters, rounded as the dialog manager rounds it), 8 vertical units one character height.

#include <QFont>
#include <QRect>

namespace t6420 {

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int w, int h);

}  // namespace t6420
