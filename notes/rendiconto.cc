#include "notes/rendiconto.h"

#include <array>
#include <span>
#include <string>

#include "notes/notes_util.h"
#include "notes/prospetto.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "transfer/context.h"
#include "transfer/field_copier.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

constexpr int16_t kSourceTable = 880;
constexpr int16_t kHeader = 188;
constexpr int16_t kCompanion = 189;
constexpr int kMethodOffset = 20;
constexpr int kExclusionOffset = 728;  // in table 188
constexpr int16_t kPeriodHeader = 88;
constexpr int kMethodField = 155;  // combo field of table 88

// A double of table 188 or 189 set to 0 before the method's first step.
struct ZeroedField {
    int16_t table;
    int16_t offset;
};

// The amounts of table 880 are fields 6 ... 85, 12 characters each from byte 21.
constexpr int16_t SourceField(int source_offset) {
    return static_cast<int16_t>(6 + (source_offset - 21) / 12);
}

// One amount: source byte offset in the NOTA-REN record -> the target table's field number,
// under which the imported value is also recorded. The target byte offset is in the comment.
constexpr FieldMap Ren(int source_offset, int16_t table, int16_t field) {
    return AmountField(SourceField(source_offset), table, field);
}

struct RendicontoStep {
    int16_t forced_offset;  // ForcedFlag in table 189
    std::span<const FieldMap> fields;
};

struct RendicontoMethod {
    char code;
    std::span<const ZeroedField> zeroed;
    std::array<RendicontoStep, 3> steps;
};

constexpr ZeroedField kMethod1Zeroed[] = {
    {188, 593}, {188, 601}, {188, 609}, {188, 617}, {188, 625}, {188, 633}, {188, 641}, {188, 649},
    {188, 657}, {188, 335}, {188, 359}, {188, 383}, {188, 407}, {188, 693}, {188, 701}, {188, 439},
    {188, 447}, {188, 465}, {188, 473}, {188, 481}, {188, 709}, {188, 545},
};

constexpr ZeroedField kMethod2Zeroed[] = {
    {188, 41},  {188, 89},  {188, 295}, {189, 135}, {189, 143}, {189, 159}, {189, 167},
    {189, 191}, {189, 199}, {189, 223}, {189, 231}, {189, 247}, {189, 255}, {189, 279},
    {189, 287}, {189, 311}, {189, 319}, {189, 335}, {188, 693}, {188, 701}, {188, 447},
    {188, 465}, {188, 473}, {188, 481}, {188, 709}, {188, 545}, {189, 385},
};

constexpr FieldMap kMethod1Step1[] = {
    Ren(45, 188, 10),   // 188/41
    Ren(957, 189, 68),  // 189/385
    Ren(741, 188, 16),  // 188/89
    Ren(213, 188, 44),  // 188/295
};

constexpr FieldMap kMethod1Step2[] = {
    Ren(753, 189, 33),  // 189/135
    Ren(765, 189, 34),  // 189/143
    Ren(777, 189, 36),  // 189/159
    Ren(789, 189, 37),  // 189/167
    Ren(801, 189, 40),  // 189/191
    Ren(813, 189, 41),  // 189/199
    Ren(825, 189, 44),  // 189/223
    Ren(837, 189, 45),  // 189/231
    Ren(849, 189, 47),  // 189/247
    Ren(861, 189, 48),  // 189/255
    Ren(873, 189, 51),  // 189/279
    Ren(885, 189, 52),  // 189/287
    Ren(897, 189, 55),  // 189/311
    Ren(909, 189, 56),  // 189/319
    Ren(921, 189, 58),  // 189/335
    Ren(321, 188, 96),  // 188/693
    Ren(333, 188, 97),  // 188/701
};

constexpr FieldMap kMethod1Step3[] = {
    Ren(369, 188, 63),  // 188/447
    Ren(381, 188, 66),  // 188/465
    Ren(393, 188, 67),  // 188/473
    Ren(405, 188, 68),  // 188/481
    Ren(417, 188, 98),  // 188/709
    Ren(933, 188, 76),  // 188/545
};

