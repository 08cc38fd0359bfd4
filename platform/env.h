// The file-system seam. Everything above the platform layer reaches files through these
// calls (usually by way of the Windows-path helpers of files.h); tests replace the Env with an
// EnvWrapper that fails chosen calls. Paths here are native (already mapped) paths.
// Every call returns 0 or an errno value; none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::platform {

struct FileInfo {
    bool exists = false;
    bool is_dir = false;
    int64_t size = 0;
    // What tells one version of a file from another: the file's identity and its change times
    // (nanoseconds since the epoch). Zero when the Env does not know them.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
};

// How a file the program creates may be used by others. The firm's users share the
// installation through one Unix group: a shared folder belongs to the group and carries the
// set-group-id bit (sharing.h).
enum class FileAccess {
    // In a shared folder: read and write for the group whatever the creator's umask, nothing
    // for others (0660). Elsewhere the umask decides.
    kShared,
    // Read and write for the owner and the group, nothing for others, wherever it lies (0660):
    // data every user changes that others must not read (the user store).
    kGroup,
    // Read for the owner and the group, write for the owner, nothing for others, wherever it
    // lies (0640): secrets (the access code, the database server's password).
    kSecret,
};

// The error of a file operation that met a symbolic link or a special file where it creates or
// writes a file: refused, since in a folder other users can write to such a name could make
// this process write somewhere else. ErrorText() describes it.
inline constexpr int kErrNotRegularFile = 0x10000;

struct DirEntry {
    std::string name;  // as stored on disk (UTF-8)
    bool is_dir = false;
};

// A file opened for positioned reads.
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    // Reads up to n bytes at offset into *out (replacing it); fewer at end of file.
    virtual int Read(int64_t offset, size_t n, std::string* out) = 0;
    virtual int64_t Size() const = 0;
};

class Env {
  public:
    virtual ~Env() = default;

    // The process's real file system.
    static Env* Default();

    virtual int Stat(const std::string& path, FileInfo* info) = 0;
    virtual int ReadFile(const std::string& path, std::string* data) = 0;
    // Replaces the file's content as a whole: written to a temporary beside it, then renamed,
    // so a reader never sees half a file.
    // A new file gets the mode FileAccess::kShared gives; a replaced file keeps its mode.
    virtual int WriteFile(const std::string& path, std::string_view data) = 0;
    // As WriteFile, but the file ends readable by owner and group only (FileAccess::kSecret).
    virtual int WriteSecretFile(const std::string& path, std::string_view data) = 0;
    // Every call that creates or writes a file refuses a symbolic link or special file at the
    // name with kErrNotRegularFile.
    virtual int AppendFile(const std::string& path, std::string_view data) = 0;
    virtual int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* file) = 0;
    // Creates one folder; an existing folder is success. Inside a shared folder the new one is
    // shared too (group read, write and set-group-id, nothing for others).
    virtual int CreateDir(const std::string& path) = 0;
    virtual int RemoveFile(const std::string& path) = 0;
    virtual int RemoveDir(const std::string& path) = 0;
    virtual int RenameFile(const std::string& from, const std::string& to) = 0;
    // Copies content and replaces the target; the copy is complete or absent. A target that
    // already holds the same bytes, a regular file of this user with no other name, is kept.
    virtual int CopyFile(const std::string& from, const std::string& to) = 0;
    // Entries other than "." and "..", in no particular order.
    virtual int ListDir(const std::string& path, std::vector<DirEntry>* entries) = 0;
};

// Forwards every call to a target; a test overrides the calls it wants to fail.
class EnvWrapper : public Env {
  public:
    explicit EnvWrapper(Env* target) : target_(target) {}
    int Stat(const std::string& p, FileInfo* i) override { return target_->Stat(p, i); }
    int ReadFile(const std::string& p, std::string* d) override { return target_->ReadFile(p, d); }
    int WriteFile(const std::string& p, std::string_view d) override {
        return target_->WriteFile(p, d);
    }
    int WriteSecretFile(const std::string& p, std::string_view d) override {
        return target_->WriteSecretFile(p, d);
    }
    int AppendFile(const std::string& p, std::string_view d) override {
        return target_->AppendFile(p, d);
    }
    int OpenRead(const std::string& p, std::unique_ptr<ReadableFile>* f) override {
        return target_->OpenRead(p, f);
    }
    int CreateDir(const std::string& p) override { return target_->CreateDir(p); }
    int RemoveFile(const std::string& p) override { return target_->RemoveFile(p); }
    int RemoveDir(const std::string& p) override { return target_->RemoveDir(p); }
    int RenameFile(const std::string& f, const std::string& t) override {
        return target_->RenameFile(f, t);
    }
    int CopyFile(const std::string& f, const std::string& t) override {
        return target_->CopyFile(f, t);
    }
    int ListDir(const std::string& p, std::vector<DirEntry>* e) override {
        return target_->ListDir(p, e);
    }

  private:
    Env* target_;
};

// The Env the program uses: Env::Default() unless a test installed another.
Env* CurrentEnv();
// Installs `env` (not owned; nullptr restores the default).
void SetEnvForTest(Env* env);

// Durability of the files WriteFile and WriteSecretFile replace. By default each file reaches
// the disk before it is renamed into place. A run that writes many files can defer that:
// while deferred, a replaced file is still whole or absent for every reader and after a kill
// (the rename is atomic), but only SyncDeferredFiles makes it survive a power loss, as the
// record manager does for its own end of run. The switch is process-wide.
void DeferFileSyncs(bool on);
// Flushes the file systems holding the files replaced since the last call (one sync per file
// system, whatever the number of files): 0, or the first error met.
int SyncDeferredFiles();

// Text of an errno value, for messages ("No such file or directory").
std::string ErrorText(int err);

}  // namespace ctb::platform
