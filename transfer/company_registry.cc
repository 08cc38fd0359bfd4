/*
 * Copies a company's source record (table 801) field by field into its registry record (table 1)
 * and fills in the activity and nation descriptions from the shared tables, cached per run in ctx.
 * It then copies the whole registry record into a snapshot record (table 301), makes sure the
 * run's period exists, and saves the registry only when the run's period is the company's last.
 * Next it writes four text-line tables from later ranges of the same source record.
 * CreatePeriodHeader adds a period header (table 88) for a new company only. A pre-write hook
 * keeps the derived key fields 56 and 16 of the registry and the snapshot consistent.
 */
#include "transfer/company_registry.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/user_access.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "transfer/field_copier.h"
#include "transfer/internal.h"
#include "transfer/periods.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

using transfer_internal::TableScope;

// Table numbers of the areas in use: source, registry, snapshot and period header.
constexpr int16_t kSource = 801;
constexpr int16_t kRegistry = 1;
constexpr int16_t kSnapshot = 301;
constexpr int16_t kHeader = 88;

// The helpers build FieldMaps that all write into the registry. Combo reads one character and
// writes a 2-byte combo integer for the given item list. Amount reads 16 characters of numeric
// text into an 8-byte double.
constexpr FieldMap Text(int16_t src, int16_t width, int16_t target, int16_t target_width,
                        Read read = Read::kText) {
    return {src, width, read, kRegistry, target, target_width, Write::kText};
}
constexpr FieldMap Numeric(int16_t src, int16_t width, int16_t target, int16_t target_width) {
    return {src, width, Read::kNumericText, kRegistry, target, target_width, Write::kNumericText};
}
constexpr FieldMap Combo(int16_t src, int16_t target, int16_t item) {
    return {src, 1, Read::kNumericText, kRegistry, target, 2, Write::kComboInteger, item};
}
constexpr FieldMap Amount(int16_t src, int16_t target) {
    return {src, 16, Read::kNumericText, kRegistry, target, 8, Write::kDouble, 3};
}

// The "ANABIL" record onto the registry record, in the order the fields are set.
constexpr FieldMap kRegistryMap[] = {
    Text(3, 16, 86, 16, Read::kTrimmed),
    Text(19, 1, 102, 1, Read::kTrimmed),
    Text(20, 60, 103, 60),
    Numeric(80, 11, 75, 11),
    Combo(91, 73, 8),
    Text(92, 4, 284, 4),
    Text(96, 28, 288, 28),
    Text(124, 2, 316, 2),
    Text(126, 30, 318, 40),
    Numeric(156, 5, 358, 5),
    Amount(171, 404),
    Amount(187, 428),
    Text(161, 10, 497, 10),
    Text(203, 28, 436, 32),
    Text(231, 28, 468, 28),
    Combo(259, 907, 72),
    Numeric(260, 8, 909, 8),
    Text(268, 20, 923, 20),
    Text(288, 20, 943, 20),
    Text(308, 20, 975, 20),
    Text(328, 20, 995, 20),
    Text(348, 20, 2688, 20),
    Text(368, 20, 2708, 20),
    Text(388, 20, 2740, 20),
    Text(408, 20, 2760, 20),
    Text(428, 20, 2792, 20),
    Text(448, 20, 2812, 20),
    Text(468, 20, 2844, 20),
    Text(488, 20, 2864, 20),
    Text(508, 20, 2896, 20),
    Text(528, 20, 2916, 20),
    Text(548, 20, 1027, 20),
    Text(568, 20, 1047, 20),
    Text(588, 20, 1080, 20),
    Text(608, 20, 1100, 20),
    Text(628, 20, 1502, 20),
    Text(648, 20, 1522, 20),
    Numeric(3003, 12, 3812, 12),
    Text(680, 2, 375, 2),
    Text(682, 20, 377, 20),
    Numeric(702, 7, 397, 7),
    Text(709, 2, 1816, 2),
    Text(711, 20, 1818, 20),
    Numeric(731, 7, 1838, 7),
    Text(978, 20, 1450, 20),
    Text(998, 20, 1470, 20),
    Text(1018, 20, 1554, 20),
    Text(1038, 20, 1574, 20),
    Text(1058, 20, 1606, 20),
    Text(1078, 20, 1626, 20),
    Text(1098, 3, 1752, 3),
    Text(1101, 1, 1755, 1),
    Text(1102, 60, 1756, 60),
    Text(1162, 50, 856, 50, Read::kCaseKept),
    Text(1212, 20, 1658, 20),
    Text(1232, 20, 1678, 20),
    Text(1252, 20, 1710, 20),
    Text(1272, 20, 1730, 20),
    Text(1292, 40, 507, 40),
    Text(738, 20, 1133, 20),
    Text(758, 20, 1153, 20),
    Text(778, 20, 1185, 20),
    Text(798, 20, 1205, 20),
    Text(818, 20, 1238, 20),
    Text(838, 20, 1258, 20),
    Text(858, 20, 1291, 20),
    Text(878, 20, 1311, 20),
    Text(898, 20, 1344, 20),
    Text(918, 20, 1364, 20),
    Text(938, 20, 1397, 20),
    Text(958, 20, 1417, 20),
    Text(1332, 6, 547, 6),
    Numeric(1398, 3, 673, 3),
    Text(1401, 1, 718, 1, Read::kFlagX),
    Text(1402, 1, 719, 1, Read::kFlagX),
};

