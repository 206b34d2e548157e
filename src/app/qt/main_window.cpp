#include "app/qt/main_window.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/dialog_ids.h"
#include "app/qt/about_dialog.h"
#include "app/qt/app_icon.h"
#include "app/qt/convert_dialog.h"
#include "app/qt/dialog_units.h"
#include "app/qt/logo_preview.h"
#include "app/qt/picture_import.h"
#include "core/trace.h"
#include "ports/ports.h"

// The icons live in a resource compiled into this static library; a static library's resource
// must be registered by hand, or the linker may drop it.
static void InitResources() {
    Q_INIT_RESOURCE(t6420);
}

namespace t6420 {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The template's controls in template order (which is also the keyboard order).
enum class Kind { DefaultButton, Button, Edit, Label, Combo, SortedCombo, Group, Progress };
struct TemplateItem {
    int id;  // 0 for labels and group boxes
    Kind kind;
    const char* text;
    int x, y, w, h;
};

// Heights of drop-down lists include the open list; the closed box takes an edit's height.
constexpr int kClosedComboHeight = 12;

const TemplateItem kTemplate[] = {
    {ids::kDownload, Kind::DefaultButton, "Download", 251, 137, 50, 14},
    {ids::kLogoPath, Kind::Edit, "", 51, 115, 193, 13},
    {ids::kSelect, Kind::Button, "Select", 251, 114, 50, 14},
    {0, Kind::Label, "Device Address:", 16, 49, 56, 11},
    {ids::kAddress, Kind::Edit, "", 70, 48, 61, 12},
    {ids::kCloseCom, Kind::Button, "Close COM", 251, 46, 50, 14},
    {0, Kind::Label, "Com Port:", 143, 29, 40, 11},
    {ids::kBaudList, Kind::Combo, "", 182, 48, 48, 118},
    {ids::kOpenCom, Kind::Button, "Open COM", 251, 24, 50, 14},
    {0, Kind::Label, "Com Baud:", 141, 49, 39, 11},
    {0, Kind::Group, "Communication", 7, 7, 317, 63},
    {ids::kPortList, Kind::SortedCombo, "", 182, 28, 48, 111},
    {ids::kProgress, Kind::Progress, "", 15, 142, 229, 6},
    {0, Kind::Group, "Logo info", 7, 71, 317, 92},
    {ids::kDisplayList, Kind::Combo, "", 244, 90, 57, 76},
    {0, Kind::Label, "Logo display enable：", 178, 92, 62, 10},
    {0, Kind::Label, "Logo files：", 15, 117, 35, 10},
    {0, Kind::Label, "Protocol type:", 16, 29, 47, 11},
    {ids::kProtocol, Kind::Combo, "", 70, 28, 61, 89},
};

constexpr const char* kTraceSource = "WINDOW";

constexpr int kDialogWidth = 331;
constexpr int kDialogHeight = 173;
// The preview's margin below it, as the template's frames keep from the window's edge.
constexpr int kPreviewMargin = 7;
// Display pixels per preview pixel: at least 2, more when the window is wide enough.
constexpr int kMinPreviewScale = 2;
constexpr int kMaxPreviewScale = 4;

bool IsUserInput(QEvent::Type type) {
    static constexpr QEvent::Type kInput[] = {QEvent::KeyPress,
                                              QEvent::KeyRelease,
                                              QEvent::ShortcutOverride,
                                              QEvent::Shortcut,
                                              QEvent::MouseButtonPress,
                                              QEvent::MouseButtonRelease,
                                              QEvent::MouseButtonDblClick,
                                              QEvent::Wheel,
                                              QEvent::ContextMenu,
                                              QEvent::InputMethod,
                                              QEvent::TouchBegin,
                                              QEvent::TouchUpdate,
                                              QEvent::TouchEnd};
    return std::find(std::begin(kInput), std::end(kInput), type) != std::end(kInput);
}

}  // namespace

