// The user-management component shared by the firm's programs: users and their programs,
// program start and end registrations, and exclusive program locks, kept in an SQLite store
// in the component's data folder (see db.h).
//
// Liveness. A registration, a temporary user and an exclusive lock each hold a lease: a
// one-byte fcntl lock (open-file-description kind) at the lease's number in the store's lease
// file, held by the component object that made it. The kernel drops it when the object is
// destroyed or its process ends, however it ends, so rows whose lease is not held belong to
// a dead process: they block nobody and are removed by the next change. This holds between
// processes on one machine and on machines sharing the folder over NFS, and unlike a process
// id it cannot be mistaken for a later process that was given the same id.
//
// One object per process; not for use from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "usermgmt/objects.h"

namespace ctb::platform {
class FileLock;
}

namespace ctb::usermgmt {

class Db;

// Raised by NewUserTemp when no temporary user can be made.
struct UserMgmtError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Temporary users take the numbers kFirstTempNumber + 1 .. kFirstTempNumber + kMaxTempUsers;
// regular users are numbered below kFirstTempNumber.
inline constexpr int kFirstTempNumber = 900;
inline constexpr int kMaxTempUsers = 99;

// The installation's access code, kept beside its store in the data folder (Windows form)
// and readable by the firm's group only. 0 and *code set, or an error value with *error saying
// why (ENOENT: the installation has no access code file).
int ReadAccessCode(std::string_view data_folder, std::string* code, std::string* error);

class Interface {
  public:
    Interface();
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    // Opens the store in the data folder (Windows form) when the access code is the one the
    // store was made with. May be called again (with another folder). A store that cannot be
    // read (a read-only or full folder, a damaged file) fails with the store's own message,
    // not as a wrong code.
    bool Initialize(std::string_view data_folder, std::string_view access_code);
    const std::string& LastError() const { return last_error_; }

    // Every program of the store; nullopt on failure (LastError).
    std::optional<ProgramCollection> GetAllPrograms();
    // Makes a temporary user ("Temp#NN") for the program with that Id and returns its name,
    // which is also its password. Raises UserMgmtError when kMaxTempUsers temporary users of
    // live processes exist or the store fails.
    std::string NewUserTemp(int32_t& program_id);
    // Logs the user in; false for an unknown user, a user without password or a wrong one.
    bool Login(std::string_view user_name, std::string_view password);
    // The logged-in user, else the user last opened by number; nullptr before either.
    const User* CurrentUser() const { return current_.get(); }
    std::optional<User> GetUserByNumber(int16_t number);
    std::string GetAlias(int16_t number);
    std::optional<ProgramCollection> GetUserPrograms(int16_t number);
    // The program of a code whether or not the user holds it; Id 0 and LastError set when the
    // store has no such program.
    Program GetUnknownProgram(std::string_view code);
    // -10000: no such user; -9999: the store failed.
    int32_t GetUserBrightness(std::string_view user_name);
    bool GetUserResizeGrid(std::string_view user_name);

    // Removes what dead processes left of the program (registrations, exclusive locks) and
    // of temporary users.
    bool ReleaseLockFiles(std::string_view program_code);
    // True while a live exclusive lock carries that lock name ("BIL.lck").
    bool LockFileExists(std::string_view lock_name);
    // The holder of a live exclusive lock of that name, else the "UserName" of an operation
    // lock file of that name (a path, or a name in the data folder's "Utenti\Lock"); empty
    // when there is none.
    std::string GetLockUserName(std::string_view lock_name);

    // Registers this process's use of the program by the user. False when the user does not
    // hold the program or the program is disabled (*fatal false), or the store fails (*fatal
    // true).
    bool StartProgram(const User& user, std::string_view program_code, int process_id, bool& fatal);
    // Ends this process's registrations of the user and program; a temporary user made here
    // is removed.
    bool EndProgram(const User& user, std::string_view program_code);

    // The exclusive lock of a program: refused while another process holds it or has the
    // program registered.
    bool LockProgram(std::string_view program_code, int32_t program_id, std::string_view lock_name);
    void UnlockProgram(std::string_view program_code);
    // The same lock taken from a workstation: code "_" workstation name.
    bool LockOpExclusive(std::string_view code_and_workstation);
    void UnLockOpExclusive(std::string_view code_and_workstation);

  private:
    bool Ready();
    bool Fail(std::string text);
    bool LeaseAlive(int64_t lease) const;
    // Inside a write transaction: a new lease held by this object; 0 on failure.
    int64_t NewLease();
    void DropLease(int64_t lease);
    // Inside a write transaction: deletes every row whose lease is dead.
    bool PurgeDead();
    bool TakeExclusive(std::string_view code, std::optional<int32_t> program_id,
                       std::string_view lock_name, std::string_view workstation);
    void DropExclusive(std::string_view code);

    std::unique_ptr<Db> db_;
    std::string data_folder_;
    std::string leases_path_;  // native
    std::string last_error_;
    std::unique_ptr<User> current_;
    std::map<int64_t, std::unique_ptr<platform::FileLock>> leases_;
};

}  // namespace ctb::usermgmt
