#pragma once
// Shared test scaffolding: a fresh App on a scripted port, and a temporary
// program directory built from small files.
#include "app/GuiWindows.h"
#include "common/App.h"
#include "support/ScriptedUiPort.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace tarvex::test {

class ProgramDir {
public:
    ProgramDir();
    // The directory without a trailing separator, as the platform reports it.
    QString path() const { return dir_.path(); }
    // The directory with a trailing separator, as ProgramPath holds it.
    QString programPath() const { return dir_.path() + u'/'; }
    QString file(const QString& name) const { return dir_.path() + u'/' + name; }
    void write(const QString& name, const QByteArray& content) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// The desktop program's application object, with its windows' side made.
struct TestApp {
    TestApp() { gui(app); }
    ScriptedUiPort ui;
    App app{ui};
};

// The repository's sample program directory.
QString sampleDir();

// Runs the event loop until the condition holds or the time is up: the
// window's reactions are waited for with a deadline, never a fixed sleep.
bool within(int ms, const std::function<bool()>& condition);

}  // namespace tarvex::test
