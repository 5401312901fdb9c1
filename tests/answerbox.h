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
    QString text;
};

// Presses OK on the next message box of that object name.
inline std::shared_ptr<BoxAnswer> AnswerBox(QObject* owner, const char* objectName)
{
    auto out = std::make_shared<BoxAnswer>();
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String(objectName)) return;
        timer->stop();
        out->seen = true;
        out->text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    timer->start(10);
    return out;
}

}  // namespace velko::test