// The descriptions of the activity code (source 1332) and of the nation code (source 1398),
// from the shared tables.
constexpr int16_t kActivityCode = 1332;
// The descriptions are written 60 and 40 characters wide; see StoreDescriptions.
constexpr int16_t kActivityDescription = 553;
constexpr int16_t kNationCode = 1398;
constexpr int16_t kNationDescription = 676;

// The text-line tables: ten pairs of 20-character texts each, from a source base.
struct TextLineTable {
    // table is the target table; source_base is the first of 400 source characters (10 pairs of 2
    // × 20).
    int16_t table;
    int16_t source_base;
};
// The bases are 400 apart, so the four tables read the consecutive source range 1403 to 3002,
// which ends just before source field 3003 in kRegistryMap.
constexpr TextLineTable kTextLineTables[] = {{252, 1403}, {253, 1803}, {254, 2203}, {270, 2603}};

// Pair j of table T: source B + 40j -> 19 + 52j, source B + 40j + 20 -> 39 + 52j.
constexpr std::array<FieldMap, 20> TextLineMap(TextLineTable t) {
    // For example, pair 1 of table 252 maps source 1443 to 71 and source 1463 to 91.
    std::array<FieldMap, 20> map{};
    for (int16_t j = 0; j < 10; ++j) {
        const int16_t src = static_cast<int16_t>(t.source_base + 40 * j);
        const int16_t target = static_cast<int16_t>(19 + 52 * j);
        map[2 * j] = {src, 20, Read::kText, t.table, target, 20, Write::kText};
        map[2 * j + 1] = {static_cast<int16_t>(src + 20),    20, Read::kText, t.table,
                          static_cast<int16_t>(target + 20), 20, Write::kText};
    }
    return map;
}
constexpr std::array<std::array<FieldMap, 20>, 4> kTextLineMaps = {
    TextLineMap(kTextLineTables[0]), TextLineMap(kTextLineTables[1]),
    TextLineMap(kTextLineTables[2]), TextLineMap(kTextLineTables[3])};

ClsRs& Rs(int16_t table) {
    return *AreaRecordSet(table);
}

// Replaces the form's table list only when ColTabDb returns one; otherwise it does nothing.
void SetFormTables(std::vector<int> tables) {
    ClsFrm frm;
    if (std::vector<int>* list = frm.ColTabDb()) *list = std::move(tables);
}

// The description of a code in a shared table ("" when there is none), asked once per run: the
// tables of activities and nations are reference data. A failed query is asked again.
std::string SharedDescription(TransferContext& ctx, char table, const std::string& code,
                              std::optional<std::string> (*find)(std::string_view, bool*)) {
    // The key is the table letter followed by the code, for example 'A' with "123456" gives
    // "A123456", so an activity code and a nation code with the same text never share an entry.
    const std::string key = table + code;
    if (const auto it = ctx.SharedDescriptions.find(key); it != ctx.SharedDescriptions.end())
        return it->second;
    bool failed = false;
    std::string description = find(code, &failed).value_or("");
    // A successful lookup is cached even when it finds nothing, whereas a failed query is not
    // cached and is asked again on the next call.
    if (!failed) ctx.SharedDescriptions.emplace(key, description);
    return description;
}

