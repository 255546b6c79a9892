// A local program file read through nccmd::ProgramSource: the restart
// dialog plans from it and the DNC worker streams from it, without either
// holding the file in memory.
#pragma once

#include <QFile>
#include <QString>

#include "nccmd/program_source.h"

class FileProgram final : public nccmd::ProgramSource {
public:
    explicit FileProgram(const QString &path) : file_(path) {}
    bool Open() { return file_.open(QIODevice::ReadOnly); }
    qint64 Size() const { return file_.size(); }
    bool Rewind() override { return file_.isOpen() && file_.seek(0); }
    int64_t Read(char *buffer, size_t n) override {
        return file_.read(buffer, static_cast<qint64>(n));
    }

private:
    QFile file_;
};
