/*
 * Sets up and tears down the storage tests' environment: each test starts from a reset storage
 * state, with the program's messages loaded and its own definition folder created, and ends by
 * resetting that state again before the home profile goes. LoadRecordSets loads the compiled BIL
 * and TCO definitions before it creates the record sets.
 */
#include "tests/storage/storage_fixture.h"

#include <filesystem>
#include <fstream>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/user_access.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"

namespace ctb::test {

void StorageTest::SetUp() {
    HomeTest::SetUp();
    ResetStorageState();
    LoadMessageFile(std::string(CTB2BIL_COMPILED_DEFS) + "MESSAGGI.XML");
    std::filesystem::create_directories(folder());
}

void StorageTest::TearDown() {
    // Resetting at both ends keeps one test's storage globals from reaching the next.
    ResetStorageState();
    HomeTest::TearDown();
}

void StorageTest::Write(const std::string& name, const std::string& text) {
    std::ofstream out(folder() + name, std::ios::binary);
    out << text;
}

void StorageTest::LoadCompiledDefinitions() {
    std::string error;
    // Each family loads its vector tables and then its catalogue, and the first failure stops the
    // loading with the loader's error text.
    for (const char* fam : {"BIL", "TCO"}) {
        ASSERT_TRUE(LoadVectorTablesFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
        ASSERT_TRUE(LoadCatalogueFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
    }
}

void StorageTest::LoadRecordSets() {
    LoadCompiledDefinitions();
    std::string error;
    ASSERT_TRUE(InitRecordSets(&error)) << error;
}

void SignInToArchive(const std::string& archive) {
    SetArchivePaths(MakeArchivePaths("STUDIO"));
    CurrentUserInfo().ProgramDrive = "C:";
    CurrentUserInfo().Number = 7;
    UserAccess().user = usermgmt::User{};  // the lock files name their user
    // The user is first given a default value, so that its Id can be set here.
    UserAccess().user->Id = 3;
    UserAccess().code_with_year = "BIL";
    SetNumArc(archive);
}

}  // namespace ctb::test
