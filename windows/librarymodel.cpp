/*
 * Lists a folder's .syx files on a worker thread and shows them as table rows, with a filtering
 * and sorting proxy on top. Rescan raises the generation number and queues a Scan; the scanner
 * answers with batches of entries, which Take merges into the rows, and then with Finished, on
 * which Finish drops the rows that scan did not report. The number travels with both signals, so
 * results of a superseded scan are ignored. The atomic both sides share lets a running walk notice
 * that it is outdated, while rows and index belong to the model's own thread. An entry's position
 * in the rows, its scan stamp and its index value must stay in step.
 */
#include "windows/librarymodel.h"

#include <sys/stat.h>

#include <chrono>
#include <map>

#include <QApplication>
#include <QFileInfo>
#include <QPalette>
#include <QThread>
#include <QTimeZone>

#include "messages/allparts.h"
#include "messages/hexbytes.h"
#include "messages/library.h"
#include "messages/panel.h"
#include "settings/localpath.h"

namespace velko {

// Walks the folder on its own thread. It remembers what each file gave, so
// a scan after a change reads only the files that changed.
class LibraryScanner : public QObject {
    Q_OBJECT
public:
    explicit LibraryScanner(std::shared_ptr<std::atomic<quint64>> latest) : latest_(std::move(latest)) {}

    // Runs on the worker thread, one call after another, since Rescan queues it there. The
    // error_code overloads keep an unreadable or vanished folder from throwing out of the thread's
    // event loop. A folder that does not exist gives no batches and an empty folder list.
    void Scan(const QString& folder, quint64 generation)
    {
        namespace fs = std::filesystem;
        QList<LibraryEntry> batch;
        QStringList folders;
        // Collects the cache for the next scan; files that have disappeared are not carried over.
        std::map<std::string, Cached> seen;
        auto last = std::chrono::steady_clock::now();
        const fs::path root = FsPath(folder);
        std::error_code ec;
        if (fs::is_directory(root, ec)) {
            folders << folder;
            // Links to folders are not followed: a link to a parent would
            // make the walk endless.
            fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
            for (; !ec && it != end; it.increment(ec)) {
                if (*latest_ != generation) return;  // a newer scan is on its way
                const fs::path& p = it->path();
                const std::string leaf = p.filename().string();
                // A hidden folder is pruned with everything below it, and it is not reported for
                // watching either.
                if (!leaf.empty() && leaf[0] == '.') {
                    if (it->is_directory(ec)) it.disable_recursion_pending();
                    continue;
                }
                std::error_code kindEc;
                if (it->is_directory(kindEc) && !it->is_symlink(kindEc)) {
                    folders << PathFromBytes(QByteArray::fromStdString(p.string()));
                    continue;
                }
                // Five characters is the shortest name with something before the suffix, such as
                // "a.syx". The comparison ignores case, so "A.SYX" passes too. Look relies on
                // these four characters being there.
                if (leaf.size() < 5 || QByteArray::fromStdString(leaf.substr(leaf.size() - 4)).toLower() != ".syx")
                    continue;
                batch.push_back(Look(root, p, seen));
                const auto now = std::chrono::steady_clock::now();
                // Large folders arrive in blocks of 512, slow ones about every 100 ms, so rows
                // appear early without a signal per file. The clock is read after a file has been
                // looked at, so one slow file can delay a batch.
                if (batch.size() >= 512 || now - last > std::chrono::milliseconds(100)) {
                    emit Found(generation, batch);
                    batch.clear();
                    last = now;
                }
            }
        }
        if (!batch.isEmpty()) emit Found(generation, batch);
        // Replaced only at the end of a walk; one that was abandoned leaves the older cache in
        // use.
        cache_ = std::move(seen);
        emit Finished(generation, folders);
    }

signals:
    void Found(quint64 generation, const QList<velko::LibraryEntry>& batch);
    void Finished(quint64 generation, const QStringList& folders);

private:
    // What one file gave, with the inode, size and time it had then. If one of these differs, the
    // file is read again.
    struct Cached {
        ino_t inode;
        off_t size;
        timespec mtime;
        LibraryEntry entry;
    };

