#include "tests/sql/sql_fixture.h"

#include "env/messages.h"
#include "platform/files.h"
#include "platform/odbc_env.h"
#include "sql/state.h"

namespace ctb::test {
namespace {

// The driver manager of this process reads its driver map once; give it one that outlives
// every test's temporary profile. Child processes still use their own profile's map.
struct DriverMapForTests {
    TempDir dir;
    DriverMapForTests() {
        platform::WriteOdbcDriverMap(dir.path());
        platform::UseOdbcDriverMap(dir.path());
    }
};
const DriverMapForTests kDriverMap;

}  // namespace

void SqlHomeTest::SetUp() {
    HomeTest::SetUp();
    ResetSqlState();
}

void SqlHomeTest::TearDown() {
    ResetSqlState();
    HomeTest::TearDown();
}

void SqlHomeTest::Install() {
    MakeInstallation();
    LoadMessageFile("C:\\STUDIO\\BIL\\MESSAGGI.XML");
    ResetSqlState();
}

void SqlHomeTest::WriteServerConfig(const std::string& text) {
    ASSERT_EQ(platform::WriteWholeFile("C:\\STUDIO\\ServerConfig.ini", text), 0);
    ResetSqlState();
}

std::string SqlHomeTest::BoxTexts() const {
    std::string all;
    for (const platform::Box& b : boxes_->boxes())
        all +=
            "[" + (b.number ? std::to_string(*b.number) : std::string("-")) + "] " + b.text + "\n";
    return all;
}

}  // namespace ctb::test
