#pragma once
// Program-wide run-time values, named as the rest of the suite names them.
#include "common/FileInfo.h"

#include <QString>
#include <array>

namespace tarvex {

inline constexpr float ProgramVersionNumberDefault = 6.09f;

struct RunState {
    bool ErrorFlag = false;
    bool DebugMode = false;
    bool ExtendedFormat = false;

    // Program files and paths
    QString ProgramName;
    QString ProgramPath;  // ends with the separator
    QString HelpFileName;
    QString DoubleQuoteChar;
    QString CommaChar;
    QString TabChar;
    QString IniFileName;
    QString XLineFileName, XEdgeFileName, XFlurFileName, AbsorbFileName;
    QString EmpMacFileName, EmpApfFileName, EmpFacFileName, EmpPhaFileName;
    QString ElementsFileName, CrystalsFileName, MotorsFileName, ScalersFileName;
    QString ChargesFileName, DetectorsFileName;
    std::array<QString, 6> CalibrationFileNames;

    QString UserDatabaseName;
    float ProgramVersionNumber = ProgramVersionNumberDefault;
    std::array<bool, 6> DatabaseOpenExclusive{true, true, true, true, true, true};

    FileInfo CurrentFileInfo;
    // The database type given last to a file-information routine; its
    // exclusive-open flag serves the routine that is given none.
    int FileInfoLastType = USER;
    QString CurrentFileName;
    bool SumElapsedHoursUsingCustomFields = false;

    // Log
    QString PendingLogText;
    bool DiskLogOpen = false;
    QString DiskLogFileName;
};

}  // namespace tarvex