    // Returns the cached entry when the file's stamp is unchanged, else probes the file. The stamp
    // is taken before the probe: a write during the reading leaves an older time in the cache, so
    // the next scan reads the file again.
    LibraryEntry Look(const std::filesystem::path& root, const std::filesystem::path& p,
                      std::map<std::string, Cached>& seen)
    {
        struct stat st {};
        const bool known = ::stat(p.c_str(), &st) == 0;
        if (known) {
            const auto old = cache_.find(p.string());
            // The inode catches a file replaced by another of equal size and time; the nanoseconds
            // catch two saves within one second.
            if (old != cache_.end() && old->second.inode == st.st_ino && old->second.size == st.st_size &&
                old->second.mtime.tv_sec == st.st_mtim.tv_sec && old->second.mtime.tv_nsec == st.st_mtim.tv_nsec &&
                S_ISREG(st.st_mode)) {
                seen.emplace(old->first, old->second);
                return old->second.entry;
            }
        }
        LibraryEntry e;
        const std::string full = p.string();
        e.path = PathFromBytes(QByteArray::fromStdString(full));
        std::string rel = p.lexically_relative(root).string();
        // Cuts the suffix Scan has checked: "Bass/Round.syx" has 14 bytes and keeps 10,
        // "Bass/Round".
        rel.resize(rel.size() - 4);
        e.name = PathFromBytes(QByteArray::fromStdString(rel));
        e.shownName = QString::fromUtf8(ShownPath(e.name));
        // Folded from the shown name, so the filter matches what the user sees, escapes included.
        e.folded = FoldCase(e.shownName.toStdString());
        const LibraryProbe probe = ProbeLibraryFile(p);
        e.usable = probe.usable;
        e.partCount = static_cast<int>(probe.parts.size());
        // One column serves two purposes: the parts of a usable file, or the reason why it is not
        // usable.
        e.parts = QString::fromStdString(probe.usable ? (probe.parts.size() > 1 ? PartsText(probe.parts) : "1")
                                                      : probe.problem);
        e.detail = QString::fromUtf8(EscapedForMessage(probe.detail));
        // When stat failed, the time stays invalid and nothing is cached, so the next scan tries
        // the file again.
        if (known) {
            e.modified = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
            // A regular file only: a FIFO's times change with every write.
            if (S_ISREG(st.st_mode)) seen.emplace(full, Cached{st.st_ino, st.st_size, st.st_mtim, e});
        }
        return e;
    }

    std::shared_ptr<std::atomic<quint64>> latest_;
    // Used by Scan and Look on the worker thread alone, hence no lock.
    std::map<std::string, Cached> cache_;
};

LibraryModel::LibraryModel(QObject* parent)
    : QAbstractTableModel(parent), latest_(std::make_shared<std::atomic<quint64>>(0))
{
    // Queued signals copy their arguments, for which Qt must know the list type.
    qRegisterMetaType<QList<velko::LibraryEntry>>();
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("LibraryScan"));
    // Has no parent, because an object with a parent cannot be moved to another thread. Its
    // deletion hangs on the thread's finished signal instead.
    scanner_ = new LibraryScanner(latest_);
    scanner_->moveToThread(thread_);
    connect(thread_, &QThread::finished, scanner_, &QObject::deleteLater);
    // Sender and receiver live in different threads, so these connections are queued, and Take and
    // Finish run in the model's thread.
    connect(scanner_, &LibraryScanner::Found, this, &LibraryModel::Take);
    connect(scanner_, &LibraryScanner::Finished, this, &LibraryModel::Finish);
    thread_->start();
}

LibraryModel::~LibraryModel()
{
    *latest_ = ~quint64{0};  // the walk stops at its next file
    // Quit takes effect once a running Scan has returned, which is why the number is changed
    // first; otherwise wait would last for the rest of the walk.
    thread_->quit();
    thread_->wait();
}

void LibraryModel::SetFolder(const QString& folder)
{
    // Rows, stamps and index are emptied together inside the reset. Batches of the old folder
    // still in the queue do no harm, as Rescan raises the number before they can be delivered.
    beginResetModel();
    rows_.clear();
    seen_.clear();
    index_.clear();
    folder_ = folder;
    endResetModel();
    Rescan();
}

