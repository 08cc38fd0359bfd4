// Fixtures of the direct database access tests: an installation with its shared tables
// database, its messages loaded, and helpers to write ServerConfig.ini.
#pragma once

#include <string>

#include "tests/support/test_home.h"

namespace ctb::test {

class SqlHomeTest : public HomeTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the installation (with the SQLite shared tables) and loads its messages.
    void Install();
    // Replaces C:\STUDIO\ServerConfig.ini (lines joined with CR LF) and forgets the text the
    // process already read.
    void WriteServerConfig(const std::string& text);
    // The texts of the boxes shown so far, one per line, "[number] text".
    std::string BoxTexts() const;
};

}  // namespace ctb::test
