// The platform layer: the only code that talks to the operating system. Its modules:
//   env.h       file-system seam (native paths), injectable for tests
//   files.h     Windows-form paths mapped through the machine profile
//   profile.h   machine profile (drives, shares, current directory, printer)
//   ini.h       INI text with the profile functions' rules
//   registry.h  the registry store
//   presenter.h message boxes
//   filelock.h  fcntl locks and the single-instance guard
//   sharing.h   the firm's group, shared folders, the user's runtime folder
//   process.h   process, clock, environment, workstation name
//   printer.h   default printer
//   terminal.h  secrets read from the terminal
//   text.h      Windows-1252 text
//   numimage.h  number images of the record format
//   odbc_env.h  where the ODBC driver manager finds its drivers
#pragma once

namespace ctb::platform {

// Forgets every process-wide setting of the layer (profile cache, presenter, Env override,
// unattended log). For tests.
void ResetPlatformState();

}  // namespace ctb::platform
