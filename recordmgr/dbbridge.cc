/*
 * Routes record calls to the back end. Each named MyBtrCall method accepts only its own operation
 * codes and forwards them to the virtual RecordCall, and CallByCode picks the named method for a
 * code. The second part gives the SQL answers of a back end without SQL: statements built on a
 * schema that knows no table, and execution calls that fail with one fixed text in
 * sql_last_error_. Only SQLHelper_GetPosBlk can succeed, since it needs nothing but the position
 * block.
 */
#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {
namespace {

// The read codes of a base operation: plain, key only and with lock.
bool ReadCode(int16_t op, int base) {
    // Example: base 5 accepts 5, 55 and 405, but not 455.
    return op == base || op == base + Op::kKeyOnly || op == base + Op::kLock;
}

}  // namespace

// Defines one named method: an op outside `accepted` gives 1 without reaching the back end.
#define CTB_RECORD_METHOD(Name, accepted)                                                     \
    int16_t DbBridge::MyBtrCall_##Name(int16_t op, std::string& pos_block, std::string& data, \
                                       int32_t& data_len, std::string& key, int16_t key_len,  \
                                       int16_t key_no) {                                      \
        if (!(accepted)) return Status::kInvalidOperation;                                    \
        return RecordCall(op, pos_block, data, data_len, key, key_len, key_no);               \
    }

// Each line below defines one method. GetGreaterOrEqual also takes the bare key-only code 50, and
// GetDirect takes only 23 and 423, so called with 73 it gives 1.
CTB_RECORD_METHOD(Close, op == Op::kClose)
CTB_RECORD_METHOD(Insert, op == Op::kInsert)
CTB_RECORD_METHOD(Update, op == Op::kUpdate)
CTB_RECORD_METHOD(Delete, op == Op::kDelete)
CTB_RECORD_METHOD(GetEqual, ReadCode(op, Op::kGetEqual))
CTB_RECORD_METHOD(GetNext, ReadCode(op, Op::kGetNext))
CTB_RECORD_METHOD(GetPrevious, ReadCode(op, Op::kGetPrevious))
CTB_RECORD_METHOD(GetGreater, ReadCode(op, Op::kGetGreater))
CTB_RECORD_METHOD(GetGreaterOrEqual, ReadCode(op, Op::kGetGreaterOrEqual) || op == Op::kKeyOnly)
CTB_RECORD_METHOD(GetLessThan, ReadCode(op, Op::kGetLessThan))
CTB_RECORD_METHOD(GetLessOrEqual, ReadCode(op, Op::kGetLessOrEqual))
CTB_RECORD_METHOD(GetFirst, ReadCode(op, Op::kGetFirst))
CTB_RECORD_METHOD(GetLast, ReadCode(op, Op::kGetLast))
CTB_RECORD_METHOD(GetPosition, op == Op::kGetPosition)
CTB_RECORD_METHOD(GetDirect, op == Op::kGetDirect || op == Op::kGetDirect + Op::kLock)
CTB_RECORD_METHOD(Unlock, op == Op::kUnlock)
CTB_RECORD_METHOD(InsertExt, op == Op::kInsertExt)

#undef CTB_RECORD_METHOD