void StoreDescriptions(TransferContext& ctx) {
    ClsRs& src = Rs(kSource);
    ClsRs& reg = Rs(kRegistry);
    reg.CampoString(
        kActivityDescription, 60, false,
        SharedDescription(ctx, 'A', src.CampoString(kActivityCode, 6), &FindActivityDescription));
    reg.CampoString(
        kNationDescription, 40, false,
        SharedDescription(ctx, 'N', src.CampoString(kNationCode, 3, true), &FindNationDescription));
}

// Date, time and user of a change of the registry.
void StoreChangeStamp(ClsRs& reg) {
    // Writes date (8), time (6) and the current user's alias (10).
    reg.CampoString(2957, 8, true, TodayText());
    reg.CampoString(2965, 6, true, TimeText());
    reg.CampoString(2971, 10, false, CurrentUserInfo().Alias);
}

// The fields the snapshot and the registry share with the key: tax code + subject code at
// 56, the first 40 characters of the name at 16.
void SetKeyFields(ClsRs& rs) {
    // For example, tax code "ABCDEFGHIJKLMNOP" plus subject "1" gives the 17-character
    // "ABCDEFGHIJKLMNOP1" at 56. The name is cut to its first 40 characters.
    rs.CampoString(56, 17, false, rs.CampoString(86, 16) + rs.CampoString(102, 1));
    rs.CampoString(16, 40, false, rs.CampoString(103, 60).substr(0, 40));
}

void WriteSnapshot(std::string_view company, std::string_view period_end) {
    TableScope scope(kSnapshot);
    AreaSetKeyPadre(kRegistry, std::string(company));
    AreaSetNoPosition(kSnapshot);
    // A true result means the snapshot has no record yet, which later selects TabInsert over
    // TabUpdate.
    const bool missing = GetKeyRecord(1);
    // The stamp goes on the registry before the copy, so the snapshot carries it too.
    if (AreaIsChanged(kRegistry)) StoreChangeStamp(Rs(kRegistry));
    // The snapshot's position is saved before AreaPut copies the whole registry record over it and
    // is restored afterwards, so the snapshot keeps its own place.
    const std::string position = AreaGetPosition(kSnapshot);
    AreaPut(kSnapshot, AreaGet(kRegistry));
    AreaSetPosition(kSnapshot, position);
    ClsRs& snap = Rs(kSnapshot);
    SetKeyFields(snap);
    snap.CampoDate(6337, 8, period_end);
    // g_Ilin names the table that TabInsert and TabUpdate act on.
    StorageGlobals().g_Ilin = kSnapshot;
    if (missing)
        TabInsert();
    else
        TabUpdate();
}

// The registry is the company's current one: only a transfer for its last period (or for a
// company with none) may change it.
bool RunPeriodIsLast(std::string_view company, std::string_view archive) {
    CompanyPeriodList periods;
    // A company whose periods cannot be listed counts as having no periods, so its registry may
    // change.
    if (!CompanyPeriods(company, &periods)) return true;
    // A last period with interim "X" is kind "S", otherwise "B". The archive number built from it
    // must equal the run's archive number.
    const std::string kind = periods.last.interim == "X" ? "S" : "B";
    return ArchiveNumber(kind, periods.last.start, periods.last.end) == archive;
}

void WriteTextLines(std::string_view company) {
    for (size_t i = 0; i < std::size(kTextLineTables); ++i) {
        const int16_t t = kTextLineTables[i].table;
        TableScope scope(t);
        AreaSetKeyPadre(kRegistry, std::string(company));
        AreaSetNoPosition(t);
        const bool missing = GetKeyRecord(1);
        CopyFields(kTextLineMaps[i], kSource);
        StorageGlobals().g_Ilin = t;
        // Tables whose copy changed nothing are skipped without a write.
        if (!AreaIsChanged(t)) continue;
        if (missing)
            TabInsert();
        else
            TabUpdate();
    }
}

}  // namespace

