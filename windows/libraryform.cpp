/*
 * Shows the patch files of one folder in a window of their own, where the user auditions, opens,
 * adds, renames, deletes and imports them. The model's scan fills the rows, the proxy filters and
 * sorts them, and the current row mapped back to the model gives the entry a command acts on.
 * Commands change the files on disk and then ask for a rescan instead of editing rows;
 * selectAfterScan_ holds the path to select until a scan has found it. userMove_ is true around
 * moves that count as the user's, and CurrentChanged auditions on no others.
 */
#include "windows/libraryform.h"

#include <unistd.h>

#include <cerrno>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "messages/hexbytes.h"
#include "settings/fileread.h"
#include "messages/library.h"
#include "messages/panel.h"
#include "settings/localpath.h"
#include "settings/usersettings.h"
#include "windows/frmmain.h"
#include "windows/librarymodel.h"

namespace velko {

namespace {

const QString kCaption = QStringLiteral("Velko Library");
// Added to typed and imported names when a path is built, so the names the user types and sees go
// without it.
const QString kSuffix = QStringLiteral(".syx");
// Changes come in bursts (a copy of many files): one scan after them.
constexpr int kRescanDelayMs = 300;

// Without a slash lastIndexOf gives -1 and the whole name is kept; "Bass/Deep" gives "Deep".
QString Leaf(const QString& name) { return name.mid(name.lastIndexOf(u'/') + 1); }

// For labels and messages; file operations keep the path as it was.
QString Shown(const QString& name) { return QString::fromUtf8(ShownPath(name)); }

// QFile::moveToTrash, but false whenever the file did not reach a trash:
// Qt 6.4, when it cannot make the trash, moves the file into "files" under
// the working folder and reports success with that relative path.
bool MoveToTrash(const QString& path)
{
    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash)) return false;
    // An absolute path means a real trash took the file; a relative one is the false success,
    // undone below.
    if (!QDir::isRelativePath(inTrash)) return true;
    const QFileInfo moved(inTrash);
    // QFile::rename does not replace an existing file, so one that has since appeared at path is
    // kept and the warning tells where the moved file lies.
    if (!QFile::rename(moved.absoluteFilePath(), path))
        qWarning("Velko: %s was moved to %s and could not be moved back", ShownPath(path).constData(),
                 ShownPath(moved.absoluteFilePath()).constData());
    // The file sits in "files"; its record is in "info" beside it, under the same name plus
    // .trashinfo.
    const QDir here = moved.absoluteDir();
    QFile::remove(here.absoluteFilePath(QStringLiteral("../info/") + moved.fileName() + QStringLiteral(".trashinfo")));
    // The two folders it made, when nothing else is in them.
    QDir().rmdir(here.absolutePath());
    // rmdir removes empty folders only, so a folder that was there before with other contents
    // stays. cleanPath resolves the ".." first.
    QDir().rmdir(QDir::cleanPath(here.absoluteFilePath(QStringLiteral("../info"))));
    return false;
}

}  // namespace

// The list: moves made by the user audition, Up on the first row goes back
// to the filter, Enter opens.
class LibraryList : public QTreeView {
public:
    LibraryList(LibraryForm& form, QWidget* parent) : QTreeView(parent), form_(form) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Taken before the base class sees the key, so that Enter runs OpenCurrent once and does
        // nothing else in the view.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            form_.OpenCurrent();
            return;
        }
        // With a modifier held, Up keeps its usual meaning in the view. An empty list has no
        // current row and also leads back to the filter.
        if (event->key() == Qt::Key_Up && event->modifiers() == Qt::NoModifier &&
            (!currentIndex().isValid() || currentIndex().row() == 0)) {
            form_.filter_->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The base class moves the current row inside this call, and CurrentChanged runs before it
        // returns, so the flag has to be up just that long. The old value is put back, not false,
        // so that nested calls do not clear an outer one.
        const bool old = std::exchange(form_.userMove_, true);
        QTreeView::keyPressEvent(event);
        form_.userMove_ = old;
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // As for keys: a click changes the current row within the base handler.
        const bool old = std::exchange(form_.userMove_, true);
        QTreeView::mousePressEvent(event);
        form_.userMove_ = old;
    }

private:
    LibraryForm& form_;
};

