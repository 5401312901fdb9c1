/*
 * Carries the wiring of the virtual ports between the settings and the backend. Restore asks the
 * backend for the remembered connections and keeps the names it did not make in missing_; Store
 * later writes the live connections together with those names. Without a Restore before it, Store
 * would write only what is connected now.
 */
#include "midi/connectionmemory.h"

#include <algorithm>

#include <QStringList>

#include "settings/usersettings.h"

namespace velko {

namespace {

std::vector<std::string> Names(const QStringList& list)
{
    std::vector<std::string> names;
    for (const QString& s : list) names.push_back(s.toStdString());
    return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `now`, then those of `kept` it does not hold, as long as the list may be.
QStringList Merged(const std::vector<std::string>& now, const std::vector<std::string>& kept)
{
    QStringList out;
    auto add = [&out](const std::string& name) {
        const QString s = QString::fromStdString(name);
        // The limit counts both lists together, and live names are added first, so remembered ones
        // are cut first. A, B now and B, C kept give A, B, C.
        if (!out.contains(s) && out.size() < kMaxRememberedPorts) out.append(s);
    };
    for (const std::string& name : now) add(name);
    for (const std::string& name : kept) add(name);
    return out;
}

}  // namespace

void ConnectionMemory::Restore(MidiBackend& backend, const UserSettings& settings)
{
    const PortWiring wanted{Names(settings.JackOutputWiring()), Names(settings.JackInputWiring())};
    missing_ = {};
    if (wanted.Empty()) return;
    // A backend that made nothing returns empty lists; every wanted name then counts as missing
    // and survives the next Store.
    const PortWiring made = backend.Reconnect(wanted);
    for (const std::string& name : wanted.output)
        if (!Has(made.output, name)) missing_.output.push_back(name);
    for (const std::string& name : wanted.input)
        if (!Has(made.input, name)) missing_.input.push_back(name);
}

bool ConnectionMemory::Store(MidiBackend& backend, UserSettings& settings)
{
    const std::optional<PortWiring> now = backend.Connections();
    if (!now) return true;
    const QStringList output = Merged(now->output, missing_.output);
    const QStringList input = Merged(now->input, missing_.input);
    bool ok = true;
    // Written only when changed: most exits leave the file alone.
    if (output != settings.JackOutputWiring()) ok = settings.SetJackOutputWiring(output) && ok;
    // The setter stands before ok, so a failed output write does not stop this one.
    if (input != settings.JackInputWiring()) ok = settings.SetJackInputWiring(input) && ok;
    return ok;
}

}  // namespace velko