MainWindow::MainWindow(bus::BusSet& buses, PortSource ports, QWidget* parent) : QDialog(parent) {
    InitResources();
    setWindowTitle(QStringLiteral("T6420_Logo_Tool ( V1.8 )"));
    setWindowIcon(AppIcon());
    // The dialog font, or the nearest one this machine has (Liberation Sans has Arial's widths).
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPointSize(9);
    setFont(font);
    // A fixed frame without minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    BuildControls();
    // The template's area, and the preview below it: the window grows by the preview's height.
    const QRect templateArea = MapDialogRect(0, 0, kDialogWidth, kDialogHeight);
    const QRect margin = MapDialogRect(0, 0, kPreviewMargin, kPreviewMargin);
    const int scale =
        std::clamp((templateArea.width() - 2 * margin.width()) / (static_cast<int>(kLogoWidth) + 2),
                   kMinPreviewScale, kMaxPreviewScale);
    m_preview = new LogoPreview(scale, m_inputArea);
    m_preview->move((templateArea.width() - m_preview->width()) / 2, templateArea.height());
    const QSize size(templateArea.width(),
                     templateArea.height() + m_preview->height() + margin.height());
    m_inputArea->setGeometry(QRect(QPoint(0, 0), size));
    setFixedSize(size);
    m_previewPause = new QTimer(this);
    m_previewPause->setSingleShot(true);
    m_previewPause->setInterval(kPreviewPause);
    connect(m_previewPause, &QTimer::timeout, this, [this] { UpdatePreview(); });
    connect(edit(ids::kLogoPath), &QLineEdit::textChanged, m_previewPause,
            qOverload<>(&QTimer::start));

    m_waiter.SetPump([this] { PaintNow(); });
    m_dlg = std::make_unique<CT6420L_ConfigDlg>(*this, buses, std::move(ports));
    m_dlg->OnInitDialog();
    UpdatePortToolTip();
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    qApp->removeEventFilter(this);
    if (&DefaultWaiter() == &m_waiter) {
        SetDefaultWaiter(nullptr);
    }
}

QRect MainWindow::MapDialogRect(int x, int y, int w, int h) const {
    return DialogUnitsToPixels(font(), x, y, w, h);
}