void TransferCompanyRegistry(TransferContext& ctx, bool /*new_company*/,
                             std::string_view period_start, std::string_view period_end,
                             std::string_view interim_flag) {
    TableScope scope(kRegistry);
    ClsRs* source = AreaRecordSet(kSource);
    if (source == nullptr || AreaRecordSet(kRegistry) == nullptr) return;
    // The source reads upper-case text only for the duration of this call; the previous setting is
    // restored at the end. The early return above happens before the setting is changed.
    const bool upper = source->UcaseString();
    source->UcaseString(true);

    // Only the registry is in the form's table list, so LoadFormBuffers and TabSaveAll act on it
    // alone.
    SetFormTables({kRegistry});
    LoadFormBuffers();
    // The company code is read before the copy, so it is the code of the current registry record.
    const std::string company = Rs(kRegistry).CampoString(12, 4);

    CopyFields(kRegistryMap, kSource);
    StoreDescriptions(ctx);
    Rs(kRegistry).CampoDate(6337, 8, period_end);

    // The snapshot is written on every run, whereas the registry itself is saved only below, for
    // the company's last period.
    WriteSnapshot(company, period_end);

    // A blank interim flag gives "B", any other gives "S", the same kinds RunPeriodIsLast derives
    // from "X".
    const std::string kind = platform::Trim(interim_flag).empty() ? "B" : "S";
    EnsurePeriod(ctx, company, false, period_start, period_end, kind, 0, 0, 0, "");
    if (RunPeriodIsLast(company, ArchiveNumber(kind, period_start, period_end))) {
        StorageGlobals().g_Ilin = kRegistry;
        TabSaveAll();
    }

    // The text lines are written whether or not the registry was saved. The changed mark is
    // cleared afterwards, so nothing unsaved stays marked.
    WriteTextLines(company);
    AreaResetChanged(kRegistry);
    source->UcaseString(upper);
}

void CreatePeriodHeader(TransferContext& ctx, bool new_company, std::string_view /*period_start*/,
                        std::string_view /*period_end*/, std::string_view interim_flag) {
    // Only a new company gets a header, and only when the header area exists.
    if (!new_company || AreaRecordSet(kHeader) == nullptr) return;
    TableScope scope(kHeader);
    ClsRs& reg = Rs(kRegistry);
    AreaSetKeyPadre(kRegistry, reg.CampoString(12, 4));
    AreaSetNoPosition(kHeader);
    // A header left by an earlier company of the same number is not overwritten.
    if (!GetKeyRecord(1)) return;
    // The header is keyed by tax code plus subject code, the same 17 characters SetKeyFields puts
    // at 56.
    PreparePeriodHeader(ctx, reg.CampoString(86, 16) + reg.CampoString(102, 1));
    Rs(kHeader).CampoComboString(8, 19, 1, false, interim_flag);
    ClsFrm frm;
    // The form's table list is saved, narrowed to the header for TabSaveAll, and then restored.
    const std::vector<int> keep = frm.ColTabDb() ? *frm.ColTabDb() : std::vector<int>();
    SetFormTables({kHeader});
    StorageGlobals().g_Ilin = kHeader;
    TabSaveAll();
    SetFormTables(keep);
    AreaResetChanged(kHeader);
}

void RegistryWriteHook(int16_t table) {
    ClsRs* rs = AreaRecordSet(table);
    // An empty record is left alone.
    if (rs == nullptr || rs->Value().empty()) return;
    if (table == kRegistry || table == kSnapshot) {
        SetKeyFields(*rs);
    } else if (table == 36) {
        // Field 92 of table 36 becomes " " when its combo at 6 (item list 73) reads "N", otherwise
        // "X".
        rs->CampoString(92, 1, false, rs->CampoComboString(6, 73, 1) == "N" ? " " : "X");
    }
}

void InstallRegistryWriteHook() {
    // Once installed, RegistryWriteHook runs before writes, which keeps fields 56 and 16 derived
    // even for writes made outside this file.
    SetPreWriteHook(RegistryWriteHook);
}

}  // namespace ctb