// Qt::Window gives the form its own top-level window while the editor stays its parent and deletes
// it.
LibraryForm::LibraryForm(FrmMain& editor) : QWidget(&editor, Qt::Window), editor_(editor)
{
    setObjectName(QStringLiteral("Library"));
    setWindowTitle(kCaption);
    // Closing only hides the window, so the filter text, the rows and the selection are still
    // there when it is shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);

    model_ = new LibraryModel(this);
    proxy_ = new LibraryFilterModel(this);
    proxy_->setSourceModel(model_);
    // Rows are sorted and filtered again whenever the model's data changes, as after a scan.
    proxy_->setDynamicSortFilter(true);
    proxy_->sort(LibraryModel::kName, Qt::AscendingOrder);

    auto* layout = new QVBoxLayout(this);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("LibraryFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setClearButtonEnabled(true);
    // Lets eventFilter catch Down, Page Down and Enter while the user types here.
    filter_->installEventFilter(this);
    layout->addWidget(filter_);

    list_ = new LibraryList(*this, this);
    list_->setObjectName(QStringLiteral("LibraryList"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);  // 10,000 rows lay out at once
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSortingEnabled(true);
    list_->setModel(proxy_);
    list_->sortByColumn(LibraryModel::kName, Qt::AscendingOrder);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(LibraryModel::kName, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(LibraryModel::kParts, QHeaderView::ResizeToContents);
    list_->header()->setSectionResizeMode(LibraryModel::kModified, QHeaderView::ResizeToContents);
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    // Needs list_, to which it adds the Delete action. The buttons below follow the order in which
    // it adds the actions to the form.
    BuildActions();
    for (QAction* action : actions()) {
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setObjectName(action->objectName() + QStringLiteral("Button"));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    audition_ = new QCheckBox(QStringLiteral("Audition on &select"), this);
    audition_->setObjectName(QStringLiteral("LibraryAudition"));
    // Set before toggled is connected, so that loading the preference does not write it back.
    audition_->setChecked(UserSettings().LibraryAudition());
    buttons->addWidget(audition_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("LibraryStatus"));
    status_->setWordWrap(true);
    status_->hide();
    layout->addWidget(status_);

    watcher_ = new QFileSystemWatcher(this);
    rescan_ = new QTimer(this);
    rescan_->setObjectName(QStringLiteral("LibraryRescan"));
    // Each start() while it runs begins the delay anew: changes at 0, 100 and 200 ms give one scan
    // at 500 ms.
    rescan_->setSingleShot(true);
    rescan_->setInterval(kRescanDelayMs);

    connect(filter_, &QLineEdit::textChanged, proxy_, &LibraryFilterModel::SetFilterText);
    // The selection model comes from setModel above; connecting before that call, or setting
    // another model later, would leave this on the wrong one.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &LibraryForm::CurrentChanged);
    connect(list_, &QTreeView::doubleClicked, this, &LibraryForm::OpenCurrent);
    connect(audition_, &QCheckBox::toggled, this, [](bool on) { UserSettings().SetLibraryAudition(on); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, rescan_, qOverload<>(&QTimer::start));
    connect(rescan_, &QTimer::timeout, model_, &LibraryModel::Rescan);
    // Each finished scan hands over the folders to watch, so that new subfolders are followed too.
    connect(model_, &LibraryModel::ScanFinished, this, &LibraryForm::Watch);

    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    resize(520, 560);
    const QByteArray geometry = UserSettings().LibraryGeometry();
    // Nothing is stored before the first save; the size above then stands.
    if (!geometry.isEmpty()) restoreGeometry(geometry);
}

LibraryForm::~LibraryForm()
{
    // A window closed earlier has saved its geometry in closeEvent; this covers one still open
    // when the editor goes.
    if (isVisible()) SaveGeometry();
}

// Makes the commands once as actions; the shortcuts and the buttons both trigger them, so each
// command has a single handler.
void LibraryForm::BuildActions()
{
    struct Command {
        const char* name;
        const char* caption;
        QKeySequence keys;
        Qt::ShortcutContext context;
        void (LibraryForm::*handler)();
    };
    // Delete and F2 belong to the list: in the filter they edit the text.
    const Command commands[] = {
        {"LibraryAdd", "&Add\u2026", QKeySequence(Qt::Key_Insert), Qt::WindowShortcut, &LibraryForm::AskAdd},
        {"LibraryRename", "&Rename\u2026", QKeySequence(Qt::Key_F2), Qt::WindowShortcut, &LibraryForm::AskRename},
        {"LibraryDelete", "&Delete", QKeySequence(QKeySequence::Delete), Qt::WidgetShortcut, &LibraryForm::AskDelete},
        {"LibraryImport", "&Import\u2026", QKeySequence(), Qt::WindowShortcut, &LibraryForm::AskImport},
    };
    for (const Command& c : commands) {
        auto* action = new QAction(QString::fromUtf8(c.caption), this);
        action->setObjectName(QString::fromLatin1(c.name));
        action->setShortcut(c.keys);
        action->setShortcutContext(c.context);
        connect(action, &QAction::triggered, this, c.handler);
        addAction(action);
        // A widget shortcut works only while a widget holding the action has the focus. Adding it
        // to the list is what makes the key work there and leaves it to the filter for editing
        // text.
        if (c.context == Qt::WidgetShortcut) list_->addAction(action);
    }
}

// Opens a new browsing session, or just brings the window forward when it is already visible,
// leaving filter, selection and run as they are.
void LibraryForm::ShowLibrary()
{
    if (!isVisible()) {
        // A new run number per showing: the editor merges the auditions of one run into one undo
        // step, so those of the next showing get their own.
        ++run_;
        UseFolderFromSettings();
        show();
        filter_->setFocus(Qt::ActiveWindowFocusReason);
        // The old filter text stays in force, but the first key typed replaces it.
        filter_->selectAll();
    }
    raise();
    activateWindow();
}

void LibraryForm::UseFolderFromSettings()
{
    const UserSettings settings;
    const QString folder = settings.LibraryFolder();
    status_->hide();
    // Only the default folder is made when it is missing; one chosen in Preferences is reported
    // instead.
    if (folder == UserSettings::DefaultLibraryFolder() && !QDir().mkpath(folder)) {
        status_->setText(QStringLiteral("Cannot make the library folder %1.").arg(Shown(folder)));
        status_->show();
    } else if (!QFileInfo(folder).isDir()) {
        status_->setText(
            QStringLiteral("The library folder %1 is not there; choose another in Preferences.").arg(Shown(folder)));
        status_->show();
    }
    // An unchanged folder keeps its rows and watches. For a new one the old watches go first, so
    // that changes there start no more scans.
    if (folder != model_->Folder()) {
        if (!watcher_->directories().isEmpty()) watcher_->removePaths(watcher_->directories());
        model_->SetFolder(folder);
        if (QFileInfo(folder).isDir()) watcher_->addPath(folder);
    }
}

// Brings the watcher in line with the scan by differences: watching A and B after a scan that
// found B and C, it drops A, adds C and leaves B untouched. The empty checks matter because Qt
// warns when given an empty list.
void LibraryForm::Watch(const QStringList& folders)
{
    const QStringList old = watcher_->directories();
    const QSet<QString> want(folders.begin(), folders.end());
    QStringList gone;
    for (const QString& f : old)
        if (!want.contains(f)) gone << f;
    if (!gone.isEmpty()) watcher_->removePaths(gone);
    QStringList added;
    const QSet<QString> have(old.begin(), old.end());
    for (const QString& f : folders)
        if (!have.contains(f)) added << f;
    if (!added.isEmpty()) watcher_->addPaths(added);
    // The path is kept when it cannot be selected yet, so a scan that ended before the file
    // appeared does not lose it; a later one tries again.
    if (!selectAfterScan_.isEmpty() && SelectPath(selectAfterScan_)) selectAfterScan_.clear();
}

// The entry of the current row, or null with none. The view's index counts rows as filtered and
// sorted, so it must be mapped before it can index the model. The entry belongs to the model.
const LibraryEntry* LibraryForm::Current() const
{
    const QModelIndex index = proxy_->mapToSource(list_->currentIndex());
    if (!index.isValid()) return nullptr;
    return &model_->Entry(index.row());
}

// False when the model has no such path or the filter hides its row; the selection then stays as
// it was.
bool LibraryForm::SelectPath(const QString& path)
{
    const int row = model_->RowOfPath(path);
    if (row < 0) return false;
    const QModelIndex index = proxy_->mapFromSource(model_->index(row, 0));
    if (!index.isValid()) return false;
    // Counts as the user's move, so a file just added or renamed is auditioned when the box is
    // checked.
    const bool old = std::exchange(userMove_, true);
    list_->setCurrentIndex(index);
    userMove_ = old;
    list_->scrollTo(index);
    return true;
}

void LibraryForm::CurrentChanged()
{
    // Rows that come and go with a scan or the filter move the current
    // row too; only the user's moves audition.
    if (!userMove_ || !audition_->isChecked()) return;
    const LibraryEntry* e = Current();
    // An audition loads one sound into the panel, so files with several parts are passed over, as
    // are unusable ones.
    if (!e || !e->usable || e->partCount > 1) return;
    editor_.AuditionPatchFile(e->path, run_);
}

// Takes one of three ways: an unusable file is explained, one with several parts is sent to the
// synthesizer after a question, and any other is opened in the editor.
void LibraryForm::OpenCurrent()
{
    const LibraryEntry* e = Current();
    if (!e) return;
    if (!e->usable) {
        Tell(QStringLiteral("Open Patch"), QStringLiteral("%1 cannot be opened: %2.").arg(e->shownName, e->detail),
             "LibraryOpenError");
        return;
    }
    // Copied before the question: the box runs an event loop, in which a scan can finish and renew
    // the entries.
    const QString path = e->path;
    if (e->partCount > 1) {
        if (!Ask(kCaption, QStringLiteral("Send %1 parts to the synthesizer?").arg(e->partCount), "LibrarySendAll"))
            return;
        // Without a handler set, agreeing sends nothing.
        if (sendAllParts_) sendAllParts_(path);
        return;
    }
    editor_.OpenPatchFile(path);
}

// Lets the user drive the list from the filter line. Returning true keeps the key from the line
// edit.
bool LibraryForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // With no rows left by the filter the key stays in the line edit. A row that is already
        // current stays current, and only the focus moves.
        if ((key->key() == Qt::Key_Down || key->key() == Qt::Key_PageDown) && proxy_->rowCount() > 0) {
            // Before the focus: the view makes the first row current on
            // focus, which would not count as the user's move.
            if (!list_->currentIndex().isValid()) {
                const bool old = std::exchange(userMove_, true);
                list_->setCurrentIndex(proxy_->index(0, 0));
                userMove_ = old;
            }
            list_->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            OpenCurrent();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LibraryForm::closeEvent(QCloseEvent* event)
{
    // Saved while the window is still visible, as the destructor skips a hidden one.
    SaveGeometry();
    QWidget::closeEvent(event);
}

void LibraryForm::SaveGeometry() { UserSettings().SetLibraryGeometry(saveGeometry()); }

// The folder of the current entry, so that a new patch lands beside it: with "Bass/Deep" current
// in /lib it is /lib/Bass. A top-level entry, or none, gives the library folder itself.
QString LibraryForm::TargetFolder() const
{
    QString folder = model_->Folder();
    if (const LibraryEntry* e = Current()) {
        const int slash = e->name.lastIndexOf(u'/');
        if (slash > 0) folder += u'/' + e->name.left(slash);
    }
    return folder;
}

// True means the name cannot be used and the user has been told why, so callers just stop.
bool LibraryForm::NameRefused(const QString& caption, const QString& name)
{
    // The check works on the name's bytes as they go to disk; the view passed on borrows from this
    // array.
    const QByteArray bytes = PathBytes(name);
    const auto problem =
        LibraryNameProblem(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!problem) return false;
    Tell(caption, QString::fromStdString(*problem), "LibraryNameError");
    return true;
}

bool LibraryForm::Ask(const QString& caption, const QString& text, const char* objectName)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::Ok);
    // Cancel, Escape and closing the box all count as no.
    return box.exec() == QMessageBox::Ok;
}

void LibraryForm::Tell(const QString& caption, const QString& text, const char* objectName, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, caption, text, QMessageBox::Ok, this);
    box.setObjectName(QString::fromLatin1(objectName));
    box.exec();
}

void LibraryForm::AskAdd()
{
    bool ok = false;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("LibraryName"));
    dialog.setWindowTitle(QStringLiteral("Add to Library"));
    dialog.setLabelText(QStringLiteral("Name:"));
    // Text that was just searched for without success is offered as the new name.
    dialog.setTextValue(filter_->text().trimmed());
    ok = dialog.exec() == QDialog::Accepted;
    if (ok) AddAs(dialog.textValue());
}

// Saves the editor's panel under this name in the target folder. False when the name is refused,
// the user declines to replace, or the folder or file cannot be written.
bool LibraryForm::AddAs(const QString& name)
{
    const QString caption = QStringLiteral("Add to Library");
    if (NameRefused(caption, name)) return false;
    const QString folder = TargetFolder();
    const QString path = folder + u'/' + name + kSuffix;
    // The name as the list has it: /lib/Bass/Deep.syx in /lib becomes "Bass/Deep", the last four
    // characters cut.
    const QString shown = Shown(QDir(model_->Folder()).relativeFilePath(path).chopped(kSuffix.size()));
    // exists() follows links and is false for one whose target is gone, yet such a link still
    // takes the name.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        if (!Ask(caption, QStringLiteral("%1 is in the library already. Replace it?").arg(shown), "LibraryReplace"))
            return false;
    }
    if (!QDir().mkpath(folder)) {
        Tell(caption, QStringLiteral("Cannot make the folder %1.").arg(Shown(folder)), "LibraryAddError");
        return false;
    }
    // The editor shows its own error box, so nothing more is said here.
    if (!editor_.SavePatchFile(path)) return false;
    // Set before the rescan, so that Watch finds it when that scan ends.
    selectAfterScan_ = path;
    model_->Rescan();
    return true;
}

void LibraryForm::AskRename()
{
    const LibraryEntry* e = Current();
    if (!e) return;
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("LibraryName"));
    dialog.setWindowTitle(QStringLiteral("Rename"));
    dialog.setLabelText(QStringLiteral("New name for %1:").arg(e->shownName));
    dialog.setTextValue(Leaf(e->name));
    if (dialog.exec() == QDialog::Accepted) RenameTo(dialog.textValue());
}

