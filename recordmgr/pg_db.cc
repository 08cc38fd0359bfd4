/*
 * Wraps one libpq connection so that record-manager calls can either wait for their answer or send
 * statements ahead in pipeline mode. PgParams collects values as binary strings and, at Finish,
 * builds the pointer, length and format arrays that libpq takes. PgResult owns a PGresult and
 * reads binary columns out of it. PgDb tracks whether the pipeline is open, how many statements
 * await answers, the rows kept for multi-row inserts, and the first failure among statements sent
 * ahead. Every call that waits for an answer first sends the kept rows and reads whatever is
 * pending, so later statements see earlier ones.
 */
#include "recordmgr/pg_db.h"

#include <cstring>
#include <utility>

#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {
namespace {

// Appends the low `bytes` bytes of v, most significant first, which is the network order that
// binary parameters use; for example v = 0x0102 with bytes = 4 gives 00 00 01 02.
void PutBe(std::string* out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// libpq's notices (NOTICE, WARNING) would go to stderr; the bridge reports through statuses.
void IgnoreNotice(void*, const char*) {}

}  // namespace

// Compares the whole five-character code. An empty state, which SqlState returns when the result
// carries none, falls through to kIoError.
int16_t StatusOfSqlState(std::string_view s) {
    if (s == "23505") return Status::kDuplicateKey;
    if (s == "55P03" || s == "40P01" || s == "40001" || s == "57014") return Status::kFileInUse;
    if (s == "53100" || s == "2200H") return Status::kDiskFull;
    if (s == "42501" || s == "25006") return Status::kAccessDenied;
    return Status::kIoError;
}

// Copies the bytes into an owned string, so the caller's view may end before the statement is
// sent. null_ is left alone here; Null, Append and Finish grow it to values_.size(), padding with
// false.
void PgParams::Bytes(std::string_view v) {
    values_.emplace_back(v);
    formats_.push_back(1);
}

// Sends the two's-complement bits big-endian, as PostgreSQL's binary int8 expects; -1 becomes
// eight 0xFF bytes.
void PgParams::Int8(int64_t v) {
    std::string b;
    PutBe(&b, static_cast<uint64_t>(v), 8);
    values_.push_back(std::move(b));
    formats_.push_back(1);
}

// The cast to uint32_t keeps 32 bits before widening, so PutBe writes exactly four bytes; for
// example -2 gives FF FF FF FE.
void PgParams::Int4(int32_t v) {
    std::string b;
    PutBe(&b, static_cast<uint32_t>(v), 4);
    values_.push_back(std::move(b));
    formats_.push_back(1);
}

// memcpy reads the IEEE bits without an aliasing cast, and they are sent big-endian as binary
// float8.
void PgParams::Float8(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    std::string b;
    PutBe(&b, bits, 8);
    values_.push_back(std::move(b));
    formats_.push_back(1);
}

// Adds an empty value with its flag set. Finish turns it into a null pointer, which libpq sends as
// SQL NULL. null_ is resized lazily, so values added before this one get false here.
void PgParams::Null() {
    values_.emplace_back();
    formats_.push_back(1);
    null_.resize(values_.size(), false);
    null_.back() = true;
}

// Both flag vectors are padded to their value counts first, because null_ lags behind values_
// whenever no Null was added. The moved values go after this object's own values, in order, which
// is how SendRows builds the parameters of a multi-row statement. ptrs_ is now stale, so Finish
// must run again.
void PgParams::Append(PgParams&& more) {
    null_.resize(values_.size(), false);
    more.null_.resize(more.values_.size(), false);
    for (size_t i = 0; i < more.values_.size(); ++i) {
        values_.push_back(std::move(more.values_[i]));
        formats_.push_back(more.formats_[i]);
        null_.push_back(more.null_[i]);
    }
}

// Rebuilds the arrays from scratch each time. The pointers point into the strings held by values_,
// so any later addition can move those strings and needs another Finish before values() goes to
// libpq.
void PgParams::Finish() {
    ptrs_.clear();
    lengths_.clear();
    null_.resize(values_.size(), false);
    for (size_t i = 0; i < values_.size(); ++i) {
        ptrs_.push_back(null_[i] ? nullptr : values_[i].data());
        lengths_.push_back(static_cast<int>(values_[i].size()));
    }
}

// A missing result counts as a failure. Empty-query, COPY and error statuses all count as not ok.
bool PgResult::ok() const {
    if (!r_) return false;
    const ExecStatusType s = PQresultStatus(r_.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Returns a view into the PGresult's own storage, which is valid only while this PgResult lives.
// The length comes from PQgetlength, so binary values containing zero bytes come back whole.
std::string_view PgResult::Bytes(int row, int col) const {
    return std::string_view(PQgetvalue(r_.get(), row, col),
                            static_cast<size_t>(PQgetlength(r_.get(), row, col)));
}

// Reads a big-endian binary integer of 1 to 8 bytes and sign-extends from the first byte. Starting
// v as all ones when the top bit is set lets the shifts leave ones above the value; for example
// int4 bytes FF FF FF FE give -2. Empty (null) values and values longer than 8 bytes give 0.
int64_t PgResult::Int(int row, int col) const {
    const std::string_view b = Bytes(row, col);
    if (b.empty() || b.size() > 8) return 0;
    uint64_t v = (static_cast<unsigned char>(b[0]) & 0x80) ? ~uint64_t{0} : 0;
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    return static_cast<int64_t>(v);
}

// Empty when there is no result or the server sent no code.
std::string PgResult::SqlState() const {
    const char* s = r_ ? PQresultErrorField(r_.get(), PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

// Prefers the primary message, without its severity and detail lines. When that field is absent it
// falls back to libpq's full error text.
std::string PgResult::Message() const {
    if (!r_) return "no result from the server";
    const char* primary = PQresultErrorField(r_.get(), PG_DIAG_MESSAGE_PRIMARY);
    return primary ? primary : PQresultErrorMessage(r_.get());
}

// PQcmdTuples gives the count as text; an empty text, for commands that report no count, gives 0.
int64_t PgResult::Affected() const {
    const char* n = r_ ? PQcmdTuples(r_.get()) : nullptr;
    return n && *n ? std::stoll(n) : 0;
}

bool PgDb::Open(const PgServer& server) {
    // Closing first means a reopen drops the earlier connection, its pipeline and its kept rows.
    Close();
    // Keywords and values separately: nothing is parsed out of a connection text, so no
    // setting can smuggle in another keyword, and the password is never part of a text.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "application_name",
                          nullptr};
    // A null value makes libpq skip that keyword, so an empty port keeps the default. The final
    // argument 0 stops dbname from being read as a connection string.
    const char* values[] = {server.host.c_str(),
                            server.port.empty() ? nullptr : server.port.c_str(),
                            server.user.c_str(),
                            server.password.c_str(),
                            server.database.c_str(),
                            "ctb2bil",
                            nullptr};
    conn_ = PQconnectdbParams(keys, values, 0);
    // PQconnectdbParams returns null only when it cannot allocate the connection object, which is
    // why that case reports running out of memory.
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
        std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        // The message names the host, port, database and user, but not the password.
        error_ = "PostgreSQL server " + server.host +
                 (server.port.empty() ? "" : " port " + server.port) + ", database \"" +
                 server.database + "\", user \"" + server.user + "\": " + why;
        // The failed connection object still has to be freed with PQfinish, which Close does.
        Close();
        return false;
    }
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
    // Prepared-statement names restart at ctb1 for each new connection, because a new session
    // holds none of the old statements.
    next_name_ = 0;
    return true;
}

// Resets every pipeline field along with the connection, so a failure noted on an old connection
// does not appear on a new one.
void PgDb::Close() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
    pipeline_ = false;
    sent_ahead_ = 0;
    rows_.clear();
    failure_state_.clear();
    failure_message_.clear();
}

// Reads libpq's last known status without draining, so statements sent ahead but not yet answered
// are not reflected here. PQTRANS_ACTIVE, a command in progress, counts as inside a transaction.
bool PgDb::InTransaction() const {
    if (conn_ == nullptr) return false;
    const PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

PGTransactionStatusType PgDb::TransactionStatus() {
    // The result of Drain is dropped; any failure stays noted for Failed and TakeFailure.
    Drain();
    return PQtransactionStatus(conn_);
}

// Keeps only the first failure, the same rule ReadPipeline's note follows, so a later lost
// connection does not hide the statement error that came first. Trailing newlines and spaces from
// libpq are trimmed.
void PgDb::NoteSendFailure(std::string_view what) {
    if (!failure_message_.empty()) return;
    std::string why = PQerrorMessage(conn_);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    failure_message_ = std::string(what) + ": " + why;
}

bool PgDb::SendCommand(const std::string& sql) {
    // Kept rows go out first so the server runs statements in the order they were called. Answers
    // are asked in binary, but only their failures are ever read.
    if (!SendRows() || !EnterPipeline()) return false;
    return Sent(PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1) ==
                1);
}

bool PgDb::SendRow(const PgRowStatements& names, PgParams&& row) {
    // A row for a different set of statement names flushes the kept rows first, because one
    // multi-row statement can only carry rows for the same names.
    if (!rows_.empty() && names != row_names_ && !SendRows()) return false;
    if (rows_.empty()) row_names_ = names;
    rows_.push_back(std::move(row));
    // Once the kept rows reach the largest size (64), they are sent straight away.
    return rows_.size() < kRowsPerStatement[0] || SendRows();
}

bool PgDb::SendRows() {
    if (rows_.empty()) return true;
    // rows_ is moved out and cleared first, so that nested calls (Sent, then Drain, then SendRows)
    // find it empty and do not send rows twice.
    std::vector<PgParams> rows = std::move(rows_);
    rows_.clear();
    size_t at = 0;
    // Splits greedily by the sizes 64, 16, 4 and 1. For example, 87 kept rows go as one 64-row
    // statement, one 16-row, one 4-row and three 1-row statements.
    for (size_t size = 0; size < kRowsPerStatement.size(); ++size) {
        while (rows.size() - at >= kRowsPerStatement[size]) {
            PgParams p = std::move(rows[at++]);
            for (size_t i = 1; i < kRowsPerStatement[size]; ++i) p.Append(std::move(rows[at++]));
            p.Finish();
            // Index `size` of row_names_ is the statement prepared for kRowsPerStatement[size]
            // rows.
            const std::string& name = row_names_[size];
            if (!EnterPipeline()) return false;  // a drain every kMaxSentAhead leaves it
            if (!Sent(PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(p.size()),
                                          p.values(), p.lengths(), p.formats(), 1) == 1)) {
                return false;
            }
        }
    }
    return true;
}

// pipeline_ mirrors libpq's mode, so ReadPipeline knows whether anything is pending. A refusal is
// noted as a send failure.
bool PgDb::EnterPipeline() {
    if (pipeline_) return true;
    if (PQenterPipelineMode(conn_) != 1) {
        NoteSendFailure("pipeline mode");
        return false;
    }
    pipeline_ = true;
    return true;
}

// When queueing failed, Drain reads whatever answers did arrive and leaves pipeline mode.
// Otherwise sent_ahead_ counts up since the last read, and reaching kMaxSentAhead (1024) forces a
// Drain; this call then returns Drain's result, which is false after any noted failure.
bool PgDb::Sent(bool queued) {
    if (!queued) {
        NoteSendFailure("connection to the PostgreSQL server lost");
        Drain();
        return false;
    }
    if (++sent_ahead_ >= kMaxSentAhead) return Drain();
    return true;
}

// SendRows may drain by itself through Sent; this ReadPipeline then finds pipeline_ false and only
// reports the noted failure. A send failure inside SendRows is already recorded in
// failure_message_.
bool PgDb::Drain() {
    SendRows();
    return ReadPipeline(nullptr);
}

bool PgDb::ReadPipeline(PgResult* last) {
    // Outside pipeline mode nothing is pending, so only an earlier noted failure can make the
    // result false.
    if (!pipeline_) return failure_message_.empty();
    // The flag and the counter are reset before reading, since the pipeline is left at the end
    // whatever happens.
    pipeline_ = false;
    sent_ahead_ = 0;
    // The sync point makes the server answer everything sent so far. After an error, the server
    // skips the statements up to the sync point.
    const bool synced = PQpipelineSync(conn_) == 1;
    PgResult held;  // an answer is the last one only once the synchronisation point follows it
    const auto note = [&](const PgResult& answer) {
        // The runs after a failure are skipped (PGRES_PIPELINE_ABORTED): the first one counts.
        if (answer.get() != nullptr && PQresultStatus(answer.get()) == PGRES_FATAL_ERROR &&
            failure_message_.empty()) {
            failure_state_ = answer.SqlState();
            failure_message_ = answer.Message();
        }
    };
    // PQgetResult returns null between the answers of successive statements, so reading goes on
    // until the PGRES_PIPELINE_SYNC result. If the sync never went out or the connection dropped,
    // it stops at the null instead of repeating it forever.
    for (;;) {
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) {
            if (!synced || PQstatus(conn_) != CONNECTION_OK) break;
            continue;  // the end of one run's answers
        }
        PgResult answer(r);
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) break;
        // When the caller wants its own answer, each answer is held back one step: the previous
        // answer is noted as sent ahead. The answer still held when the sync arrives is the
        // caller's. For example, with answers A, B and C, A and B are noted and C goes to *last.
        if (last == nullptr) {
            note(answer);
        } else {
            note(held);
            held = std::move(answer);
        }
    }
    // If the caller's statement got no answer, *last becomes an empty PgResult, which is not ok().
    if (last != nullptr) *last = std::move(held);
    if (!synced || PQstatus(conn_) != CONNECTION_OK)
        NoteSendFailure("connection to the PostgreSQL server lost");
    PQexitPipelineMode(conn_);
    return failure_message_.empty();
}

