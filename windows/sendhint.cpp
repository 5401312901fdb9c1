/*
 * Compares what each watched combo box shows with the selection it last sent, and names one that
 * differs in the status bar. Box signals and outside calls all end in the same recomputation.
 * Picks are also remembered in order, which settles the box to name when several differ.
 */
#include "windows/sendhint.h"

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QLabel>
#include <QSizePolicy>
#include <QStatusBar>

#include "messages/parammap.h"
#include "windows/frmmain.h"

namespace velko {

SendHint::SendHint(QStatusBar* status, std::function<int(const ComboSpec&)> committed, std::function<bool()> busy,
                   QObject* parent)
    : QObject(parent),
      status_(status),
      label_(new QLabel(status)),
      committed_(std::move(committed)),
      busy_(std::move(busy))
{
    label_->setObjectName(QStringLiteral("SendHint"));
    // A long hint is cut at the bar's edge rather than widening the window.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's own width hint is ignored, so the stretch of 1 is what gives it room.
    status_->addWidget(label_, 1);
}

QString SendHint::TextFor(const QString& item)
{
    return QStringLiteral("%1 is not sent yet: press Enter to send it").arg(item);
}

void SendHint::Watch(QComboBox* box, const ComboSpec& spec)
{
    // Only the address of spec is kept, so it must outlive this object's use of it.
    boxes_.push_back({box, &spec});
    connect(box, &QComboBox::currentTextChanged, this, &SendHint::Update);
    connect(box, &QComboBox::activated, this, [this, box] { Picked(box); });
}

bool SendHint::Differs(const Watched& w) const
{
    const int shown = SelectionIndex(w.box);
    return shown >= 0 && shown != committed_(*w.spec);
}

QString SendHint::Text() const { return label_->text(); }

void SendHint::Update()
{
    const Watched* hint = nullptr;
    // Newest pick first: after picks in A then B, with B sent since, A is named.
    for (auto it = recent_.rbegin(); it != recent_.rend() && !hint; ++it) {
        const auto w =
            std::find_if(boxes_.begin(), boxes_.end(), [box = *it](const Watched& b) { return b.box == box; });
        if (w != boxes_.end() && Differs(*w)) hint = &*w;
    }
    // Boxes that differ without a remembered pick come last, in the order they were watched.
    if (!hint) {
        const auto w = std::find_if(boxes_.begin(), boxes_.end(), [this](const Watched& b) { return Differs(b); });
        if (w != boxes_.end()) hint = &*w;
    }
    const QString text = hint ? TextFor(hint->box->currentText()) : QString();
    label_->setText(text);
    label_->setToolTip(text);
}

void SendHint::Picked(QComboBox* box)
{
    // Removing the box first keeps it in the list once: A, B, then A again gives B, A.
    recent_.erase(std::remove(recent_.begin(), recent_.end(), box), recent_.end());
    recent_.push_back(box);
    Update();
    const auto w = std::find_if(boxes_.begin(), boxes_.end(), [box](const Watched& b) { return b.box == box; });
    // Picking the item already sent leaves the message alone, as there is no hint to uncover.
    if (w != boxes_.end() && Differs(*w) && !status_->currentMessage().isEmpty() && !busy_()) status_->clearMessage();
}

}  // namespace velko
