#include "tests/storage/storage_fixture.h"

#include <filesystem>
#include <fstream>

#include "env/messages.h"
#include "storage/catalogue.h"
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
    ResetStorageState();
    HomeTest::TearDown();
}

void StorageTest::Write(const std::string& name, const std::string& text) {
    std::ofstream out(folder() + name, std::ios::binary);
    out << text;
}

void StorageTest::LoadCompiledDefinitions() {
    std::string error;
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

}  // namespace ctb::test
