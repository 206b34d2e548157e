#pragma once
// The About box: the application icon, the program's name and version, and OK.

#include <QDialog>

namespace t6420 {

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent);
};

}  // namespace t6420
