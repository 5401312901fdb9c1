#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QStatusBar;

namespace velko {

struct ComboSpec;

// A box sends on Enter only: while one shows an item other than the one it
// last sent, the status bar says so. The hint is one of the bar's own
// widgets, so a message shown over it (a receive's or a send's progress)
// covers it and uncovers it when cleared; it never takes their place.
class SendHint : public QObject {
    Q_OBJECT
public:
    // committed: the selection index a box last sent. busy: a message in the
    // status bar must stay until its work is over.
    SendHint(QStatusBar* status, std::function<int(const ComboSpec&)> committed, std::function<bool()> busy,
             QObject* parent = nullptr);

    void Watch(QComboBox* box, const ComboSpec& spec);
    // After anything that changed what was sent.
    void Update();

    // The hint now; empty when every box shows what it sent.
    QString Text() const;
    QLabel* Label() const { return label_; }

    static QString TextFor(const QString& item);

private:
    struct Watched {
        QComboBox* box;
        const ComboSpec* spec;
    };
    bool Differs(const Watched& w) const;
    // The user picked in that box: its hint is the one to show, and an old
    // message that hides it gives way unless a receive or send still runs.
    void Picked(QComboBox* box);

    QStatusBar* status_;
    QLabel* label_;
    std::function<int(const ComboSpec&)> committed_;
    std::function<bool()> busy_;
    std::vector<Watched> boxes_;
    std::vector<QComboBox*> recent_;  // last picked last
};

}  // namespace velko
