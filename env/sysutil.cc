/*
 * Process-wide helpers working on the EnvGlobals state. Start-up takes the single-instance guard
 * and checks for a default printer. A run ends through ShutdownProgram, which runs the registered
 * closing steps once and throws ProgramExit. RunWithOrderlyExit catches that exit and also turns
 * stop signals and unexpected exceptions into the same orderly interruption. The rest are INI,
 * registry, file and text utilities; the binary-file ones share a file-number table and the last
 * error code kept in that state.
 */
#include "env/sysutil.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>

#include "env/archive_paths.h"
#include "env/globals.h"
#include "env/messages.h"
#include "env/user_access.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/numimage.h"
#include "platform/presenter.h"
#include "platform/printer.h"
#include "platform/profile.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace ctb {

using platform::Trim;

GuardResult StartGuards(bool quiet) {
    EnvState& env = EnvGlobals();
    // The guard stays in the state for the life of the process, so a second call only repeats the
    // printer check. EAGAIN from the guard means another instance holds it.
    if (!env.instance_guard) {
        const int err = platform::AcquireInstanceGuard("ctb2bil.instance", &env.instance_guard);
        if (err == EAGAIN) return GuardResult::kAlreadyRunning;
        if (err != 0) return GuardResult::kGuardFailed;
    }
    if (Trim(platform::DefaultPrinterName()).empty()) {
        if (!quiet)
            ShowFixedText("Non esiste nessuna Stampante Predefinita nel Sistema",
                          platform::kMbOk | platform::kMbCritical);
        return GuardResult::kNoPrinter;
    }
    return GuardResult::kOk;
}

void RegisterClosingStep(int order, std::string name, std::function<void()> step) {
    auto& steps = EnvGlobals().closing_steps;
    // A name already registered is removed first, so registering it again replaces the step and
    // its order instead of running it twice.
    for (auto it = steps.begin(); it != steps.end(); ++it) {
        if (it->second.name == name) {
            steps.erase(it);
            break;
        }
    }
    steps.emplace(order, ClosingStep{std::move(name), std::move(step)});
}

bool ShutdownUnderWay() {
    return EnvGlobals().shutdown_under_way;
}

void ShutdownProgram() {
    EnvState& env = EnvGlobals();
    if (env.shutdown_under_way) return;
    // Set before the steps run, so a fatal box or an interruption inside a step returns at once
    // instead of starting a second shutdown.
    env.shutdown_under_way = true;
    for (auto& [order, step] : env.closing_steps) {
        try {
            step.run();
        } catch (const ProgramExit&) {
            // a closing step's own fatal message cannot end the shutdown twice
        } catch (...) {
            // from here on every error is ignored
        }
    }
    if (!env.interruption.empty()) {
        // Nobody is asked anything any more: the line is written, never waited on.
        const std::unique_ptr<platform::Presenter> plain = platform::MakeUnattendedPresenter();
        plain->Show(platform::Box{std::nullopt, "Elaborazione interrotta: " + env.interruption,
                                  platform::kMbOk | platform::kMbCritical});
    }
    // Status 2 is what RunWithOrderlyExit returns for an interrupted run; a first shutdown never
    // returns to its caller.
    throw ProgramExit{2};
}

void InterruptProgram(std::string_view why) {
    EnvState& env = EnvGlobals();
    if (env.shutdown_under_way) return;
    // Only the first reason is kept: once shutdown is under way, later calls return without
    // touching it.
    env.interruption = std::string(why);
    ShutdownProgram();
}

void CheckStopRequest() {
    const int signal_number = platform::StopSignal();
    if (signal_number == 0 || ShutdownUnderWay()) return;
    // Converted because the text contains an accented letter and the boxes take Windows-1252.
    InterruptProgram(platform::Utf8ToCp1252("ricevuto il segnale " +
                                            platform::SignalName(signal_number) +
                                            "; le ditte completate sono state salvate, "
                                            "quella in corso è stata annullata"));
}

int RunWithOrderlyExit(const std::function<int()>& body) {
    platform::InstallStopSignals();
    // InterruptProgram normally ends by throwing ProgramExit; when a shutdown was already under
    // way it returns instead, and 2 is given.
    const auto interrupt = [](const std::string& why) {
        try {
            InterruptProgram(why);
        } catch (const ProgramExit& e) {
            return e.status;
        }
        return 2;
    };
    try {
        const int status = body();
        CheckStopRequest();  // a signal that came after the last safe point
        return status;
    } catch (const ProgramExit& e) {
        return e.status;
    } catch (const std::exception& e) {
        return interrupt(platform::Utf8ToCp1252("errore imprevisto: ") + e.what());
    } catch (...) {
        return interrupt(platform::Utf8ToCp1252("errore imprevisto"));
    }
}

