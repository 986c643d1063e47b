#pragma once
#include <QLockFile>
#include <QString>
#include <memory>

namespace tarvex {

// Held for the life of the process; a second process of the same executable
// cannot take it. A lock left by a crashed process is taken over.
class SingleInstance {
public:
    // lockDir defaults to the user's runtime directory.
    explicit SingleInstance(const QString& executablePath, const QString& lockDir = {});
    bool acquire();
    void release();
    QString lockFileName() const { return fileName_; }

private:
    QString fileName_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace tarvex
