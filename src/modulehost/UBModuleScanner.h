#pragma once
// Finding the installed map modules, and the start-up call of the processing
// module's information entry.
#include <QString>
#include <QStringList>

namespace kx {

// Module files carry the platform suffix: the modules' folder is scanned for
// this pattern (matched without regard to case).
inline constexpr char kModuleFilePattern[] = "*.so";

// The module list for folder: four lines per module whose "InfoMapa" text has
// at least three lines: its line 1; "Simples" when line 2 is "1", "Wizard"
// when it is "2", else an empty line; its line 3; its version as
// "%d.%d.%d.%d", or an empty line when it has none. Regular files matching
// kModuleFilePattern are visited in descending name order (compared without
// regard to case); a file that does not load or lacks "InfoMapa" is skipped,
// each module is released before the next. Loading follows TBInfoDLL kind 1,
// so a module refused by the ABI check shows that binding's alert.
QStringList ScanModules(const QString& folder);

// Loads the processing module at path through its "Info" entry (TBInfoDLL
// kind 2), reads its information text and releases the module. Empty when the
// module does not load.
QStringList ReadProcessingModuleInfo(const QString& path);

} // namespace kx
