#pragma once
// Choosing the text files the program reads and writes (exchange file, disk
// log) in the desktop's open and save dialogs.
#include <QString>

namespace tarvex {

class App;

// Modes: 0 save, 1 save and replace an existing file (it is deleted once the
// user has confirmed), 2 open an existing file. On success fileName holds the
// chosen full path and ErrorFlag is clear; on cancel or refusal ErrorFlag is set.
void IOGetFileName(App& app, int mode, const QString& fileType, QString& fileName);

// The name up to its first dot, unless the dot begins the name.
QString MiscGetFileNameNoExtension(App& app, const QString& fileName);

}  // namespace tarvex
