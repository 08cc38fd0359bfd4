/*
 * Checks that a ClsFrm reaches state only through the current form: with no form loaded, writes
 * are dropped and reads give zero or null; once a FrmRidotto is loaded, what one ClsFrm sets a
 * fresh ClsFrm reads, and unloading returns zero again.
 */
#include <gtest/gtest.h>

#include "env/formstate.h"
#include "env/globals.h"

namespace ctb {
namespace {

TEST(FormState, ClsFrmReachesTheCurrentFormOnly) {
    ResetEnvState();
    ClsFrm frm;
    frm.BufState(3);  // no current form: dropped
    EXPECT_EQ(frm.BufState(), 0);
    EXPECT_EQ(frm.ColTabDb(), nullptr);

    FrmRidotto host;
    host.Load();
    EXPECT_EQ(CurrentForm(), &host);
    frm.BufState(3);
    frm.WriteLockPrg(true);
    frm.ColTabDb()->assign({1, 88, 4});
    EXPECT_EQ(ClsFrm().BufState(), 3);
    EXPECT_TRUE(ClsFrm().WriteLockPrg());
    EXPECT_EQ(frm.ColTabDb()->front(), 1);
    EXPECT_EQ(frm.ColCtrProp()->size(), 1u);  // the placeholder
    frm.ClearColTabDb();
    EXPECT_TRUE(frm.ColTabDb()->empty());

    host.Unload();
    EXPECT_EQ(CurrentForm(), nullptr);
    EXPECT_EQ(frm.BufState(), 0);
}

}  // namespace
}  // namespace ctb
