// System utilities: start guards, command-line splitting, the orderly shutdown, INI and
// registry access, file and drive helpers, dates.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace ctb {

// ---- Process start and end -------------------------------------------------------------

enum class GuardResult { kOk, kAlreadyRunning, kNoPrinter, kGuardFailed };

// One instance per machine profile (the guard is held until the process ends), and a default
// printer must exist: without one the critical box "Non esiste nessuna Stampante Predefinita
// nel Sistema" is shown (unless `quiet`). The caller ends the process on anything but kOk.
GuardResult StartGuards(bool quiet);

// Thrown by ShutdownProgram to end the process through main, so that every destructor runs.
// Nothing may swallow it.
struct ProgramExit {
    int status;
};

// Order in which the registered closing steps run.
enum ClosingOrder : int {
    kCloseWriteUnit = 5,  // the unit of work in progress is rolled back
    kCloseUserAccess = 10,
    kCloseRecordSets = 20,
    kCloseRecordManager = 30,  // completed units committed, files closed
    kCloseLockFiles = 35,      // after the commit of what was written under them
    kCloseReport = 40,
};

// The subsystem that owns a resource registers the step that closes it. A step registered
// again under the same name replaces the earlier one.
void RegisterClosingStep(int order, std::string name, std::function<void()> step);

// The single orderly end: runs every closing step (errors ignored) and throws ProgramExit{2}.
// Does nothing and returns when a shutdown is already under way.
void ShutdownProgram();
bool ShutdownUnderWay();

// The orderly exit for an interruption (a stop signal, an unexpected error): the closing
// steps run, then the line "[-] critical Elaborazione interrotta: <why>" goes to standard
// error (and the technician's log of unattended runs) without waiting for an answer, and
// ProgramExit{2} is thrown.
void InterruptProgram(std::string_view why);
// At a safe point: when a stop signal has arrived (platform/signals.h), InterruptProgram.
// Nothing while a shutdown is under way.
void CheckStopRequest();
// Runs the program's body with the stop signals caught and every escaping exception turned
// into the orderly exit; the body's status, or ProgramExit's.
int RunWithOrderlyExit(const std::function<int()>& body);

// Splits `text` into at most `max_fields` fields: every non-blank character is appended to
// the current field, every blank closes it (two blanks give an empty field), and once the last
// field is closed the rest is dropped. `fields` gets max_fields entries (index 0 = field 1).
// Returns the number of fields seen; 0, with nothing filled, for "-EMBEDDING" in any case.
int SplitCommandLine(std::vector<std::string>& fields, int max_fields, std::string_view text);

template <typename Map, typename Key>
bool CollectionHasKey(const Map& collection, const Key& key) {
    return collection.find(key) != collection.end();
}

// ---- INI files and registry --------------------------------------------------------------

// The value, cut to max_length; empty when the file or key is missing.
std::string ReadIniValue(std::string_view section, std::string_view key, std::string_view file,
                         size_t max_length = 255);
// Writes the value; on failure shows 90045 (%1 file, %2 key, %3 value) and returns false.
bool WriteIniValue(std::string_view section, std::string_view key, std::string_view file,
                   std::string_view value);
// Finds the key in the section of an INI text held in memory (lines end with CR LF).
bool ReadIniValueFromText(std::string_view text, std::string_view section, std::string_view key,
                          std::string* value);

// A string value as its text, a 32-bit value as its decimal text; `default_value` when the
// key or value is missing.
std::string ReadRegistryValue(platform::RegRoot root, std::string_view key_path,
                              std::string_view name, std::string_view default_value = "");
bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        std::string_view text);
bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        int32_t number);  // 16- and 32-bit integers and flags: a 32-bit value
bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        double number);  // other numbers: their trimmed decimal text

// ---- Files and drives --------------------------------------------------------------------

// Length of the first file matching the path (wildcards allowed), -1 when none.
int64_t FileLength(std::string_view path);
// True for an existing folder; a trailing "\" is ignored; an empty path is false.
bool FolderExists(std::string_view path);
// "C:" is a mapped drive whose folder exists.
bool DriveAvailable(std::string_view drive);
// Character code of the current directory's drive letter.
int CurrentDriveCode();

enum WorkFolder { kWorkLog = 0, kWorkElab = 1, kWorkTmp = 2, kWorkCfg = 3 };
// ProgramDrive + the archives' LOG/ELAB/TMP/CFG folder + "\" + base (+ user number in three
// digits unless `plain_name`) + extension (given a leading "." when it has none).
std::string WorkFilePath(int folder_kind, std::string_view base, std::string_view extension,
                         bool plain_name);

// Copies and returns 0 or the error number, also kept as the last file error.
int CopyFileReporting(std::string_view source, std::string_view target);
// The last file error of CopyFileReporting and the binary-read helpers.
int LastFileError();

// Opens a file for positioned reads; returns its file number (above 0), or 0 after showing
// 90019 (%1 path, %2 error number).
int OpenForBinaryRead(std::string_view path);
// Reads up to n bytes at a 0-based offset; false on error (kept as the last file error).
bool ReadBinary(int file_number, int64_t offset, size_t n, std::string* out);
void CloseBinary(int file_number);

// Entry 0 is the folder itself, then the names of its subfolders.
std::vector<std::string> ListSubfolders(std::string_view folder);

std::string RemoveSpaces(std::string_view text);
bool IsNullText(std::string_view text);

// False for a real date (1800-9999, Gregorian leap years).
bool DateIsInvalid(int16_t day, int16_t month, int16_t year);

// The record manager's "Extended Buffer Size" setting, 16384 when missing or not positive.
int32_t ExtendedBufferSize();

// ---- Components --------------------------------------------------------------------------

// The firm's components are objects of this program: "creating" one runs its factory. A
// factory that throws is reported as the box "Errore in creazione " + prog_id, a line break,
// the error number and description (critical icon), and nothing is returned.
template <typename T>
std::unique_ptr<T> CreateNetComponent(std::string_view prog_id,
                                      const std::function<std::unique_ptr<T>()>& factory);
void ReportComponentFailure(std::string_view prog_id, int error_number,
                            std::string_view description);

// Decodes standard Base64 ("+", "/", "=" fill); nullopt on a malformed text.
std::optional<std::string> PictureFromBase64(std::string_view text);

template <typename T>
std::unique_ptr<T> CreateNetComponent(std::string_view prog_id,
                                      const std::function<std::unique_ptr<T>()>& factory) {
    try {
        if (auto object = factory()) return object;
        ReportComponentFailure(prog_id, 429, "Impossibile creare il componente");
    } catch (const ProgramExit&) {
        throw;
    } catch (const std::exception& e) {
        ReportComponentFailure(prog_id, 429, e.what());
    }
    return nullptr;
}

}  // namespace ctb
