/*
 * Builds the fixed-size About box by hand, from dialog units converted to pixels for the dialog's
 * own font. It contains the application icon, the name and version, a note, and an OK button that
 * accepts the dialog.
 */
#include "app/qt/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/qt/app_icon.h"
#include "app/qt/dialog_units.h"

namespace t6420 {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 T6420L_Config"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    if (parent != nullptr) {
        setFont(parent->font());
    }
    // Taken after the parent's font is copied, so every position and size below scales with the
    // font the main window uses.
    const QFont f = font();

    auto* icon = new QLabel(this);
    const QRect iconRect = DialogUnitsToPixels(f, 14, 14, 21, 20);
    icon->setGeometry(iconRect);
    setWindowIcon(AppIcon());
    // The pixmap is requested at the smaller side of the icon's rectangle, so the square image
    // fits inside the label without stretching.
    icon->setPixmap(windowIcon().pixmap(std::min(iconRect.width(), iconRect.height())));
    icon->setObjectName(QStringLiteral("aboutIcon"));

    auto* name = new QLabel(QStringLiteral("T6420L_Config，1.0 版"), this);
    name->setGeometry(DialogUnitsToPixels(f, 42, 14, 114, 8));
    auto* note = new QLabel(QStringLiteral("T6420 显示屏徽标下载工具"), this);
    note->setGeometry(DialogUnitsToPixels(f, 42, 26, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setGeometry(DialogUnitsToPixels(f, 113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The dialog's size comes from the same units, 170 x 62, so the controls above stay inside it
    // for any font.
    setFixedSize(DialogUnitsToPixels(f, 0, 0, 170, 62).size());
}

}  // namespace t6420
