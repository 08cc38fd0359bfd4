// A thin RAII layer over libpq for the PostgreSQL back end of the record manager: one
// connection, statements prepared once per connection under names of their own, every value
// bound (binary), and the one place where SQLSTATE codes become record-manager statuses.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recordmgr/pg_server.h"

namespace ctb::recordmgr {

// The record-manager status of an SQLSTATE: unique violation 5; lock timeout, deadlock,
// serialization failure and cancelled statements 85; disk full and exhausted sequences 18;
// missing privilege 46; anything else 2.
int16_t StatusOfSqlState(std::string_view sqlstate);

// Values of one statement, all sent in binary.
class PgParams {
  public:
    void Bytes(std::string_view v);
    void Int8(int64_t v);
    void Int4(int32_t v);
    void Float8(double v);
    void Null();
    size_t size() const { return values_.size(); }
    const char* const* values() const { return ptrs_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }
    void Finish();                 // fixes the pointers once every value is added
    void Append(PgParams&& more);  // adds the values of another statement (Finish again)

  private:
    std::vector<std::string> values_;
    std::vector<bool> null_;
    std::vector<const char*> ptrs_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

class PgResult {
  public:
    PgResult() = default;
    explicit PgResult(PGresult* r) : r_(r) {}
    bool ok() const;  // a command or tuples result
    int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
    std::string_view Bytes(int row, int col) const;
    int64_t Int(int row, int col) const;  // binary int2/int4/int8
    bool IsNull(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    std::string SqlState() const;
    std::string Message() const;
    std::string CmdStatus() const { return r_ ? PQcmdStatus(r_.get()) : ""; }
    int64_t Affected() const;
    PGresult* get() const { return r_.get(); }

  private:
    struct Clear {
        void operator()(PGresult* r) const { PQclear(r); }
    };
    std::unique_ptr<PGresult, Clear> r_;
};

// Rows sent ahead go in statements of several rows each (one executor run for all of them):
// the caller prepares one statement per size, the values of a row repeated for each.
inline constexpr std::array<size_t, 4> kRowsPerStatement = {64, 16, 4, 1};
using PgRowStatements = std::array<std::string, kRowsPerStatement.size()>;

class PgDb {
  public:
    PgDb() = default;
    ~PgDb() { Close(); }
    PgDb(const PgDb&) = delete;
    PgDb& operator=(const PgDb&) = delete;

    // Connects; false with ErrorText telling why (never the password).
    bool Open(const PgServer& server);
    void Close();
    bool is_open() const { return conn_ != nullptr; }
    bool InTransaction() const;
    PGconn* get() const { return conn_; }
    // The transaction status once every statement sent ahead has been answered.
    PGTransactionStatusType TransactionStatus();

    PgResult Exec(const std::string& sql);
    // Values typed by `types` (null: by the text) and results in binary (1) or text (0).
    PgResult ExecParams(const std::string& sql, const PgParams& p, const Oid* types = nullptr,
                        int result_format = 1);
    // Prepares `sql` under a name of its own; false with ErrorText. The name is kept in *name.
    bool Prepare(const std::string& sql, const std::vector<Oid>& types, std::string* name);
    // After statements sent ahead, ExecParams and ExecPrepared go in the same pipeline and wait
    // for all the answers at once; their own answer is returned, those before it are read as by
    // Drain (a failure among them makes theirs not ok()).
    PgResult ExecPrepared(const std::string& name, const PgParams& p);
    // Runs the prepared statement once per value set, all sent before any answer is read
    // (one round trip), and puts each run's result in *results, in order. After a failing
    // run the rest are not run (their results are not ok(), with no SQLSTATE), and inside a
    // transaction the transaction is then failed, as after any failed statement. False when
    // the connection itself failed (ErrorText). Keep batches to a few hundred: the answers
    // are read only after everything is sent.
    bool ExecPreparedBatch(const std::string& name, const std::vector<PgParams>& batch,
                           std::vector<PgResult>* results);
    // Sends a statement without values without waiting for its answer (pipeline mode). The
    // answers are read by Drain, which every other call on the connection runs first, so any
    // later statement sees what was sent; every kMaxSentAhead statements it runs by itself, so
    // that neither side of the connection fills its buffers. False when the connection failed
    // (Failed() then says so).
    bool SendCommand(const std::string& sql);
    // Sends a row of an insert in the same way, through the row statements `names`: rows are
    // kept until enough of them fill the largest statement, or until anything else is sent or
    // run.
    bool SendRow(const PgRowStatements& names, PgParams&& row);
    // Reads the answers of everything sent ahead; false when one of them failed, now or at an
    // earlier drain whose failure has not been taken yet. After a failure the runs sent after
    // it are not run, and a transaction in progress is failed, as after any failed statement.
    bool Drain();
    bool Failed() const { return !failure_message_.empty(); }
    // The first failure of the runs sent ahead (SQLSTATE, possibly empty, and message), which
    // is then forgotten; false when there was none.
    bool TakeFailure(std::string* state, std::string* message);
    // Forgets every prepared statement of the connection.
    void DeallocateAll();
    const std::string& ErrorText() const { return error_; }
    // The SQLSTATE of the last failed Prepare; empty when it gave none.
    const std::string& ErrorState() const { return error_state_; }
    void SetError(std::string text) { error_ = std::move(text); }

    static constexpr int kMaxSentAhead = 1024;

  private:
    void NoteSendFailure(std::string_view what);
    bool EnterPipeline();
    bool Sent(bool queued);  // counts a statement sent ahead
    bool SendRows();         // the rows kept, in as few statements as their sizes allow
    // Drain, giving the last answer to *last (when not null) instead of noting its failure:
    // a statement that waits for its answer joins what was sent ahead, in the same round trip.
    bool ReadPipeline(PgResult* last);

    PGconn* conn_ = nullptr;
    int next_name_ = 0;
    bool pipeline_ = false;  // in pipeline mode, with runs sent ahead
    int sent_ahead_ = 0;
    std::string failure_state_, failure_message_;
    PgRowStatements row_names_;
    std::vector<PgParams> rows_;
    std::string error_;
    std::string error_state_;
};

// Type OIDs of the values the record manager binds.
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kFloat8Oid = 701;

}  // namespace ctb::recordmgr
