/*
 * Builds the archive fixture on top of HomeTest and adds helpers that write section files and
 * registry records. SetUp makes an installation, loads the BIL and TCO definitions and record
 * sets, sets the user, the archive paths and the current archive, and connects unless
 * connect_in_setup_ is cleared. TearDown resets engine and storage state before HomeTest removes
 * the folders. SectionRecord buffers are filled with blanks to the table's length, so fields
 * written by offset land in a record of the right size.
 */
#include "tests/support/archive_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "env/archive_paths.h"
#include "env/messages.h"
#include "env/user_access.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tools/install.h"

namespace ctb::test {

SectionRecord::SectionRecord(int16_t table) : bytes_(static_cast<size_t>(NRTABLEN(table)), ' ') {}

SectionRecord& SectionRecord::Set(int offset, std::string_view text) {
    // Characters past the end are dropped: for a 10-byte record, Set(8, "abcd") writes only "ab".
    for (size_t i = 0; i < text.size() && offset + i < bytes_.size(); ++i)
        bytes_[offset + i] = text[i];
    return *this;
}

SectionRecord& SectionRecord::Company(std::string_view tax_code, std::string_view subject) {
    std::string tax(tax_code);
    // The tax code is padded with blanks or cut to exactly 16 bytes, so the subject always falls
    // at offset 19.
    tax.resize(16, ' ');
    Set(3, tax);
    // An empty subject is written as one blank; a longer one keeps only its first character.
    return Set(19, subject.empty() ? " " : subject.substr(0, 1));
}

std::string SectionText(const std::vector<SectionRecord>& records) {
    std::string out;
    for (const SectionRecord& r : records) out += r.bytes() + "\r\n";
    return out;
}

void ArchiveTest::SetUp() {
    // The base fixture must run first, because it creates the home, drive C and profile that the
    // installation is written into.
    HomeTest::SetUp();
    ResetStorageState();
    MakeInstallation();
    const std::string defs = tools::DefaultDefsDir() + "/";
    LoadMessageFile(defs + "MESSAGGI.XML");
    std::string error;
    for (const char* fam : {"BIL", "TCO"}) {
        // An ASSERT in SetUp returns from SetUp at the first failure, so later steps are not
        // attempted.
        ASSERT_TRUE(LoadVectorTablesFrom(defs, fam, &error)) << error;
        ASSERT_TRUE(LoadCatalogueFrom(defs, fam, &error)) << error;
    }
    ASSERT_TRUE(InitRecordSets(&error)) << error;
    SetArchivePaths(MakeArchivePaths("STUDIO"));
    CurrentUserInfo().ProgramDrive = "C:";
    CurrentUserInfo().Number = 7;
    UserAccess().user = usermgmt::User{};
    UserAccess().user->Id = 3;
    UserAccess().code_with_year = "BIL";
    EngineGlobals().program_path_override = "C:";
    SetNumArc(kTestArchive);
    import_folder_ = drive_c_ + "/EXPORT";
    std::filesystem::create_directories(import_folder_);
    if (connect_in_setup_) Connect();
}

void ArchiveTest::Connect() {
    ASSERT_TRUE(InitDbBridge());
    host_.Load();
}

void ArchiveTest::TearDown() {
    // The host form is unloaded only when Connect loaded it.
    if (host_.Loaded()) host_.Unload();
    ResetEngineState();
    // Engine and storage state are reset before HomeTest::TearDown deletes the temporary folders.
    ResetStorageState();
    HomeTest::TearDown();
}

void ArchiveTest::WriteSection(const std::string& code, const std::string& text) {
    std::ofstream out(import_folder_ + "/" + code, std::ios::binary);
    out << text;
}

void ArchiveTest::InsertCompany(const std::string& number, const std::string& tax_code,
                                const std::string& subject, const std::string& name) {
    StorageGlobals().g_Ilin = 1;
    AreaSetKeyPadre(1, "");
    AreaNewWithPrefix(1, "");
    std::string key = tax_code;
    key.resize(16, ' ');
    // Built as in SectionRecord::Company: 16 bytes of tax code and one of subject, 17 bytes in
    // all, matching the length of the part written below.
    key += subject.empty() ? " " : subject.substr(0, 1);
    std::string padded_name = name;
    padded_name.resize(40, ' ');
    AreaPutPart(1, 13, 4, number);
    AreaPutPart(1, 17, 40, padded_name);
    AreaPutPart(1, 57, 17, key);
    std::string position, key_out;
    // Any status other than 0 fails the test.
    ASSERT_EQ(BtrInsert(&position, 1, &key_out), 0);
}

std::string ArchiveTest::ReadFile(const std::string& win_path) const {
    std::ifstream in(Native(win_path), std::ios::binary);
    std::stringstream s;
    // A missing file leaves the stream empty, so the result is an empty string.
    s << in.rdbuf();
    return s.str();
}

}  // namespace ctb::test