int SplitCommandLine(std::vector<std::string>& fields, int max_fields, std::string_view text) {
    fields.assign(static_cast<size_t>(std::max(max_fields, 0)), std::string());
    // "-EMBEDDING" in any letter case yields no fields, as does a max_fields that is not positive.
    if (max_fields <= 0 || platform::Upper(text) == "-EMBEDDING") return 0;
    int count = 1;
    // Each space starts a new field, so runs of spaces give empty fields, and once max_fields
    // fields are open the rest is dropped: "A  B C" with 3 gives "A", "", "B" and returns 3, while
    // an empty text returns 1.
    for (char c : text) {
        if (c != ' ') {
            fields[count - 1] += c;
        } else {
            if (count == max_fields) break;
            ++count;
        }
    }
    return count;
}

std::string ReadIniValue(std::string_view section, std::string_view key, std::string_view file,
                         size_t max_length) {
    std::string text;
    if (platform::ReadWholeFile(file, &text) != 0) return "";
    std::string value = platform::IniText::Parse(text).Get(section, key).value_or("");
    // A longer value is cut to max_length bytes; an unreadable file or a missing key gives an
    // empty value.
    if (value.size() > max_length) value.resize(max_length);
    return value;
}

bool WriteIniValue(std::string_view section, std::string_view key, std::string_view file,
                   std::string_view value) {
    std::string text;
    int err = platform::ReadWholeFile(file, &text);
    // A missing file counts as empty, and the write below creates it, when the path has a native
    // form.
    if (err == ENOENT && platform::ToNative(file)) err = 0;  // a new file
    if (err == 0) {
        platform::IniText ini = platform::IniText::Parse(text);
        ini.Set(section, key, value);
        err = platform::WriteWholeFile(file, ini.Serialize());
    }
    // Any read or write failure shows 90045 with the file, key and value.
    if (err != 0) ShowMessage(90045, file, key, value);
    return err == 0;
}