// Drains first, so failures of statements still in flight are included. Taking the failure clears
// both fields, so the next Drain returns true again unless a new failure arrives.
bool PgDb::TakeFailure(std::string* state, std::string* message) {
    Drain();
    if (failure_message_.empty()) return false;
    *state = std::exchange(failure_state_, {});
    *message = std::exchange(failure_message_, {});
    return true;
}

PgResult PgDb::Exec(const std::string& sql) {
    // Drains and leaves pipeline mode first, because PQexec cannot run in pipeline mode. PQexec
    // accepts several statements separated by semicolons and returns the last result.
    Drain();
    return PgResult(PQexec(conn_, sql.c_str()));
}

PgResult PgDb::ExecParams(const std::string& sql, const PgParams& p, const Oid* types,
                          int result_format) {
    // Kept rows go first. If that leaves statements pending, this statement joins the same
    // pipeline and one sync reads everything, saving a round trip. If queueing fails, r stays
    // empty and is not ok().
    SendRows();
    if (pipeline_) {
        PgResult r;
        const bool queued =
            PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(p.size()), types, p.values(),
                              p.lengths(), p.formats(), result_format) == 1;
        ReadPipeline(queued ? &r : nullptr);
        return r;
    }
    // With nothing pending, this is a plain synchronous call.
    return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(p.size()), types, p.values(),
                                 p.lengths(), p.formats(), result_format));
}