void MainWindow::BuildControls() {
    m_inputArea = new QWidget(this);
    m_inputArea->setGeometry(MapDialogRect(0, 0, kDialogWidth, kDialogHeight));
    QWidget* previousStop = nullptr;
    for (const auto& item : kTemplate) {
        const QString text = QString::fromUtf8(item.text);
        int h = item.h;
        QWidget* w = nullptr;
        switch (item.kind) {
            case Kind::DefaultButton:
            case Kind::Button: {
                auto* b = new QPushButton(text, m_inputArea);
                b->setDefault(item.kind == Kind::DefaultButton);
                b->setAutoDefault(true);
                w = b;
                break;
            }
            case Kind::Edit: {
                auto* e = new QLineEdit(m_inputArea);
                if (item.id == ids::kAddress) {
                    e->setFrame(true);  // bordered with a static edge
                }
                w = e;
                break;
            }
            case Kind::Label:
                w = new QLabel(text, m_inputArea);
                break;
            case Kind::Combo:
            case Kind::SortedCombo: {
                auto* c = new QComboBox(m_inputArea);
                c->setMaxVisibleItems(std::max(1, (item.h - kClosedComboHeight) / 8));
                h = kClosedComboHeight;
                w = c;
                break;
            }
            case Kind::Group:
                w = new QGroupBox(text, m_inputArea);
                break;
            case Kind::Progress: {
                m_progressBar = new QProgressBar(this);
                m_progressBar->setTextVisible(false);
                m_progressBar->setRange(0, 100);
                m_progressBar->setValue(0);
                w = m_progressBar;
                break;
            }
        }
        QRect rect = MapDialogRect(item.x, item.y, item.w, h);
        if (item.kind == Kind::Label && w->sizeHint().width() > rect.width()) {
            // A font wider than the template's would cut the text: grow to the left, towards
            // the free margin, so the label still ends where its control begins.
            rect.setLeft(std::max(0, rect.right() - w->sizeHint().width()));
        }
        w->setGeometry(rect);
        if (item.kind == Kind::Group) {
            w->lower();  // a frame behind the controls it surrounds
        }
        if (item.id != 0) {
            m_controls[item.id] = w;
        }
        const bool tabStop =
            item.kind != Kind::Label && item.kind != Kind::Group && item.kind != Kind::Progress;
        w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
        if (tabStop) {
            if (previousStop != nullptr) {
                QWidget::setTabOrder(previousStop, w);
            }
            previousStop = w;
        }
    }

    connect(
        static_cast<QPushButton*>(control(ids::kDownload)), &QPushButton::clicked, this, [this] {
            RunCommand([this] { m_dlg->OnDownload(); });
            UpdatePreview();  // what was just read for the download, should the file have changed
        });
    connect(static_cast<QPushButton*>(control(ids::kOpenCom)), &QPushButton::clicked, this,
            [this] { RunCommand([this] { m_dlg->OnOpenCom(); }); });
    connect(static_cast<QPushButton*>(control(ids::kCloseCom)), &QPushButton::clicked, this,
            [this] { RunCommand([this] { m_dlg->OnCloseCom(); }); });
    connect(static_cast<QPushButton*>(control(ids::kSelect)), &QPushButton::clicked, this,
            [this] { RunCommand([this] { m_dlg->OnSelectFile(); }); });
    // Programmatic selections block the signal, so these fire for the user's changes only.
    connect(combo(ids::kDisplayList), &QComboBox::currentIndexChanged, this,
            [this] { RunCommand([this] { m_dlg->OnDisplayChange(); }); });
    connect(combo(ids::kProtocol), &QComboBox::currentIndexChanged, this,
            [this] { RunCommand([this] { m_dlg->OnProtocolChange(); }); });
    connect(combo(ids::kPortList), &QComboBox::currentIndexChanged, this,
            [this] { UpdatePortToolTip(); });
}

QWidget* MainWindow::control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QComboBox* MainWindow::combo(int id) const {
    return qobject_cast<QComboBox*>(control(id));
}

QLineEdit* MainWindow::edit(int id) const {
    return qobject_cast<QLineEdit*>(control(id));
}

void MainWindow::RunCommand(const std::function<void()>& command) {
    if (m_busy) {
        return;  // a command runs to its end before the next is taken
    }
    // Input is refused from here on by the event filter; the controls stay as they look until
    // the pump finds that the command has run for kGreyAfter.
    m_busy = true;
    m_greyed = false;
    m_commandStart = m_clock();
    const QPointer<QWidget> focusBefore = focusWidget();
    SetDefaultWaiter(&m_waiter);
    command();
    DropQueuedInput();
    if (m_greyed) {
        m_inputArea->setEnabled(true);
        m_greyed = false;
    }
    m_busy = false;
    if (std::exchange(m_closeRequested, false)) {
        trace::Note(kTraceSource, "the command has ended: closing as asked");
        close();
        return;
    }
    // Give the focus to the control the command asked for (the address edit after a refused
    // address), else back to where it was (greying took it away).
    QWidget* target = m_pendingFocus ? m_pendingFocus.data() : focusBefore.data();
    m_pendingFocus = nullptr;
    if (target != nullptr) {
        target->setFocus(Qt::OtherFocusReason);
    }
    if (const auto selection = std::exchange(m_pendingSelection, std::nullopt)) {
        SetEditSelection(selection->id, selection->start, selection->end);
    }
}

void MainWindow::DropQueuedInput() {
    // The window system's queue is taken in full; the event filter refuses the input in it
    // while a command runs, and a close request in it is noted.
    QCoreApplication::processEvents();
}