bool ReadIniValueFromText(std::string_view text, std::string_view section, std::string_view key,
                          std::string* value) {
    bool in_section = false;
    const std::string want_header = "[" + std::string(section) + "]";
    const std::string want_key = RemoveSpaces(key);
    size_t pos = 0;
    // Lines end only at CRLF; after the last line pos passes the end and the loop stops, and an
    // empty text is read as one empty line.
    while (pos <= text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 2;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // The section header and the key both match ignoring case, and the key also ignores
            // spaces; the first match in the section wins.
            in_section = platform::IEquals(line, want_header);
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        if (platform::IEquals(RemoveSpaces(line.substr(0, eq)), want_key)) {
            *value = Trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

std::string ReadRegistryValue(platform::RegRoot root, std::string_view key_path,
                              std::string_view name, std::string_view default_value) {
    const auto v = platform::RegistryGet(root, key_path, name);
    if (!v) return std::string(default_value);
    // A DWORD comes back as its decimal text, so callers read both kinds of value as text.
    return v->is_dword ? std::to_string(v->dword) : v->text;
}

bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        std::string_view text) {
    platform::RegValue v;
    v.text = std::string(text);
    return platform::RegistrySet(root, key_path, name, v) == 0;
}

bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        int32_t number) {
    platform::RegValue v;
    v.is_dword = true;
    v.dword = static_cast<uint32_t>(number);
    return platform::RegistrySet(root, key_path, name, v) == 0;
}

bool WriteRegistryValue(platform::RegRoot root, std::string_view key_path, std::string_view name,
                        double number) {
    char buf[64];
    // %.15g keeps 15 significant digits and drops trailing zeros: 0.5 is stored as "0.5" and 1e20
    // as "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", number);
    return WriteRegistryValue(root, key_path, name, std::string_view(Trim(buf)));
}

int64_t FileLength(std::string_view path) {
    // A name containing * or ? measures the first match that FindFiles gives. Its names are bare,
    // so the folder part of the pattern is put back; -1 is returned when nothing matches.
    if (path.find_first_of("*?") == std::string_view::npos) return platform::FileSize(path);
    const auto names = platform::FindFiles(path);
    if (names.empty()) return -1;
    const size_t cut = path.find_last_of('\\');
    const std::string folder(cut == std::string_view::npos ? "" : path.substr(0, cut));
    return platform::FileSize(folder.empty() ? names.front() : folder + "\\" + names.front());
}

bool FolderExists(std::string_view path) {
    std::string p(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    if (p.empty()) return false;
    // Trailing backslashes are dropped, but a bare drive such as "C:" is tested as its root "C:\".
    if (p.size() == 2 && p[1] == ':') p += '\\';
    return platform::IsFolder(p);
}

bool DriveAvailable(std::string_view drive) {
    return drive.size() >= 2 && drive[1] == ':' && platform::DriveMapped(drive);
}

int CurrentDriveCode() {
    const std::string& cwd = platform::Profile().current_directory;
    // Returns the code of the upper-cased first character, for example 67 for a current directory
    // on "c:", and 0 when the current directory is unknown.
    return cwd.empty() ? 0 : static_cast<unsigned char>(platform::UpperChar(cwd[0]));
}

std::string WorkFilePath(int folder_kind, std::string_view base, std::string_view extension,
                         bool plain_name) {
    const ArchivePaths& paths = CurrentArchivePaths();
    std::string folder;
    // Any kind other than log, elab and tmp falls to the configuration folder.
    switch (folder_kind) {
        case kWorkLog:
            folder = paths.LogFolder;
            break;
        case kWorkElab:
            folder = paths.ElabFolder;
            break;
        case kWorkTmp:
            folder = paths.TmpFolder;
            break;
        default:
            folder = paths.CfgFolder;
            break;
    }
    std::string ext(extension);
    if (!ext.empty() && ext.front() != '.') ext = "." + ext;
    char user[16];
    // Example: for kWorkTmp, user 7, base "ELAB" and extension "txt" give ProgramDrive + TmpFolder
    // + "\ELAB007.txt"; plain_name drops the "007".
    std::snprintf(user, sizeof user, "%03d", CurrentUserInfo().Number);
    return CurrentUserInfo().ProgramDrive + folder + "\\" + std::string(base) +
           (plain_name ? "" : user) + ext;
}

int CopyFileReporting(std::string_view source, std::string_view target) {
    const int err = platform::CopyFileTo(source, target);
    // Kept so that LastFileError can report it after the call, with success (0) included.
    EnvGlobals().last_file_error = err;
    return err;
}

int LastFileError() {
    return EnvGlobals().last_file_error;
}

int OpenForBinaryRead(std::string_view path) {
    EnvState& env = EnvGlobals();
    std::unique_ptr<platform::ReadableFile> file;
    env.last_file_error = platform::OpenFileForRead(path, &file);
    if (env.last_file_error != 0) {
        ShowMessage(90019, path, std::to_string(env.last_file_error));
        return 0;
    }
    // File numbers only grow and are never reused within the process; a failure instead returns 0,
    // after 90019 shows the path and error number.
    const int number = env.next_file_number++;
    env.binary_files[number] = std::move(file);
    return number;
}

bool ReadBinary(int file_number, int64_t offset, size_t n, std::string* out) {
    EnvState& env = EnvGlobals();
    const auto it = env.binary_files.find(file_number);
    // An unknown number sets EBADF as the last error.
    env.last_file_error = it == env.binary_files.end() ? EBADF : it->second->Read(offset, n, out);
    return env.last_file_error == 0;
}

void CloseBinary(int file_number) {
    // Dropping the entry lets the file go; an unknown number is ignored.
    EnvGlobals().binary_files.erase(file_number);
}

std::vector<std::string> ListSubfolders(std::string_view folder) {
    // The folder itself comes first, followed by the bare names of its subfolders; if the listing
    // fails, only the folder is returned.
    std::vector<std::string> out{std::string(folder)};
    std::vector<platform::DirEntry> entries;
    if (platform::ListFolder(folder, &entries) != 0) return out;
    for (const auto& e : entries)
        if (e.is_dir) out.push_back(e.name);
    return out;
}

std::string RemoveSpaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

bool IsNullText(std::string_view text) {
    return platform::CSNull(text);
}

bool DateIsInvalid(int16_t day, int16_t month, int16_t year) {
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1800 || year > 9999) return true;
    if (month == 4 || month == 6 || month == 9 || month == 11) return day > 30;
    if (month == 2) {
        // Gregorian rule: day 29 of month 2 passes in year 2000 and fails in 1900.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return day > (leap ? 29 : 28);
    }
    return false;
}

int32_t ExtendedBufferSize() {
    const std::string v = ReadRegistryValue(
        platform::RegRoot::LocalMachine,
        "SOFTWARE\\Btrieve Technologies\\Microkernel Workstation Engine\\Version  6.15\\Settings",
        "Extended Buffer Size");
    const long long n = platform::LeadingNumber(v);
    // A missing, non-numeric, zero, negative or too large value falls back to 16384.
    return n > 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : 16384;
}

void ReportComponentFailure(std::string_view prog_id, int error_number,
                            std::string_view description) {
    // Shown with the critical icon but without `fatal`, so the program goes on afterwards.
    ShowFixedText("Errore in creazione " + std::string(prog_id) + "\r\n" +
                      std::to_string(error_number) + " " + std::string(description),
                  platform::kMbOk | platform::kMbCritical);
}

std::optional<std::string> PictureFromBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ') clean += c;
    while (!clean.empty() && clean.back() == '=') clean.pop_back();
    // Four characters carry three bytes. A remainder of one character holds only 6 bits, less than
    // a byte, so such text is refused.
    if (clean.size() % 4 == 1) return std::nullopt;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : clean) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // Each time 8 bits have gathered, the top 8 of the pending bits become a byte. Fewer than
        // 8 bits left at the end are padding and are dropped: 3 characters give 18 bits, which
        // make 2 bytes.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace ctb
