// The rendiconto: a NOTA-REN record into tables 188 and 189 by the layout of its method code.
#include <gtest/gtest.h>

#include "notes/rendiconto.h"
#include "storage/areas.h"
#include "tests/notes/notes_rest_fixture.h"

namespace ctb {
namespace {

struct Amount {
    int source;  // byte offset in the NOTA-REN record
    int16_t table;
    int target;  // byte offset
};

// The first and last amount of every step of each method.
constexpr Amount kMethod1[] = {
    {45, 188, 41},   {213, 188, 295}, {957, 189, 385}, {753, 189, 135},
    {921, 189, 335}, {333, 188, 701}, {369, 188, 447}, {933, 188, 545},
};
constexpr Amount kMethod2[] = {
    {429, 188, 593}, {525, 188, 657}, {537, 188, 335},
    {645, 188, 701}, {669, 188, 439}, {945, 188, 545},
};

class RendicontoTest : public test::NotesRestTest {
  protected:
    // A NOTA-REN record with the method code and every amount k holding its own offset.
    void PutRen(const std::string& method) {
        PutSource(880, {{20, method}});
        for (int offset = 21; offset + 12 <= 981; offset += 12)
            AreaPutPart(880, offset + 1, 12, Num(offset));
    }
    double Stored(int16_t table, int offset) { return Double(Header(table), offset); }
    int16_t Method() { return Integer(Header(88), 537); }
};

TEST_F(RendicontoTest, MethodOneThenMethodTwoZeroesTheFirstLayout) {
    PutRen("1");
    TransferRendiconto(ctx_);
    SavePeriodHeader();
    for (const Amount& a : kMethod1)
        EXPECT_EQ(Stored(a.table, a.target), a.source) << a.table << "/" << a.target;
    EXPECT_EQ(Method(), 1);

    PutRen("2");
    TransferRendiconto(ctx_);
    SavePeriodHeader();
    for (const Amount& a : kMethod2)
        EXPECT_EQ(Stored(a.table, a.target), a.source) << a.table << "/" << a.target;
    // Method 1's own fields that method 2 zeroes and does not write.
    EXPECT_EQ(Stored(188, 41), 0);
    EXPECT_EQ(Stored(188, 89), 0);
    EXPECT_EQ(Stored(188, 295), 0);
    EXPECT_EQ(Stored(189, 135), 0);
    EXPECT_EQ(Stored(189, 385), 0);
    EXPECT_EQ(Method(), 2);
}

TEST_F(RendicontoTest, ExclusionOrAnUnknownMethodWritesNothing) {
    SetFieldValue(88, 155, 2, {});
    PutRen(" ");
    TransferRendiconto(ctx_);
    SavePeriodHeader();
    EXPECT_TRUE(Header(188).empty());
    EXPECT_TRUE(Header(189).empty());
    EXPECT_EQ(Method(), 2);

    StoreRecord(188, 0, {{728, "X"}, {41, DoubleBytes(5)}});
    const std::string before = Header(188);
    for (const char* method : {"1", "2"}) {
        LoadPeriodHeader();
        PutRen(method);
        TransferRendiconto(ctx_);
        SavePeriodHeader();
        EXPECT_EQ(Header(188), before) << method;
        EXPECT_TRUE(Header(189).empty()) << method;
        EXPECT_EQ(Method(), 2) << method;
    }
}

}  // namespace
}  // namespace ctb
