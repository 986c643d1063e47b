#pragma once
// Where a command's result goes: standard output, or a file that is
// replaced only when the result is whole.
#include "cli/Command.h"
#include "util/AtomicFile.h"

#include <memory>

namespace tarvex::cli {

class Destination {
public:
    // fileName as typed: relative to the current folder; "-" or nothing is
    // standard output.
    explicit Destination(const QString& fileName)
    {
        if (!fileName.isEmpty() && fileName != QLatin1String("-"))
            file_ = std::make_unique<AtomicFileDevice>(Session::typedPath(fileName));
    }
    QIODevice& device(Streams& io) { return file_ ? static_cast<QIODevice&>(*file_) : io.outDevice; }
    bool opened() const { return !file_ || file_->isOpen(); }
    // Whether the result can be written; says why not on err.
    bool ready(QTextStream& err) const
    {
        if (!opened())
            err << "tarvex-cli: cannot write " << name() << ": " << errorString() << Qt::endl;
        return opened();
    }
    QString errorString() const { return file_ ? file_->errorString() : QString(); }
    QString name() const { return file_ ? file_->fileName() : QStringLiteral("standard output"); }
    // Puts the file in place; throws OutputError.
    void commit()
    {
        if (file_)
            file_->commit();
    }

private:
    std::unique_ptr<AtomicFileDevice> file_;
};

}  // namespace tarvex::cli