// Gives the file a new name in its own folder by hard-linking the new name and removing the old
// one, with other ways when the name is taken or links are not supported.
bool LibraryForm::RenameTo(const QString& name)
{
    const LibraryEntry* e = Current();
    if (!e) return false;
    const QString caption = QStringLiteral("Rename");
    if (NameRefused(caption, name)) return false;
    const QString from = e->path;
    const QString to = QFileInfo(from).path() + u'/' + name + kSuffix;
    // The same name is no change; going on would find the file itself and ask about replacing it.
    if (to == from) return false;
    const std::filesystem::path src = FsPath(from), dst = FsPath(to);
    // link() never replaces: a name taken since the question stays taken.
    bool done = ::link(src.c_str(), dst.c_str()) == 0;
    // Read at once, before another call can overwrite errno.
    int err = done ? 0 : errno;
    if (!done && err == EEXIST) {
        const int slash = e->name.lastIndexOf(u'/');
        const QString shown = Shown((slash > 0 ? e->name.left(slash + 1) : QString()) + name);
        if (!Ask(caption, QStringLiteral("%1 is in the library already. Replace it?").arg(shown), "LibraryReplace"))
            return false;
        // With the user's consent, rename() puts the file in place of the other in one step.
        done = ::rename(src.c_str(), dst.c_str()) == 0;
        err = done ? 0 : errno;
    } else if (done) {
        // The file has both names at this point; removing the old one completes the rename.
        done = ::unlink(src.c_str()) == 0;
        err = done ? 0 : errno;
    } else if (err == EPERM || err == EXDEV || err == ENOTSUP) {
        // No hard links here (a FAT stick): checked, then renamed.
        done = !QFileInfo::exists(to) && ::rename(src.c_str(), dst.c_str()) == 0;
        err = done ? 0 : (errno ? errno : EEXIST);
    }
    if (!done) {
        Tell(caption,
             QStringLiteral("Cannot rename %1: %2.")
                 .arg(e->shownName, QString::fromStdString(std::generic_category().message(err))),
             "LibraryRenameError");
        return false;
    }
    selectAfterScan_ = to;
    model_->Rescan();
    return true;
}