bool PgDb::Prepare(const std::string& sql, const std::vector<Oid>& types, std::string* name) {
    // Drains first because PQprepare is synchronous. The counter advances even on failure, so no
    // name is reused within a connection.
    Drain();
    *name = "ctb" + std::to_string(++next_name_);
    PgResult r(
        PQprepare(conn_, name->c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (!r.ok()) {
        error_ = r.Message() + " (" + sql + ")";
        error_state_ = r.SqlState();
        // The cleared name tells callers that cache names, such as SeekStmt and WriteStmt, that
        // the statement is still unprepared, so they try again next time.
        name->clear();
        return false;
    }
    return true;
}

PgResult PgDb::ExecPrepared(const std::string& name, const PgParams& p) {
    // Follows the same path as ExecParams, always asking for binary results.
    SendRows();
    if (pipeline_) {
        PgResult r;
        const bool queued = PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(p.size()),
                                                p.values(), p.lengths(), p.formats(), 1) == 1;
        ReadPipeline(queued ? &r : nullptr);
        return r;
    }
    return PgResult(PQexecPrepared(conn_, name.c_str(), static_cast<int>(p.size()), p.values(),
                                   p.lengths(), p.formats(), 1));
}

bool PgDb::ExecPreparedBatch(const std::string& name, const std::vector<PgParams>& batch,
                             std::vector<PgResult>* results) {
    results->clear();
    // Opens its own pipeline without setting pipeline_, so the sent-ahead counting and
    // ReadPipeline leave it alone. It always leaves the mode before returning.
    Drain();
    if (PQenterPipelineMode(conn_) != 1) {
        error_ = PQerrorMessage(conn_);
        return false;
    }
    bool sent = true;
    // Queueing stops at the first failed send. The sync is still attempted so the server answers
    // what was queued.
    for (size_t i = 0; sent && i < batch.size(); ++i) {
        const PgParams& p = batch[i];
        sent = PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(p.size()), p.values(),
                                   p.lengths(), p.formats(), 1) == 1;
    }
    const bool synced = PQpipelineSync(conn_) == 1;
    if (!sent || !synced) error_ = PQerrorMessage(conn_);
    // Every answer is read, up to the synchronisation point, whatever happened.
    for (;;) {
        PGresult* r = PQgetResult(conn_);
        if (r == nullptr) {
            if (!synced || PQstatus(conn_) != CONNECTION_OK) break;
            continue;  // the end of one run's results
        }
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            break;
        }
        // Every result, ok or not, is kept in order. Runs after a failing one come back as
        // PGRES_PIPELINE_ABORTED.
        results->emplace_back(r);
    }
    PQexitPipelineMode(conn_);
    // Success needs exactly one result per value set; fewer results mean the connection ended
    // early.
    if (sent && synced && results->size() == batch.size()) return true;
    error_ = PQerrorMessage(conn_);
    return false;
}

void PgDb::DeallocateAll() {
    // Goes through Exec, so pending statements are drained first. Its result is discarded.
    if (conn_ != nullptr) Exec("DEALLOCATE ALL");
}

}  // namespace ctb::recordmgr
