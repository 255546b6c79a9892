// One DNC run seen from the main window: the routine it runs on the request
// worker, and what its reports do to the window (app/run_reports.h carries
// them, as it does a transfer's).
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "app/dnc_worker.h"
#include "app/gbk_text.h"
#include "app/request_worker.h"
#include "app/run_reports.h"

class TForm1;

class DncRun final : public DncWindow, public RunReports {
public:
    explicit DncRun(TForm1 &form);

    // Runs the run on the request worker; false when a request runs. With
    // `restart`, the run sends its stream in place of asking for a file.
    bool Start(RequestWorker &worker, uint8_t address, std::shared_ptr<const DncRestartJob> restart = {});

    // Called on the worker thread; each posts its effect to the window.
    QString ChooseProgram() override;
    void SetStatus(const QString &text) override;
    void ShowResultCode(uint8_t code) override;
    void ShowFileError() override;
    void SetProgress(uint64_t done, uint64_t total) override;
    void SetProgressFull() override;
    void ShowBlock(const uint8_t *data, size_t length) override;
    void ProgramStreamed(const QString &path, uint64_t bytes, const std::string &sha256) override;
    void RunStopped(const QString &note, uint64_t programByte) override;
    void RunEnded() override;

    // Window thread, at the run's end: the last progress, drawn now.
    void DrawLast();

    bool memoWasReadOnly = false;
    // Window thread: a program file was chosen, so the run streams (or is
    // about to); its path.
    bool programChosen = false;
    QString chosenProgram;
    // The window is closing before a program was chosen: the file question
    // the worker may already have posted is not asked any more.
    bool closingBeforeChoice = false;
    // Window thread: where a run that ended early stopped; empty otherwise.
    QString stopNote;
    uint64_t stoppedAt = 0;  // the program file's first byte not taken
    // The restart this run sends, or null for a whole program.
    std::shared_ptr<const DncRestartJob> restart;
    // Window thread: what ProgramStreamed reported, for the journal line at
    // the run's end.
    bool streamed = false;
    QString programPath;
    uint64_t programBytes = 0;
    std::string programSha256;

private:
    // Window thread.
    void TakeBlocks();
    void ClearMemo();
    void ProgressDrawn() override;

    // Blocks the worker sent and the window has not taken: their bytes, up
    // to a NUL, one after the other, and where each ends.
    std::mutex blocksMutex_;
    QByteArray blocks_;
    std::vector<qsizetype> blockEnds_;
    bool blocksPosted_ = false;
    // Window thread.
    QByteArray takenBlocks_;
    std::vector<qsizetype> takenEnds_;
    GbkBlockDecoder decoder_;
    // Characters given to the memo since it was last cleared, in its feed
    // or in it.
    qsizetype memoChars_ = 0;
};
