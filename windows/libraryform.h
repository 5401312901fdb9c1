#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QCheckBox;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeView;

namespace velko {

class FrmMain;
class LibraryFilterModel;
class LibraryModel;
struct LibraryEntry;

// The library window: the folder's patches to browse, audition and open,
// beside the editor and not modal.
class LibraryForm : public QWidget {
    Q_OBJECT
public:
    explicit LibraryForm(FrmMain& editor);
    ~LibraryForm() override;

    // Ctrl+L: shows the window with the filter focused, or raises it.
    void ShowLibrary();
    // The folder the per-user settings name now; the default one is made
    // when missing.
    void UseFolderFromSettings();

    // What Enter does with a file of several parts, after the question.
    void SetSendAllParts(std::function<void(const QString&)> send) { sendAllParts_ = std::move(send); }

    // The commands once the name is known; each refusal and question as
    // from the buttons. False when nothing was done.
    bool AddAs(const QString& name);
    bool RenameTo(const QString& name);
    bool DeleteCurrent();
    // Copies in each file the decoder takes; the summary box names the rest.
    void ImportFiles(const QStringList& files);
    // Enter or a double-click.
    void OpenCurrent();

    LibraryModel* Model() const { return model_; }
    LibraryFilterModel* Proxy() const { return proxy_; }
    QLineEdit* Filter() const { return filter_; }
    QTreeView* List() const { return list_; }
    QCheckBox* Audition() const { return audition_; }
    QFileSystemWatcher* Watcher() const { return watcher_; }
    // The entry of the current row; nullptr when none.
    const LibraryEntry* Current() const;
    // Makes the row of that file current, as a click would.
    bool SelectPath(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class LibraryList;

    void BuildActions();
    void CurrentChanged();
    void AskAdd();
    void AskRename();
    void AskImport();
    void AskDelete() { DeleteCurrent(); }
    void Watch(const QStringList& folders);
    // The folder a new file goes into: the selected row's, else the top.
    QString TargetFolder() const;
    bool NameRefused(const QString& caption, const QString& name);
    bool Ask(const QString& caption, const QString& text, const char* objectName);
    void Tell(const QString& caption, const QString& text, const char* objectName, bool warning = true);
    void SaveGeometry();

    FrmMain& editor_;
    LibraryModel* model_ = nullptr;
    LibraryFilterModel* proxy_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QTreeView* list_ = nullptr;
    QCheckBox* audition_ = nullptr;
    QLabel* status_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* rescan_ = nullptr;
    std::function<void(const QString&)> sendAllParts_;
    // Auditions of one run merge into one undo step; a new showing of the
    // window starts another run.
    int run_ = 0;
    bool userMove_ = false;
    QString selectAfterScan_;
};

}  // namespace velko
