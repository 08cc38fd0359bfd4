// A temporary installation profile with the program's messages loaded and the storage state
// reset, plus helpers to write small definition files or load the compiled ones.
#pragma once

#include <string>

#include "tests/support/test_home.h"

namespace ctb::test {

class StorageTest : public HomeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the test's own definition folder (returned with a trailing "/").
    void Write(const std::string& name, const std::string& text);
    std::string folder() const { return tmp_->path() + "/defs/"; }
    // Loads the compiled BIL and TCO definitions and vector tables.
    void LoadCompiledDefinitions();
    // Loads them and creates the record sets.
    void LoadRecordSets();
};

// The archive paths of root "STUDIO" on drive C, workstation 7 signed in as user 3 of the
// program "BIL", and `archive` as the current period's archive: what the engine's lock files
// and paths are formed from.
void SignInToArchive(const std::string& archive);

}  // namespace ctb::test
