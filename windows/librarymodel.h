#pragma once

// The library folder's files as a list model. A worker thread walks the
// folder and reads each file; the model only takes what it reports.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include "settings/libraryfile.h"

class QThread;

namespace velko {

struct LibraryEntry {
    QString path;       // absolute; bytes that are not UTF-8 kept (PathFromBytes)
    QString name;       // inside the folder, without ".syx": "Bass/Round"
    QString shownName;  // name with unreadable bytes as \xNN
    QString parts;      // "1", "1–9", or the problem
    QString detail;
    bool usable = false;
    int partCount = 0;
    QDateTime modified;
    std::string folded;  // for the filter and the sort
};

class LibraryScanner;

class LibraryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kName, kParts, kModified, kColumnCount };

    explicit LibraryModel(QObject* parent = nullptr);
    ~LibraryModel() override;

    // Forgets the rows and lists the folder anew.
    void SetFolder(const QString& folder);
    const QString& Folder() const { return folder_; }
    // Lists the folder again, keeping rows that are still there.
    void Rescan();
    // No scan is on its way.
    bool Idle() const { return pending_ == 0; }

    const LibraryEntry& Entry(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
    int RowOfPath(const QString& path) const { return index_.value(path, -1); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A scan has ended; folders are every folder it walked, for watching.
    void ScanFinished(const QStringList& folders);

private:
    void Take(quint64 generation, const QList<velko::LibraryEntry>& batch);
    void Finish(quint64 generation, const QStringList& folders);
    void Reindex();

    QString folder_;
    std::vector<LibraryEntry> rows_;
    std::vector<quint64> seen_;  // the scan that last reported each row
    QHash<QString, int> index_;
    quint64 generation_ = 0;
    int pending_ = 0;
    std::shared_ptr<std::atomic<quint64>> latest_;
    QThread* thread_ = nullptr;
    LibraryScanner* scanner_ = nullptr;
};

// The filter (every typed word, ignoring case) and the sort a file manager
// has: case ignored, numbers by value.
class LibraryFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit LibraryFilterModel(QObject* parent = nullptr);
    void SetFilterText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::vector<std::string> words_;
};

}  // namespace velko
