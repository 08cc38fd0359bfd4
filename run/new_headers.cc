/*
 * Keeps an append-only journal of header keys: a "+key" line when a header is created, and a
 * "-key" line when it is settled away. Load replays the whole lines, so a key whose last line is
 * "+" stays pending, and takes those keys as this run's own. Settle then writes "-" for each own
 * key not kept, and forgets them all.
 */
#include "run/new_headers.h"

#include <map>
#include <utility>

#include "platform/files.h"

namespace ctb {

NewHeaderJournal::NewHeaderJournal(std::string win_path) : path_(std::move(win_path)) {}

std::set<std::string> NewHeaderJournal::Load() {
    std::string text;
    std::set<std::string> pending;
    // A missing or unreadable file gives no pending keys.
    if (!platform::IsFile(path_) || platform::ReadWholeFile(path_, &text) != 0) return pending;
    // A line cut by a kill must not swallow the next one appended.
    cut_line_ = !text.empty() && text.back() != '\n';
    std::map<std::string, bool> last;  // key -> its last line was "+"
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();  // a line cut by a kill: ignored below
        std::string line = text.substr(start, end - start);
        const bool whole = end < text.size();
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only whole lines of 18 characters count: a sign followed by a 17-character key.
        if (!whole || line.size() != 18 || (line[0] != '+' && line[0] != '-')) continue;
        last[line.substr(1)] = line[0] == '+';
    }
    for (const auto& [key, created] : last)
        if (created) pending.insert(key);
    mine_.insert(pending.begin(), pending.end());
    return pending;
}

int NewHeaderJournal::Created(const std::string& source_key) {
    mine_.insert(source_key);
    return Append("+" + source_key + "\r\n");
}

int NewHeaderJournal::Append(std::string lines) {
    // After a cut last line, a CR LF ends it first, so the fragment stays a separate line that
    // Load ignores.
    if (cut_line_) lines.insert(0, "\r\n");
    const int rc = platform::AppendToFile(path_, lines);
    if (rc == 0) cut_line_ = false;
    return rc;
}

int NewHeaderJournal::Settle(const std::set<std::string>& keep) {
    std::string lines;
    // For example, own keys {A, B} with keep {A} append "-B\r\n".
    for (const std::string& key : mine_)
        if (!keep.count(key)) lines += "-" + key + "\r\n";
    mine_.clear();
    return lines.empty() ? 0 : Append(std::move(lines));
}

std::string NewHeaderJournalPath(std::string_view elab_folder, std::string_view archive_number) {
    return std::string(elab_folder) + "\\NEWHDR_" + std::string(archive_number) + ".TXT";
}

}  // namespace ctb
