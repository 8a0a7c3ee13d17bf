#pragma once
// Sub-commands of kxtool. Each takes its own arguments (after the sub-command
// name, with the common options removed) and returns the exit status.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kxtool {

struct Options {
    QString dataFolder; // --data DIR, else the usual data folder
    QStringList arguments;
};

struct Command {
    QString name;
    QString usage;
    std::function<int(const Options&)> run;
};

// Sub-commands that live in their own files (Cmd*.cpp).
int RunExportCsv(const Options& options);
int RunRender(const Options& options);
int RunKeratometry(const Options& options);
int RunProcess(const Options& options);
int RunCalibrate(const Options& options);
int RunMap(const Options& options);
int RunPositioner(const Options& options);
int RunExam(const Options& options);

// Every sub-command, in the order help lists them.
const std::vector<Command>& Commands();

// Writes text (UTF-8) and a line end to standard output / error.
void Out(const QString& text);
void Err(const QString& text);

} // namespace kxtool