int16_t CallByCode(DbBridge& b, int16_t op, std::string& pos_block, std::string& data,
                   int32_t& data_len, std::string& key, int16_t key_no) {
    // key_len is the whole size of the key string, since this entry takes no separate length.
    const auto key_len = static_cast<int16_t>(key.size());
    using Method = int16_t (DbBridge::*)(int16_t, std::string&, std::string&, int32_t&,
                                         std::string&, int16_t, int16_t);
    struct Route {
        int base;
        Method method;
    };
    static constexpr Route kReads[] = {
        {Op::kGetEqual, &DbBridge::MyBtrCall_GetEqual},
        {Op::kGetNext, &DbBridge::MyBtrCall_GetNext},
        {Op::kGetPrevious, &DbBridge::MyBtrCall_GetPrevious},
        {Op::kGetGreater, &DbBridge::MyBtrCall_GetGreater},
        {Op::kGetGreaterOrEqual, &DbBridge::MyBtrCall_GetGreaterOrEqual},
        {Op::kGetLessThan, &DbBridge::MyBtrCall_GetLessThan},
        {Op::kGetLessOrEqual, &DbBridge::MyBtrCall_GetLessOrEqual},
        {Op::kGetFirst, &DbBridge::MyBtrCall_GetFirst},
        {Op::kGetLast, &DbBridge::MyBtrCall_GetLast},
    };
    Method m = nullptr;
    switch (op) {
        case Op::kClose:
            m = &DbBridge::MyBtrCall_Close;
            break;
        case Op::kInsert:
            m = &DbBridge::MyBtrCall_Insert;
            break;
        case Op::kUpdate:
            m = &DbBridge::MyBtrCall_Update;
            break;
        case Op::kDelete:
            m = &DbBridge::MyBtrCall_Delete;
            break;
        case Op::kKeyOnly:
            m = &DbBridge::MyBtrCall_GetGreaterOrEqual;
            break;
        case Op::kGetPosition:
            m = &DbBridge::MyBtrCall_GetPosition;
            break;
        case Op::kGetDirect:
        case Op::kGetDirect + Op::kLock:
            m = &DbBridge::MyBtrCall_GetDirect;
            break;
        case Op::kUnlock:
            m = &DbBridge::MyBtrCall_Unlock;
            break;
        case Op::kInsertExt:
            m = &DbBridge::MyBtrCall_InsertExt;
            break;
        case 36:
        case 86:
            return Status::kInvalidOperation;
        // Reads and their key-only and lock forms are looked up in kReads. At most one base can
        // match, because the codes 5..13, 55..63 and 405..413 do not overlap. Example: 406 reaches
        // GetNext. A code that matches nothing, such as 14 or 73, leaves m null.
        default:
            for (const Route& r : kReads) {
                if (ReadCode(op, r.base)) m = r.method;
            }
    }
    // A null m means no method serves the code: nothing is called and the answer is 0.
    if (m == nullptr) return Status::kOk;
    return (b.*m)(op, pos_block, data, data_len, key, key_len, key_no);
}

}  // namespace ctb::recordmgr

// ---- SQL statements: what a back end without them answers ---------------------------------

namespace ctb::recordmgr {
namespace {

const char kNoSql[] = "this record manager does not run SQL statements";

// A schema that knows no table: statements built on it carry their error.
class NoSchema : public SqlSchema {
  public:
    // Table lookups fail with kNoSql, field lookups find nothing, and any code maps to field 0.
    bool DescribeTable(int, SqlTableInfo*, std::string* error) const override {
        *error = kNoSql;
        return false;
    }
    bool FindField(int, int, SqlFieldSpec*) const override { return false; }
    int FieldOfCode(int, std::string_view) const override { return 0; }
};

// One shared constant with static storage, so the pointer each statement keeps stays valid for the
// whole run.
const NoSchema kNoSchema;

}  // namespace

std::string DbBridge::GetTabCompleteName(int16_t /*table*/) {
    return "";
}

std::unique_ptr<SqlStatement> DbBridge::SQLHelper_GetObject(int16_t table, bool distinct,
                                                            int32_t top,
                                                            const SqlSelectColumns* columns) {
    return std::make_unique<SqlStatement>(&kNoSchema, table, distinct, top, columns);
}

// Column lists are built on the same empty schema.
std::unique_ptr<SqlSelectColumns> DbBridge::SQLHelperSelectColumns_GetObject() {
    return std::make_unique<SqlSelectColumns>(&kNoSchema);
}

// Needs no SQL, so it answers for any block that ReadPositionBlock finds open. The error is
// cleared first so that a success leaves it empty.
bool DbBridge::SQLHelper_GetPosBlk(std::string_view pos_block, int16_t /*table*/,
                                   std::string* num_arc, std::string* storico) {
    sql_last_error_.clear();
    const PositionBlockInfo info = ReadPositionBlock(pos_block);
    if (!info.open) {
        sql_last_error_ = "not a position block of an open file";
        return false;
    }
    *num_arc = info.sys_num_arc;
    storico->clear();
    return true;
}

// Each execution call from here on sets kNoSql and returns its method's failure value: -1, false,
// no rows, or status 2.
int64_t DbBridge::SQLHelper_GetCountResult(int16_t, std::string_view, SqlStatement&) {
    sql_last_error_ = kNoSql;
    return -1;
}

bool DbBridge::SQLHelper_Delete(int16_t, std::string_view, SqlStatement&) {
    sql_last_error_ = kNoSql;
    return false;
}

std::optional<SqlRows> DbBridge::SQLHelper_GetQueryRecorset(int16_t, std::string_view,
                                                            SqlStatement&) {
    sql_last_error_ = kNoSql;
    return std::nullopt;
}

int16_t DbBridge::ExecuteUpdateQuery(SqlStatement&) {
    sql_last_error_ = kNoSql;
    return Status::kIoError;
}

}  // namespace ctb::recordmgr