// False when there is no current row, the user cancels or the trash does not take the file. The
// row itself goes with the rescan.
bool LibraryForm::DeleteCurrent()
{
    const LibraryEntry* e = Current();
    if (!e) return false;
    const QString caption = QStringLiteral("Delete");
    const QString leaf = Shown(Leaf(e->name));
    if (!Ask(caption, QStringLiteral("Move %1 to the trash?").arg(leaf), "LibraryDeleteConfirm")) return false;
    const QString path = e->path;
    if (!MoveToTrash(path)) {
        Tell(caption, QStringLiteral("The trash cannot take %1; it stays in the library.").arg(leaf),
             "LibraryDeleteError");
        return false;
    }
    model_->Rescan();
    return true;
}

void LibraryForm::AskImport()
{
    QFileDialog dialog(this, QStringLiteral("Import"), UserSettings().LastPatchFolder(),
                       QStringLiteral("SysEx files (*.syx)"));
    dialog.setObjectName(QStringLiteral("LibraryImportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() == QDialog::Accepted) ImportFiles(dialog.selectedFiles());
}

// Copies the files one by one into the library's top folder. A file that fails is refused with its
// reason and the rest go on; one summary at the end names both groups.
void LibraryForm::ImportFiles(const QStringList& files)
{
    QStringList imported, refused;
    const QString folder = model_->Folder();
    if (!files.isEmpty() && !QDir().mkpath(folder)) {
        Tell(QStringLiteral("Import"), QStringLiteral("Cannot make the library folder %1.").arg(Shown(folder)),
             "LibraryImportSummary");
        return;
    }
    for (const QString& file : files) {
        const QString shownFile = Shown(QFileInfo(file).fileName());
        std::vector<std::uint8_t> bytes;
        bool tooLarge = false;
        const auto problem = ReadRegularFile(FsPath(file), [&](std::string_view chunk) {
            // Tested before the chunk is added, so the buffer stays within the limit. Returning
            // false ends the reading, and the flag keeps the reason for the message below.
            if (bytes.size() + chunk.size() > kSyxReadLimit) {
                tooLarge = true;
                return false;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            return true;
        });
        // Stays empty for a good file. The content is decoded only once it has been read whole and
        // within the limit.
        QString why;
        if (problem)
            why = QString::fromStdString(EscapedForMessage(problem->detail));
        else if (tooLarge)
            why = QStringLiteral("it is larger than %1 bytes").arg(kSyxReadLimit);
        else if (const SyxDecode d = DecodeSyx(bytes); d.error != SyxError::None)
            why = QString::fromStdString(EscapedForMessage(d.detail));
        if (!why.isEmpty()) {
            refused << QStringLiteral("%1: %2").arg(shownFile, why);
            continue;
        }
        QString base = QFileInfo(file).fileName();
        // "LEAD.SYX" becomes "LEAD" and is written as "LEAD.syx"; without this the suffix would be
        // doubled.
        if (base.endsWith(kSuffix, Qt::CaseInsensitive)) base.chop(kSuffix.size());
        // Taken names get a number; NewOnly never writes over a file that
        // came in meanwhile.
        bool written = false;
        QString name;
        // For "Lead" it tries "Lead", "Lead (2)" and so on up to "Lead (999)".
        for (int n = 1; n < 1000 && !written; ++n) {
            name = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
            QFile out(folder + u'/' + name + kSuffix);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                // An existing file means the name is taken and the next number is tried; any other
                // failure would meet each number alike, so it ends the search.
                if (out.exists()) continue;
                why = out.errorString();
                break;
            }
            const auto size = static_cast<qint64>(bytes.size());
            // QFile buffers what it writes, so a full disk may show only at the flush.
            written = out.write(reinterpret_cast<const char*>(bytes.data()), size) == size && out.flush();
            if (!written) {
                // The reason is read before remove() can change it. The partial file must go, or
                // the next scan would list it.
                why = out.errorString();
                out.remove();
                break;
            }
        }
        // An empty reason here means that every numbered name was taken.
        if (written)
            imported << Shown(name);
        else
            refused << QStringLiteral("%1: %2").arg(shownFile, why.isEmpty() ? QStringLiteral("no free name") : why);
    }
    model_->Rescan();
    QString text = imported.isEmpty()
                       ? QStringLiteral("Nothing imported.")
                       : QStringLiteral("Imported %1: %2.").arg(imported.size()).arg(imported.join(", "));
    if (!refused.isEmpty())
        text += QStringLiteral("\nRefused %1:\n%2").arg(refused.size()).arg(refused.join(QStringLiteral("\n")));
    // Shown as a warning as soon as one file was refused, even if others came in.
    Tell(QStringLiteral("Import"), text, "LibraryImportSummary", !refused.isEmpty());
}

}  // namespace velko