void MainWindow::PaintNow() {
    if (m_busy && !m_greyed && m_clock() - m_commandStart >= kGreyAfter) {
        m_inputArea->setEnabled(false);
        m_greyed = true;
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (m_busy && IsUserInput(event->type())) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w != nullptr && (w == this || isAncestorOf(w))) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        m_dlg->OnSysCommand(m_aboutCommand);
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (m_contextMenu != nullptr) {
        m_contextMenu->exec(event->globalPos());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_busy) {
        // The command in progress ends first, its messages included; then the window closes.
        if (!m_closeRequested && trace::Enabled()) {
            trace::Note(kTraceSource, "close requested during a command: closing when it ends");
        }
        m_closeRequested = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void MainWindow::UpdatePreview() {
    m_previewPause->stop();
    m_preview->Show(LoadPreview(edit(ids::kLogoPath)->text().toStdString()));
}

std::optional<std::string> MainWindow::ImportPicture(const std::string& path) {
    if (LoadPreview(path).image) {
        return path;  // already a logo
    }
    const QString qpath = Q(path);
    PictureRead read = ReadPictureAside(qpath);
    if (!read.picture) {
        if (read.fault == PictureFault::NotAPicture) {
            return path;  // the preview tells what is wrong with it
        }
        ShowMessage(PictureFaultText(read.fault, QFileInfo(qpath).fileName().toStdString()),
                    kCaptionError, MessageIcon::Error);
        return std::nullopt;
    }
    ConvertDialog dialog(std::move(*read.picture), qpath, this);
    bool accepted = false;
    if (m_convertHook) {
        dialog.show();
        m_convertHook(dialog);
        accepted = dialog.result() == QDialog::Accepted;
    } else {
        accepted = dialog.exec() == QDialog::Accepted;
    }
    if (!accepted || dialog.savedPath().isEmpty()) {
        return std::nullopt;
    }
    return dialog.savedPath().toStdString();
}

void MainWindow::UpdatePortToolTip() {
    const QString name = combo(ids::kPortList)->currentText();
    const std::string device =
        name.isEmpty() ? std::string() : ports::DescribePort(name.toStdString());
    combo(ids::kPortList)
        ->setToolTip(device.empty() ? QString() : name + QStringLiteral(" = ") + Q(device));
}

// --- IDialogView --------------------------------------------------------------------------------

void MainWindow::ComboInsertString(int id, int index, const std::string& text) {
    const QSignalBlocker block(combo(id));
    combo(id)->insertItem(index, Q(text));
}

int MainWindow::ComboCount(int id) {
    return combo(id)->count();
}

std::string MainWindow::ComboItemText(int id, int index) {
    return combo(id)->itemText(index).toStdString();
}

int MainWindow::ComboGetCurSel(int id) {
    return combo(id)->currentIndex();
}

void MainWindow::ComboSetCurSel(int id, int index) {
    const QSignalBlocker block(combo(id));
    combo(id)->setCurrentIndex(index < combo(id)->count() ? index : -1);
    if (id == ids::kPortList) {
        UpdatePortToolTip();
    }
}

std::string MainWindow::GetText(int id) {
    return edit(id)->text().toStdString();
}

void MainWindow::SetText(int id, const std::string& text) {
    edit(id)->setText(Q(text));
    if (id == ids::kLogoPath) {
        UpdatePreview();  // filled by "Select": no typing to wait for
    }
}

void MainWindow::SetEditSelection(int id, int start, int end) {
    if (m_busy) {
        m_pendingSelection = Selection{id, start, end};
    }
    // Offsets count bytes of UTF-8 text; the edit counts characters.
    const QString all = edit(id)->text();
    const std::string utf8 = all.toStdString();
    const auto toChars = [&](int bytes) {
        return static_cast<int>(
            QString::fromStdString(utf8.substr(0, static_cast<std::size_t>(std::clamp<int>(
                                                      bytes, 0, static_cast<int>(utf8.size())))))
                .size());
    };
    const int s = toChars(start);
    const int e = toChars(end);
    edit(id)->setSelection(s, e - s);
    if (s == e) {
        edit(id)->setCursorPosition(e);
    }
}

void MainWindow::ScrollCaretIntoView(int id) {
    // QLineEdit keeps its cursor visible; moving it to where it is scrolls the view there.
    edit(id)->setCursorPosition(edit(id)->cursorPosition());
}

void MainWindow::SetFocus(int id) {
    QWidget* w = control(id);
    if (w == nullptr) {
        return;
    }
    if (m_busy) {
        m_pendingFocus = w;  // given at the command's end, when no control is grey
        return;
    }
    w->setFocus(Qt::OtherFocusReason);
}

void MainWindow::EnableControl(int id, bool enable) {
    control(id)->setEnabled(enable);
}

bool MainWindow::IsControlEnabled(int id) {
    return control(id)->isEnabled();
}

void MainWindow::SetToolTip(int id, const std::string& text) {
    control(id)->setToolTip(Q(text));
}

std::optional<std::string> MainWindow::AskOpenFile(const std::string& filter) {
    if (m_fileHook) {
        const auto path = m_fileHook();
        return path ? ImportPicture(*path) : std::nullopt;
    }
    // "label|pattern||": the label is what the user sees, the pattern what is listed.
    const auto bar = filter.find('|');
    const std::string label = filter.substr(0, bar);
    const std::string pattern = bar == std::string::npos
                                    ? label
                                    : filter.substr(bar + 1, filter.find('|', bar + 1) - bar - 1);
    const QString path =
        QFileDialog::getOpenFileName(this, QString::fromUtf8(kSelectPictureTitle), QString(),
                                     Q(label + " (" + pattern + ")") + QStringLiteral(";;") +
                                         QString::fromUtf8(kPicturesFilter));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return ImportPicture(path.toStdString());
}

void MainWindow::SetProgressRange(int low, int high) {
    m_progressBar->setRange(low, high);
}

void MainWindow::SetProgressStep(int step) {
    m_progressStep = step;
}

void MainWindow::SetProgressPos(int pos) {
    m_progressBar->setValue(pos);
    PaintNow();
}

void MainWindow::StepProgress() {
    int next = m_progressBar->value() + m_progressStep;
    if (next > m_progressBar->maximum()) {
        next = m_progressBar->minimum();  // a full bar starts again, as the common control does
    }
    m_progressBar->setValue(next);
    PaintNow();
}

void MainWindow::BeginWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PaintNow();
}

void MainWindow::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

void MainWindow::AppendAboutMenuEntry(const std::string& text, unsigned commandId) {
    // Window managers keep their menus to themselves: the entry goes into the window's own
    // context menu, and F1 opens it too.
    m_aboutCommand = commandId;
    m_contextMenu = new QMenu(this);
    m_contextMenu->addSeparator();
    QAction* about = m_contextMenu->addAction(Q(text));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, [this] { m_dlg->OnSysCommand(m_aboutCommand); });
}

void MainWindow::ShowAboutBox() {
    AboutDialog about(this);
    about.exec();
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) {
    if (m_messageHook) {
        m_messageHook(text, caption, icon);
        return;
    }
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
        case MessageIcon::Error:
            qicon = QMessageBox::Critical;
            break;
        case MessageIcon::Warning:
            qicon = QMessageBox::Warning;
            break;
        case MessageIcon::Information:
            qicon = QMessageBox::Information;
            break;
    }
    // Keys and clicks given while the command ran would otherwise answer the box unseen.
    DropQueuedInput();
    QMessageBox box(qicon, Q(caption), Q(text), QMessageBox::Ok, this);
    box.exec();
}

}  // namespace t6420
