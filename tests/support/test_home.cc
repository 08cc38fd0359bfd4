/*
 * Gives each test a private home folder, a drive C mapped to a temporary folder and a saved
 * machine profile, and runs built programs as child processes. TempDir owns a uniquely named
 * folder and removes it with its contents when destroyed. HomeTest::SetUp creates one per test,
 * points CTB2BIL_HOME at it and saves the profile; TearDown resets platform and environment state
 * before deleting it. BinaryPath finds a program in the build, and RunProgram forks, execs and
 * waits for it, collecting its output.
 */
#include "tests/support/test_home.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/globals.h"
#include "platform/files.h"
#include "platform/odbc_env.h"
#include "platform/platform.h"
#include "platform/profile.h"
#include "tools/install.h"

namespace ctb::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ctb2bil-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; without a folder no test can run, so the process
    // aborts.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

namespace {

// The driver manager takes the folder of its driver map (ODBCSYSINI) once per process and
// reads the map from there again later on; a test's own profile is gone by then, so every
// test of the process points at one folder that lives as long as the process.
const std::string& ProcessOdbcFolder() {
    static const TempDir folder;
    // Function-local statics are initialised once per process, so the driver map is written only
    // on the first call.
    static const int written = platform::WriteOdbcDriverMap(folder.path());
    (void)written;
    return folder.path();
}

}  // namespace

void HomeTest::SetUp() {
    tmp_ = std::make_unique<TempDir>();
    home_ = tmp_->path() + "/home";
    drive_c_ = tmp_->path() + "/c";
    fs::create_directories(home_);
    fs::create_directories(drive_c_);
    ::setenv("CTB2BIL_HOME", home_.c_str(), 1);
    platform::ResetPlatformState();
    ResetEnvState();
    platform::UseOdbcDriverMap(ProcessOdbcFolder());
    platform::MachineProfile p;
    p.home = home_;
    p.drives['C'] = drive_c_;
    p.current_directory = "C:\\STUDIO\\BIL";
    p.default_printer = "PDF";
    p.runtime_folder = home_ + "/run";
    // A failed save fails the test and ends SetUp before the presenter is installed.
    ASSERT_EQ(platform::SaveProfile(p), 0);
    platform::ReloadProfile();
    // SetPresenter takes ownership of the recorder; boxes_ keeps a plain pointer to it for the
    // test to inspect.
    boxes_ = static_cast<platform::RecordingPresenter*>(
        platform::SetPresenter(std::make_unique<platform::RecordingPresenter>()));
}

void HomeTest::TearDown() {
    platform::ResetPlatformState();
    ResetEnvState();
    // The folder is deleted last, after the state that refers to it is reset.
    tmp_.reset();
}

void HomeTest::MakeInstallation(const std::string& root) {
    tools::InstallOptions o;
    o.home = home_;
    o.root = root;
    o.drives = {{'C', drive_c_}};
    o.force = true;
    o.defs_dir = tools::DefaultDefsDir();
    o.data_dir = tools::DefaultDataDir();
    std::vector<std::string> created;
    std::string error;
    ASSERT_TRUE(tools::MakeInstallation(o, &created, &error)) << error;
    // Reloaded so this process sees the profile as the installation left it.
    platform::ReloadProfile();
}

std::string HomeTest::Native(const std::string& win_path) const {
    return platform::ToNative(win_path).value_or("");
}

std::string BinaryPath(const std::string& name) {
    const char* bin = std::getenv("CTB2BIL_BIN_DIR");
    const std::string dir = bin != nullptr ? bin : CTB2BIL_BIN_DIR_DEFAULT;
    // Example: with directory /b, a program in /b/tools/ is returned before /b/; a program found
    // nowhere gives /b/<name>, and exec then fails with 127.
    for (const char* sub : {"/run/", "/tools/", "/"})
        if (fs::exists(dir + sub + name)) return dir + sub + name;
    return dir + "/" + name;
}

int RunProgram(const std::string& bin, const std::vector<std::string>& args,
               const std::string& home, std::string* out, std::string* err) {
    TempDir io;
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent waits.
    const std::string out_path = io.path() + "/out", err_path = io.path() + "/err";
    const std::string exe = BinaryPath(bin);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("CTB2BIL_HOME", home.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0), ::dup2(o, 1), ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    // Only the outputs asked for are read; the TempDir removes both files on return.
    if (out) *out = slurp(out_path);
    if (err) *err = slurp(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ctb::test
