#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <QDialog>
#include <QImage>

#include "windows/startupstate.h"

class QEventLoop;
class QLabel;

namespace velko {

// The About window, which is also the start-up splash.
class aboutForm : public QDialog {
    Q_OBJECT
public:
    // showSetup shows the setup dialog modally and returns when it is done.
    aboutForm(std::int16_t& startupState, std::chrono::milliseconds splashWait, std::function<void()> showSetup,
              QWidget* parent = nullptr);

    // Shows the window; during start-up waits, then hands over to the setup
    // dialog. Runs again only after the user has closed the window.
    void Form_Load();
    bool IsLoaded() const { return loaded_; }
    // True while the start-up wait is running.
    bool IsWaiting() const { return waiting_; }

    // Made by the first Form_Load, right after the window is shown.
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Click();
    void Form_Unload();
    // The picture and the fonts are needed only once the window is on the
    // screen; loading them earlier keeps the splash from appearing.
    void PrepareFirstPaint();
    void BuildLabels();

    std::int16_t& startupState_;
    std::chrono::milliseconds splashWait_;
    std::function<void()> showSetup_;
    QImage picture_;  // over the compiled-in pixels
    bool prepared_ = false;
    bool loaded_ = false;
    bool waiting_ = false;
    QEventLoop* waitLoop_ = nullptr;
};

}  // namespace velko
