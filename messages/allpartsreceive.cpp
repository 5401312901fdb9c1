/*
 * Drives one PatchReceive through the nine parts and gathers each part's result. Start asks for
 * part 0 and hands back its requests; from then on Feed, Check and Refuse pass their events to the
 * running receive, and once that is over PartEnded stores its result and starts the next part, or
 * builds the final result. Finish closes a run, whether it ended in success, failure, refusal or
 * cancelling. When parts failed, DescribeFailedParts merges their separate messages into one error
 * text.
 */
#include "messages/allpartsreceive.h"

#include <algorithm>

namespace velko {

namespace {

const std::string kNothingChanged = "Nothing was changed.";
const std::string kSoNothingChanged = ", so nothing was changed.";

bool StartsWith(const std::string& s, const std::string& with) { return s.compare(0, with.size(), with) == 0; }

// Splits at each newline without keeping it. Text ending in a newline gives a last empty line
// ("a\n" gives "a" and ""), and empty text gives one empty line, so callers must expect empty
// lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool IsAdvice(const std::string& line) { return StartsWith(line, "Check ") || StartsWith(line, "Data was damaged"); }

std::string Lowered(std::string s)
{
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

}  // namespace

std::vector<Message> AllPartsReceive::Start(std::uint8_t deviceId, std::span<const std::uint8_t> header, TimePoint now)
{
    if (!IsValidDeviceId(deviceId)) return {};
    // The first part's requests go straight back to the caller and not into requests_, so
    // TakeRequests does not hand them out a second time.
    std::vector<Message> requests = part_.Start(deviceId, 0, now);
    if (requests.empty()) return {};
    header_.assign(header.begin(), header.end());
    deviceId_ = deviceId;
    requests_.clear();
    results_.clear();
    result_.reset();
    active_ = true;
    return requests;
}

PieceResult AllPartsReceive::Feed(std::span<const std::uint8_t> message, TimePoint now)
{
    if (!active_) return PieceResult::Ignored;
    const PieceResult r = part_.Feed(message, now);
    // The value returned still tells about the message just fed, even when the next part has been
    // started here.
    if (!part_.Active()) PartEnded(now);
    return r;
}

bool AllPartsReceive::Check(TimePoint now)
{
    if (active_ && part_.Check(now)) PartEnded(now);
    // Between two parts active_ stays true, so this turns true only at the end of the run, and
    // then stays so until the next Start.
    return !active_ && result_.has_value();
}

void AllPartsReceive::Refuse(const std::string& why)
{
    if (!active_) return;
    part_.Refuse(why);
    // The time is used only to start a further part, which a NotSent result never reaches.
    PartEnded(TimePoint{});
}

void AllPartsReceive::Cancel()
{
    if (!active_) return;
    // The parts already received are dropped with the run: the result built here carries no panels
    // and no bytes.
    part_.Cancel();
    AllPartsResult r;
    r.outcome = AllPartsOutcome::Cancelled;
    r.message = "Save All Parts cancelled; nothing was written.";
    Finish(std::move(r));
}

std::string AllPartsReceive::DescribeProgress() const
{
    return "Receiving part " + std::to_string(Part() + 1) + " of " + std::to_string(kPartCount) + "\u2026";
}

void AllPartsReceive::PartEnded(TimePoint now)
{
    if (!part_.Result()) return;
    const ReceiveResult& ended = *part_.Result();
    // A failure to send ends the run at once. The receive's own "Nothing was changed." gives way
    // to the line about the file.
    if (ended.outcome == ReceiveOutcome::NotSent) {
        AllPartsResult r;
        r.outcome = AllPartsOutcome::NotSent;
        for (const std::string& line : Lines(ended.message))
            if (line != kNothingChanged) r.message += line + "\n";
        r.message += "No file was written.";
        Finish(std::move(r));
        return;
    }
    // The result is stored before part_ is started again. Results arrive in part order, so the
    // index in results_ is the part, and the size is the next part to ask: after part 0 the size
    // is 1.
    results_.push_back(ended);
    const int next = static_cast<int>(results_.size());
    if (next < kPartCount) {
        requests_ = part_.Start(deviceId_, next, now);
        return;
    }
    AllPartsResult r;
    std::vector<std::pair<int, ReceiveResult>> failed;
    for (int p = 0; p < kPartCount; ++p) {
        const ReceiveResult& one = results_[static_cast<std::size_t>(p)];
        if (one.outcome == ReceiveOutcome::Received)
            r.panels[static_cast<std::size_t>(p)] = one.panel;
        else {
            r.failed.push_back(p);
            failed.emplace_back(p, one);
        }
    }
    if (failed.empty()) {
        r.outcome = AllPartsOutcome::Received;
        r.bytes = AllPartsBytes(header_, r.panels);
        r.message = "Received all " + std::to_string(kPartCount) + " parts from the synthesizer.";
    } else {
        r.outcome = AllPartsOutcome::Failed;
        // Some panels may have been filled in by the loop above; they are cleared so that a failed
        // run never carries part of a synthesizer.
        r.panels = {};
        r.message = DescribeFailedParts(failed);
    }
    Finish(std::move(r));
}

void AllPartsReceive::Finish(AllPartsResult result)
{
    active_ = false;
    requests_.clear();
    result_ = std::move(result);
}

std::string DescribeFailedParts(const std::vector<std::pair<int, ReceiveResult>>& failed)
{
    std::vector<int> parts;
    for (const auto& [part, result] : failed) parts.push_back(part);
    std::string text = "No file was written: " + std::string(parts.size() == 1 ? "part " : "parts ") +
                       PartsText(parts) + " gave" + " no whole answer.";
    std::vector<std::string> advice;
    // Keeps the order in which advice first comes up and drops exact repeats, so nine silent parts
    // give one line of advice.
    const auto advise = [&](const std::string& line) {
        if (std::find(advice.begin(), advice.end(), line) == advice.end()) advice.push_back(line);
    };
    for (const auto& [part, result] : failed) {
        const std::string name = "part " + std::to_string(part + 1);
        bool first = true;
        for (std::string line : Lines(result.message)) {
            if (line.empty() || line == kNothingChanged) continue;
            // "No answer ... within 2 s. Check the MIDI In device ...": the
            // advice holds for every part, so it is said once at the end.
            if (const auto at = line.find(". Check "); at != std::string::npos) {
                // Splits the line behind its full stop: "No answer. Check X." leaves "No answer."
                // as the reason and "Check X." as the advice.
                advise(line.substr(at + 2));
                line.erase(at + 1);
            }
            if (IsAdvice(line)) {
                advise(line);
                continue;
            }
            if (line.size() > kSoNothingChanged.size() &&
                line.compare(line.size() - kSoNothingChanged.size(), kSoNothingChanged.size(), kSoNothingChanged) == 0)
                line.replace(line.size() - kSoNothingChanged.size(), kSoNothingChanged.size(), ":");
            // Each part's first line names it, as Receive Patch's own text
            // may not.
            if (first && line.find(name) == std::string::npos &&
                line.find("Part " + std::to_string(part + 1)) == std::string::npos)
                line = "Part " + std::to_string(part + 1) + ": " + Lowered(line);
            // Reached only by lines that are kept, so advice standing first does not use up the
            // place where the part is named.
            first = false;
            text += "\n" + line;
        }
    }
    for (const std::string& line : advice) text += "\n" + line;
    return text;
}

}  // namespace velko
