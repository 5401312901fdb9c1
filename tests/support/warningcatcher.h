#pragma once

// Catches Qt's log messages while alive, instead of letting them reach
// stderr, so a test can assert on its warnings. What was caught stays
// readable after the catcher is gone; a new catcher starts empty. Qt takes a
// plain function as handler, hence the static storage.

#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace velko::test {

class WarningCatcher {
public:
    WarningCatcher()
    {
        Clear();
        previous_ = qInstallMessageHandler(&WarningCatcher::Handle);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous_); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    // The qWarning texts.
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }
    // Every message, of any type.
    static std::vector<std::pair<QtMsgType, std::string>>& Log()
    {
        static std::vector<std::pair<QtMsgType, std::string>> log;
        return log;
    }
    static void Clear()
    {
        Messages().clear();
        Log().clear();
    }
    static int Count() { return static_cast<int>(Messages().size()); }
    // The warnings, one a line, for a failure message.
    static std::string All() { return Messages().join('\n').toStdString(); }
    // Every message, one a line.
    static std::string Everything()
    {
        std::string text;
        for (const auto& [type, line] : Log()) text += line + '\n';
        return text;
    }
    // How many warnings hold the word.
    static int Mentioning(const char* part)
    {
        int n = 0;
        for (const QString& w : Messages()) n += w.contains(QLatin1String(part)) ? 1 : 0;
        return n;
    }
    static bool Any(const char* part)
    {
        for (const QString& w : Messages())
            if (w.contains(QLatin1String(part))) return true;
        return false;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        Log().emplace_back(type, text.toStdString());
        if (type == QtWarningMsg) Messages().append(text);
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace velko::test
