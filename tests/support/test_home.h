// Test fixtures: a temporary machine profile and installation, and a recording presenter.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/presenter.h"

namespace ctb::test {

// A fresh temporary folder, removed at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Resets every process-wide state, points CTB2BIL_HOME at a temporary profile whose drive C
// maps to <tmp>/c, and installs a recording presenter.
class HomeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes a whole installation (root "STUDIO" on drive C) with the same code as
    // ctb2bil-admin init.
    void MakeInstallation(const std::string& root = "STUDIO");

    std::string Native(const std::string& win_path) const;

    std::unique_ptr<TempDir> tmp_;
    std::string home_;
    std::string drive_c_;
    platform::RecordingPresenter* boxes_ = nullptr;
};

// Runs a program of the build with arguments and an environment; returns its exit status and
// fills *err with standard error. `bin` is a name in the build's folders (ctb2bil, ...).
int RunProgram(const std::string& bin, const std::vector<std::string>& args,
               const std::string& home, std::string* out, std::string* err);

// The built executable's path.
std::string BinaryPath(const std::string& name);

}  // namespace ctb::test
