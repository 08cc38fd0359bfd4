// The companies whose period header a transfer created and whose balance sheet no finished run
// has written since: kept beyond one run, so that a run interrupted between creating a header
// and writing the balance sheet, and run again, still treats that header as created by the
// transfer (the balance-sheet section writes two fields only for such headers), and so does a
// run that finds the company in use by a colleague.
//
// The journal is a text file per archive number in the archives' ELAB folder, written only by
// appending whole lines: "+" + source key when a header is about to be created (before the
// write that creates it, so a kill can never leave a created header unrecorded), "-" + source
// key when a finished run has settled the company. Appends of short lines never interleave, so
// several workstations may share the file without a lock. A key is pending while its last line
// is "+".
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ctb {

class NewHeaderJournal {
  public:
    // `win_path`: the journal file. Nothing is read or written yet.
    explicit NewHeaderJournal(std::string win_path);

    // The keys pending in the file (none when it does not exist or cannot be read); they count
    // as created in this run.
    std::set<std::string> Load();
    // Records a header about to be created. 0 or errno.
    int Created(const std::string& source_key);
    // At the end of a run that wrote its passes: every key loaded or created by this run is
    // settled except those in `keep` (companies it could not write). 0 or errno.
    int Settle(const std::set<std::string>& keep);

    const std::string& path() const { return path_; }

  private:
    int Append(std::string lines);

    std::string path_;
    bool cut_line_ = false;       // the file ends inside a line
    std::set<std::string> mine_;  // keys loaded or created by this run
};

// The journal's path for an archive number: ELAB folder + "\NEWHDR_" + archive + ".TXT".
std::string NewHeaderJournalPath(std::string_view elab_folder, std::string_view archive_number);

}  // namespace ctb
