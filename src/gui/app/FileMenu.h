#pragma once

namespace tarvex {

class App;

// The File menu's flows; each stops at the first failing step and ends the
// program only where a failure leaves it in no usable state.
void fileNew(App& app);
void fileOpen(App& app);
// A database on a server, named by a typed (or recent) connection string.
void fileOpenServer(App& app);
// New, Save As and Import with a database on a server as the target.
void fileNewServer(App& app);
void fileSaveAsServer(App& app);
void fileImportServer(App& app);
void fileClose(App& app);
void fileInformation(App& app);
void fileSaveAs(App& app);
void fileImport(App& app);
void fileExport(App& app);

// What closing the search window does: the database is closed for the whole program.
void closeUserDatabase(App& app);

}  // namespace tarvex
