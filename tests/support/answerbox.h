#pragma once

// Answers a message box that a command opens with exec(), from inside its
// modal loop.

#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace velko::test {

struct BoxAnswer {
    bool seen = false;
    QString caption, text;
};

// Clicks the button on the next message box of that object name (any box
// when the name is null), and remembers its caption and text. The answerer
// lives as long as its owner.
inline std::shared_ptr<BoxAnswer> AnswerBox(QObject* owner, const char* objectName,
                                            QMessageBox::StandardButton button = QMessageBox::Ok)
{
    auto out = std::make_shared<BoxAnswer>();
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || (objectName && box->objectName() != QLatin1String(objectName))) return;
        timer->stop();
        out->seen = true;
        out->caption = box->windowTitle();
        out->text = box->text();
        box->button(button)->click();
    });
    timer->start(10);
    return out;
}

}  // namespace velko::test
