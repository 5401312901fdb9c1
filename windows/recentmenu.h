#pragma once

#include <QMenu>
#include <QString>

namespace velko {

// File > Open Recent: the patch files last opened or saved, newest first,
// as the per-user settings list them when the menu opens. A file that is
// not there now is shown greyed out.
class RecentPatchesMenu : public QMenu {
    Q_OBJECT
public:
    explicit RecentPatchesMenu(QWidget* parent = nullptr);

    // The items made anew from the settings; done each time the menu opens.
    void Refill();

    // The caption of the list's item at index (0 the newest).
    static QString ItemText(int index, const QString& path);

signals:
    void PatchChosen(const QString& path);
};

}  // namespace velko