constexpr FieldMap kMethod2Step1[] = {
    Ren(429, 188, 82),  // 188/593
    Ren(441, 188, 83),  // 188/601
    Ren(453, 188, 84),  // 188/609
    Ren(465, 188, 85),  // 188/617
    Ren(477, 188, 86),  // 188/625
    Ren(489, 188, 87),  // 188/633
    Ren(501, 188, 88),  // 188/641
    Ren(513, 188, 89),  // 188/649
    Ren(525, 188, 90),  // 188/657
};

constexpr FieldMap kMethod2Step2[] = {
    Ren(537, 188, 49),  // 188/335
    Ren(549, 188, 52),  // 188/359
    Ren(561, 188, 55),  // 188/383
    Ren(573, 188, 58),  // 188/407
    Ren(633, 188, 96),  // 188/693
    Ren(645, 188, 97),  // 188/701
};

constexpr FieldMap kMethod2Step3[] = {
    Ren(669, 188, 62),  // 188/439
    Ren(681, 188, 63),  // 188/447
    Ren(693, 188, 66),  // 188/465
    Ren(705, 188, 67),  // 188/473
    Ren(717, 188, 68),  // 188/481
    Ren(729, 188, 98),  // 188/709
    Ren(945, 188, 76),  // 188/545
};

constexpr RendicontoMethod kMethods[] = {
    {'1', kMethod1Zeroed, {{{395, kMethod1Step1}, {396, kMethod1Step2}, {397, kMethod1Step3}}}},
    {'2', kMethod2Zeroed, {{{395, kMethod2Step1}, {396, kMethod2Step2}, {397, kMethod2Step3}}}},
};

const RendicontoMethod* MethodOf(char code) {
    for (const RendicontoMethod& m : kMethods)
        if (m.code == code) return &m;
    return nullptr;
}

// Fetches the table's record by key 1; an area that already holds its record keeps it, so
// the zeroed fields and earlier steps' values stay. True when the record exists.
bool Fetch(int16_t table) {
    StorageGlobals().g_Ilin = table;
    return !GetKeyRecord(1);
}

// Zeroed fields are not recorded in the forced-data register.
void ZeroFields(std::span<const ZeroedField> fields) {
    for (const ZeroedField& z : fields)
        if (ClsRs* rs = AreaRecordSet(z.table)) rs->CampoDouble(z.offset, 0, false, 0.0);
}

// Writes a changed record of 188 or 189, recording the method in the period header first.
void WriteIfChanged(int16_t table, bool* found, char method) {
    if (!AreaIsChanged(table)) return;
    SetFieldValue(kPeriodHeader, kMethodField, method - '0', {});
    WriteProspectRecord(table, found);
    MarkPeriodImported();
}

}  // namespace

void TransferRendiconto(TransferContext& /*ctx*/) {
    KeepCurrentTable keep;
    ClearRecordArea(kHeader);
    ClearRecordArea(kCompanion);
    bool header_found = Fetch(kHeader);
    bool companion_found = Fetch(kCompanion);
    SetForcedState(false);

    const RendicontoMethod* method = MethodOf(AreaText(kSourceTable, kMethodOffset, 1)[0]);
    if (method != nullptr && !AreaFlagSet(kHeader, kExclusionOffset)) {
        ZeroFields(method->zeroed);
        for (const RendicontoStep& step : method->steps) {
            header_found = Fetch(kHeader);
            companion_found = Fetch(kCompanion);
            SnapshotTables({kHeader, kCompanion});
            SetForcedState(AreaFlagSet(kCompanion, step.forced_offset));
            CopyAndRecordFields(step.fields, kSourceTable, {});
            WriteIfChanged(kHeader, &header_found, method->code);
            WriteIfChanged(kCompanion, &companion_found, method->code);
        }
    }

    ClearRecordArea(kHeader);
    ClearRecordArea(kCompanion);
    DropRecordSnapshot();
    SetForcedState(false);
}

}  // namespace ctb
