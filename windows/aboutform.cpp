#include "windows/aboutform.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "windows/centre.h"
#include "windows/logo.h"
#include "windows/twips.h"

namespace velko {

namespace {
const QColor kDarkBlue(0x00, 0x00, 0x40);
}  // namespace

aboutForm::aboutForm(std::int16_t& startupState, std::chrono::milliseconds splashWait, std::function<void()> showSetup,
                     QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      startupState_(startupState),
      splashWait_(splashWait),
      showSetup_(std::move(showSetup))
{
    setObjectName(QStringLiteral("aboutForm"));
    setWindowTitle(QStringLiteral("About Velko"));
    setFixedSize(Px(4800), Px(7050));
    setFont(MakeFont("Verdana", 8.25));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kDarkBlue);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // The labels come after the window has mapped: see BuildLabels().
}

void aboutForm::BuildLabels()
{
    // Setting a label's text or showing a child asks Qt whether accessibility
    // is on, and the first such question connects to the session bus (or
    // tries to start one) and waits for the answer. Made once the window is
    // mapped, the labels still make the first paint.
    Label2 = new QLabel(QStringLiteral("Velko"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(MakeFont("Verdana", 18));
    Label2->setAttribute(Qt::WA_TranslucentBackground);
    // Sized to its text when first exposed: measuring text loads the font
    // database. Any size given here keeps show() from measuring it.
    Label2->setGeometry(Px(1800), Px(3120), 0, 0);

    Label1 = new QLabel(QStringLiteral("MIDI sound editor"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(MakeFont("Small Fonts", 6.75));
    Label1->setAutoFillBackground(true);
    Label1->setGeometry(Px(2250), Px(3675), Px(2460), Px(165));

    Label3 = new QLabel(QStringLiteral("Every edit leaves at once as data-set exclusive messages.\n"
                                       "Choose the output in Setup; connect other programs to the\n"
                                       "\"Velko\" port. Click this window to close it."),
                        this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFont(MakeFont("Small Fonts", 6.75));
    Label3->setWordWrap(true);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label3->setGeometry(Px(225), Px(6000), Px(4395), Px(990));
    for (QLabel* label : {Label1, Label2, Label3}) label->show();
}

void aboutForm::PrepareFirstPaint()
{
    prepared_ = true;
    picture_ = AboutImage();
    if (Label2) Label2->adjustSize();
}

void aboutForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The native window exists now; its first expose comes after the map.
    if (!prepared_ && windowHandle()) windowHandle()->installEventFilter(this);
}

bool aboutForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        watched->removeEventFilter(this);
        if (!prepared_) PrepareFirstPaint();
    }
    return QDialog::eventFilter(watched, event);
}

void aboutForm::paintEvent(QPaintEvent* event)
{
    // Rendering without an expose (grab()) still gets the whole window.
    if (!prepared_) PrepareFirstPaint();
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void aboutForm::Form_Load()
{
    loaded_ = true;
    CentreOnScreen(*this);
    show();
    if (!Label1) BuildLabels();
    if (startupState_ != kStartupRunning) return;

    // A nested loop ended by a timer keeps the window alive without spinning.
    waiting_ = true;
    QEventLoop loop;
    waitLoop_ = &loop;
    // A coarse timer may fire up to 5 % early; the splash lasts its full time.
    QTimer::singleShot(splashWait_, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    waitLoop_ = nullptr;
    waiting_ = false;

    hide();
    if (showSetup_) showSetup_();
}

void aboutForm::Form_Click()
{
    if (startupState_ != kStartupRunning) hide();
}

void aboutForm::Form_Unload()
{
    if (startupState_ == kStartupRunning) startupState_ = kStartupAboutClosed;
    loaded_ = false;
    // Closing the splash means the user wants to go on: the wait ends now.
    if (waitLoop_) waitLoop_->quit();
}

void aboutForm::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    Form_Click();
}

void aboutForm::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    QDialog::closeEvent(event);
}

void aboutForm::keyPressEvent(QKeyEvent* event)
{
    // The close box is the one way to close it; a dialog's Escape is not.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void aboutForm::reject()
{
    // Reached from the close box; any other rejection closes it the same way.
    Form_Unload();
    QDialog::reject();
}

}  // namespace velko
