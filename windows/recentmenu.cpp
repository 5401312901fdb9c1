/*
 * Fills a submenu with the recent patch files from the per-user settings and passes a chosen path
 * on by signal. Nothing is kept between openings: each refill drops the old items and reads the
 * settings again.
 */
#include "windows/recentmenu.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include "settings/localpath.h"
#include "settings/usersettings.h"

namespace velko {

RecentPatchesMenu::RecentPatchesMenu(QWidget* parent) : QMenu(QStringLiteral("Open Rec&ent"), parent)
{
    setObjectName(QStringLiteral("mnuOpenRecent"));
    // Another Velko may have opened a file since, or a file may have gone.
    connect(this, &QMenu::aboutToShow, this, &RecentPatchesMenu::Refill);
    Refill();
}

QString RecentPatchesMenu::ItemText(int index, const QString& path)
{
    QString shown = QString::fromUtf8(ShownPath(path));
    const QString home = QDir::homePath();
    // With home "/home/u", "/home/u/a.syx" becomes "~/a.syx"; "/home/u2/a.syx" stays, because the
    // slash must match too.
    if (home.size() > 1 && shown.startsWith(home + u'/')) shown = u'~' + shown.mid(home.size());
    // Qt takes a single ampersand as the access key mark; a doubled one shows as one.
    shown.replace(u'&', QStringLiteral("&&"));
    // Digits 1 to 8 as access keys.
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

void RecentPatchesMenu::Refill()
{
    clear();
    const QStringList paths = UserSettings().RecentPatches();
    if (paths.isEmpty()) {
        QAction* none = addAction(QStringLiteral("No recent patch files"));
        none->setObjectName(QStringLiteral("mnuOpenRecentNone"));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        QAction* item = addAction(ItemText(i, path));
        item->setObjectName(QStringLiteral("mnuOpenRecent%1").arg(i + 1));
        item->setData(path);
        item->setEnabled(QFileInfo(path).isFile());
        // The item holds its own copy of the path, since the list read here is gone by the time of
        // a click.
        connect(item, &QAction::triggered, this, [this, path] { emit PatchChosen(path); });
    }
}

}  // namespace velko