void LibraryModel::Rescan()
{
    const quint64 generation = ++generation_;
    *latest_ = generation;
    ++pending_;
    // The folder and number are captured by value, so a later SetFolder does not alter a call
    // already queued.
    QMetaObject::invokeMethod(
        scanner_, [s = scanner_, f = folder_, generation] { s->Scan(f, generation); }, Qt::QueuedConnection);
}

// Known paths are updated in place, which keeps their row numbers and thereby the view's
// selection; new ones are gathered and appended in one insertion.
void LibraryModel::Take(quint64 generation, const QList<LibraryEntry>& batch)
{
    if (generation != generation_) return;
    std::vector<LibraryEntry> added;
    for (const LibraryEntry& e : batch) {
        const int row = index_.value(e.path, -1);
        if (row < 0) {
            added.push_back(e);
            continue;
        }
        seen_[static_cast<std::size_t>(row)] = generation;
        rows_[static_cast<std::size_t>(row)] = e;
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
    if (added.empty()) return;
    const int first = static_cast<int>(rows_.size());
    // The last row is inclusive: 3 new entries after 10 rows are announced as 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (LibraryEntry& e : added) {
        // The path must be read before the entry is moved from.
        index_.insert(e.path, static_cast<int>(rows_.size()));
        rows_.push_back(std::move(e));
        seen_.push_back(generation);
    }
    endInsertRows();
}

void LibraryModel::Finish(quint64 generation, const QStringList& folders)
{
    --pending_;
    if (generation != generation_) return;
    // Rows the scan did not report are gone; removed from the end so the
    // rows before keep their numbers.
    bool removed = false;
    for (int row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
        // Take stamped the rows this scan reported; an older stamp means the file was not found
        // again.
        if (seen_[static_cast<std::size_t>(row)] == generation) continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        seen_.erase(seen_.begin() + row);
        endRemoveRows();
        removed = true;
    }
    // A removal shifts the rows behind it, so the map is rebuilt before listeners of ScanFinished
    // look up paths.
    if (removed) Reindex();
    emit ScanFinished(folders);
}

void LibraryModel::Reindex()
{
    index_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.insert(rows_[i].path, static_cast<int>(i));
}

int LibraryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant LibraryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const LibraryEntry& e = Entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kName: return e.shownName;
        case kParts: return e.parts;
        case kModified: return QLocale().toString(e.modified.toLocalTime(), QLocale::ShortFormat);
        }
        break;
    case Qt::ToolTipRole:
        if (!e.usable) return e.detail;
        break;
    case Qt::ForegroundRole:
        if (!e.usable) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        break;
    default: break;
    }
    return {};
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case kName: return QStringLiteral("Name");
    case kParts: return QStringLiteral("Parts");
    case kModified: return QStringLiteral("Modified");
    }
    return {};
}

LibraryFilterModel::LibraryFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void LibraryFilterModel::SetFilterText(const QString& text)
{
    std::vector<std::string> words = FilterWords(text.toStdString());
    // Typing that leaves the words the same does not filter the rows again.
    if (words == words_) return;
    words_ = std::move(words);
    invalidateRowsFilter();
}

bool LibraryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // The cast is unchecked: the source model must be a LibraryModel, here and in lessThan.
    const auto* model = static_cast<const LibraryModel*>(sourceModel());
    return MatchesFilterWords(model->Entry(sourceRow).folded, words_);
}

// Equal times or equal parts fall through to the name, then to the path, so that different files
// never compare as equal and their order does not depend on the order of scanning.
bool LibraryFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto* model = static_cast<const LibraryModel*>(sourceModel());
    const LibraryEntry& a = model->Entry(left.row());
    const LibraryEntry& b = model->Entry(right.row());
    if (left.column() == LibraryModel::kModified && a.modified != b.modified) return a.modified < b.modified;
    if (left.column() == LibraryModel::kParts && a.parts != b.parts) return a.parts < b.parts;
    if (const int c = NaturalCompareFolded(a.folded, b.folded); c != 0) return c < 0;
    // Names equal but for case: a fixed order all the same.
    return a.path < b.path;
}

}  // namespace velko

#include "librarymodel.moc"
