#pragma once
// Standard error of this process, as written by the code run between construction and Text():
// kept in an unnamed file, so that any amount fits and nothing waits on a reader.

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <unistd.h>

class TStderrCapture {
public:
    TStderrCapture() : FFile(std::tmpfile())
    {
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        dup2(fileno(FFile), STDERR_FILENO);
    }
    ~TStderrCapture()
    {
        Restore();
        std::fclose(FFile);
    }
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;

    QByteArray Text()
    {
        Restore();
        QFile file;
        file.open(FFile, QIODevice::ReadOnly);
        file.seek(0);
        return file.readAll();
    }

private:
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
        FSaved = -1;
    }

    std::FILE* FFile;
    int FSaved = -1;
};
