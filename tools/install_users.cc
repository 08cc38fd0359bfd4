// The user-management store of a new installation: the access code, the programs the system
// names and user number 1 (without a password until `ctb2bil-admin user passwd` gives one).
#include <cerrno>

#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/install_steps.h"
#include "usermgmt/admin.h"

namespace ctb::tools {
namespace {

struct ProgramRow {
    int key;
    int year;
    const char* name;
};

// The programs of an installation; each one's folder is the installation root + "\" + code.
const ProgramRow kPrograms[] = {
    {14, 0, "Imposte"},           {14, 1, "Imposte 2024"}, {14, 2, "Imposte 2023"},
    {16, 0, "Tabelle condivise"}, {26, 0, "Anagrafica"},   {37, 0, "Tabelle generali"},
    {45, 0, "Contabilità"},       {50, 0, "Bilancio"},     {52, 0, "Centrale dei rischi"},
};

// The code shown by `program list` and kept by the store: key part and year part.
usermgmt::Program MakeProgram(const InstallContext& ctx, const ProgramRow& row) {
    usermgmt::Program p;
    const std::string code = ProgramCodeFromKey(row.key, row.year);
    const std::string base = ProgramCodeFromKey(row.key, 0);
    p.Id = row.key * 10 + row.year;
    p.Key = base;
    p.Year = code.substr(base.size());
    p.name = platform::Utf8ToCp1252(row.name);
    p.Drive = p.ArchiveDrive = p.DatiDrive = ctx.drive;
    // This program's folder is the installation's BIL folder, which holds its archives.
    p.CompletePath = "\\" + ctx.options.root + "\\" + code;
    return p;
}

}  // namespace

bool InstallUserStore(const InstallContext& ctx, std::vector<std::string>* created,
                      std::string* error) {
    // An installation made again keeps its access code, so its store stays usable; the code
    // lives beside the store, where every workstation's profile finds it.
    const std::string data_folder = UserManagementDataFolder();
    std::string code;
    const int err = UserManagementAccessCode(data_folder, &code, error);
    if (err == ENOENT)
        code = usermgmt::NewAccessCode();
    else if (err != 0)
        return false;
    if (!usermgmt::CreateStore(data_folder, code, error) ||
        !usermgmt::WriteAccessCode(data_folder, code, error))
        return false;
    for (const ProgramRow& row : kPrograms)
        if (!usermgmt::PutProgram(data_folder, code, MakeProgram(ctx, row), error)) return false;
    auto users = usermgmt::ListUsers(data_folder, code, error);
    if (!users) return false;
    bool has_first = false;
    for (const auto& u : *users) has_first = has_first || u.user.Number == 1;
    if (!has_first) {
        usermgmt::NewUser first;
        first.number = 1;
        first.name = "UTENTE1";
        if (!usermgmt::AddUser(data_folder, code, first, error)) return false;
    }
    created->push_back(data_folder + "DB\\UTENTI.sqlite");
    return true;
}

}  // namespace ctb::tools
