/*
 * Runs downloads, uploads and Save As against a controller session, and turns each result into a
 * status, view updates and one journal line. Download reads a remote file with an exact read that
 * can start over, and decodes its GBK text block by block into the view. Upload and SaveAs write
 * with WriteRemoteFile, then give Finish a rewind and a source of the expected bytes. Finish
 * decides the status from the write, a read-back verify and the listing refresh. An early end adds
 * a note that names the block and the byte count to the status, the log and the journal.
 */
#include "app/transfer_flow.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/gbk_text.h"
#include "journal/data_tally.h"
#include "journal/journal.h"
#include "nccmd/remote_lookup.h"
#include "nccmd/result_texts.h"

namespace {

QString ResultText(uint8_t code) { return QString::fromStdString(nccmd::ResultCodeText(code)); }

// The box and the status of a local file that cannot be used.
const QString kMissingFileText = QStringLiteral("此文件不存在!!!!");

}  // namespace

QString TransferStatusText() { return QStringLiteral("数据传输中...... ==>按Esc键终止传输"); }

QString TransferAbortedText() { return QStringLiteral("数据传输已终止 Transfer aborted (Esc)"); }

QString VerifyFailedText(const QString &remotePath, uint64_t at) {
    return QStringLiteral("Verify failed: %1 on the controller differs from the data sent, from byte %2 on")
        .arg(remotePath)
        .arg(at);
}

QString ReadsDisagreeText(const QString &remotePath) {
    return QStringLiteral("Verify failed: three reads of %1 all differ (line noise?)").arg(remotePath);
}

QString TransferEndNote(const QString &what, const nccmd::TransferResult &result, uint64_t total,
                        const QString &moved) {
    // Blocks round up: with blocks of, say, 1024 bytes, a 2500-byte file has 3 blocks.
    const uint64_t blocks = (total + nccmd::kBlockSize - 1) / nccmd::kBlockSize;
    // The block is the one after the last whole block done, capped at the count: 1024 bytes done
    // of 2500 reads block 2 of 3. An empty file still reads block 1.
    const uint64_t block = std::min<uint64_t>(result.bytesDone / nccmd::kBlockSize + 1, std::max<uint64_t>(blocks, 1));
    return QStringLiteral("%1 %2 at block %3 of %4: %5 of %6 bytes %7")
        .arg(what, result.code != 0 || result.localFailure ? QStringLiteral("failed") : QStringLiteral("stopped"))
        .arg(block)
        .arg(blocks)
        .arg(result.bytesDone)
        .arg(total)
        .arg(moved);
}

TransferOutcome TransferFlow::Download(const QString &remotePath) {
    abortSeen_ = false;
    view_.DownloadStarting(remotePath);
    view_.TransferStarting();
    const QByteArray path = ToGbk(remotePath);
    // Carries undecoded bytes from one block to the next; Finish below flushes what is left.
    GbkBlockDecoder decoder;
    auto restart = [&] {
        // The pane shows the read that is kept: a third read replaces it.
        decoder = GbkBlockDecoder();
        view_.DownloadStarting(remotePath);
        return true;
    };
    auto keep = [&](const uint8_t *data, size_t length) {
        // A block's text ends at its first NUL byte.
        const size_t textLength = strnlen(reinterpret_cast<const char *>(data), length);
        view_.DownloadText(decoder.Decode(reinterpret_cast<const char *>(data), static_cast<qsizetype>(textLength)));
        return true;
    };
    // Set by the first progress report, which also gives the size for the end note; without it no
    // end note is written.
    bool announced = false;
    uint64_t size = 0;
    auto progress = [&](uint64_t done, uint64_t total) {
        announced = true;
        size = total;
        Progress(done, total);
    };
    auto abort = [this] { return Abort(); };
    auto settle = [this] { view_.SettleLine(); };
    // The steps capture locals by reference, so they are only good during the read below.
    nccmd::ExactReadSteps steps;
    steps.restart = restart;
    steps.keep = keep;
    steps.settle = settle;
    steps.progress = progress;
    steps.abortRequested = abort;
    const nccmd::ExactRead read =
        nccmd::ReadRemoteFileExact(*target_.session, target_.deviceId, path.constData(), nccmd::ProofFor(target_.serialLine), steps);
    TransferOutcome outcome;
    outcome.transfer = read.read;
    const nccmd::TransferResult &result = outcome.transfer;
    // Bytes still held by the decoder are shown before the end is reported.
    if (const QString rest = decoder.Finish(); !rest.isEmpty()) view_.DownloadText(rest);
    view_.ProgressEnded();
    outcome.whole = read.Exact();
    // Whole when the read proved exact; otherwise unproven when the reads disagreed, and cut short
    // in every other case.
    view_.DownloadEnded(remotePath, outcome.whole    ? TransferView::DownloadEnd::kWhole
                                    : read.disagree ? TransferView::DownloadEnd::kUnproven
                                                    : TransferView::DownloadEnd::kCutShort);

    // A download that ended early leaves the bar where it got to.
    if (result.code != 0) {
        // A controller code comes first, then an abort, then reads that disagree; only a read with
        // none of these fills the bar.
        outcome.status = ResultText(result.code);
        view_.ShowResultCode(result.code);
    } else if (result.aborted) {
        outcome.status = TransferAbortedText();
        view_.ShowStatus(outcome.status);
    } else if (read.disagree) {
        outcome.status = ReadsDisagreeText(remotePath);
        view_.ShowStatus(outcome.status);
        view_.AddLogLine(outcome.status);
    } else {
        view_.ProgressFull();
        outcome.status = ResultText(0);
        view_.ShowResultCode(0);
    }
    QString journalled = outcome.status;
    // A download that failed before any progress report has no size, so it journals the bare
    // status.
    if (announced && !result.Succeeded()) {
        const QString note = TransferEndNote(QStringLiteral("Download"), result, size, QStringLiteral("arrived"));
        journalled = WithEndNote(outcome.status, QStringLiteral("%1 from device %2").arg(remotePath).arg(target_.deviceId),
                                 note);
    }
    // The journal line carries the kept read's byte count and SHA-256 along with the status.
    view_.Journal({journal::kGet, remotePath, {}, read.bytes, read.sha256, journalled});
    return outcome;
}

TransferOutcome TransferFlow::Upload(const QString &localFile, const QString &remotePath) {
    abortSeen_ = false;
    view_.TransferStarting();
    QFile file(localFile);
    // Only a regular file has a size to announce; opening a named pipe would
    // wait for a writer for ever.
    if (!QFileInfo(localFile).isFile() || !file.open(QIODevice::ReadOnly) || file.size() > INT32_MAX) {
        view_.ShowStatus({});
        view_.ShowFileError();
        return {};
    }
    // The check above ensures the size fits the write's int32_t.
    const auto size = static_cast<int32_t>(file.size());
    const QByteArray path = ToGbk(remotePath);
    journal::DataTally sent;
    auto source = [&](uint8_t *buffer, size_t length) {
        // A short read, as when the file shrank, fails the source; only bytes actually read go
        // into the tally.
        if (file.read(reinterpret_cast<char *>(buffer), static_cast<qint64>(length)) != static_cast<qint64>(length))
            return false;
        sent.Add(buffer, length);
        return true;
    };
    auto progress = [this](uint64_t done, uint64_t total) { Progress(done, total); };
    auto abort = [this] { return Abort(); };
    const nccmd::TransferResult result =
        nccmd::WriteRemoteFile(*target_.session, target_.deviceId, path.constData(), size, source, progress, abort);
    // The file is read again, as it is now: a file changed since the
    // upload shows up as a difference too. A read error ends the bytes
    // there, which the comparison reports as a difference.
    auto rewind = [&] { return file.seek(0); };
    auto expected = [&](uint8_t *buffer, size_t length) -> int64_t {
        // A read error (-1) counts as 0 bytes, which ends the expected data there.
        return std::max<qint64>(0, file.read(reinterpret_cast<char *>(buffer), static_cast<qint64>(length)));
    };
    const QString absolute = QFileInfo(localFile).absoluteFilePath();
    return Finish({journal::kPut, remotePath, absolute, sent.Bytes(), sent.HexDigest(), {}}, result,
                  static_cast<uint64_t>(size), QStringLiteral("Upload"), rewind, expected);
}

TransferOutcome TransferFlow::SaveAs(const QString &remotePath, const QByteArray &text) {
    abortSeen_ = false;
    view_.TransferStarting();
    const QByteArray path = ToGbk(remotePath);
    qsizetype offset = 0;
    journal::DataTally sent;
    auto source = [&](uint8_t *buffer, size_t length) {
        // The abort block goes out as the loop's zeroed buffer: the text
        // that would have followed is not sent once the user has said stop.
        if (abortSeen_) return true;
        // A request past the text's end fails the source rather than send bytes that are not
        // there.
        if (offset + static_cast<qsizetype>(length) > text.size()) return false;
        std::memcpy(buffer, text.constData() + offset, length);
        sent.Add(buffer, length);
        offset += static_cast<qsizetype>(length);
        return true;
    };
    auto progress = [this](uint64_t done, uint64_t total) { Progress(done, total); };
    auto abort = [this] { return Abort(); };
    const nccmd::TransferResult result = nccmd::WriteRemoteFile(*target_.session, target_.deviceId, path.constData(), static_cast<int32_t>(text.size()), source, progress, abort);
    qsizetype readAt = 0;
    auto rewind = [&] {
        readAt = 0;
        return true;
    };
    // Replays the text from readAt for the read-back: fewer bytes near the end, and 0 once the
    // text is used up.
    auto expected = [&](uint8_t *buffer, size_t length) -> int64_t {
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(length), text.size() - readAt);
        std::memcpy(buffer, text.constData() + readAt, static_cast<size_t>(n));
        readAt += n;
        return n;
    };
    return Finish({journal::kSaveAs, remotePath, {}, sent.Bytes(), sent.HexDigest(), {}}, result,
                  static_cast<uint64_t>(text.size()), QStringLiteral("Save As"), rewind, expected);
}

// The order of checks is fixed. A lost last answer is settled by a read-back first. Then come a
// result code and a local failure. Last come the verify and the listing, for a write that
// completed or was aborted.
TransferOutcome TransferFlow::Finish(TransferJournalLine line, const nccmd::TransferResult &result, uint64_t size,
                                     const QString &what, nccmd::FunctionRef<bool()> rewind,
                                     nccmd::ExpectedSource expected) {
    TransferOutcome outcome;
    outcome.transfer = result;
    const QString logLine = QStringLiteral("%1 to device %2").arg(line.remotePath).arg(target_.deviceId);
    QString endNote;
    // Only an unsuccessful write gets an end note, which WithEndNote then shows and logs.
    if (!result.Succeeded()) endNote = TransferEndNote(what, result, size, QStringLiteral("sent"));
    const bool answerLost = nccmd::LastBlockAnswerLost(result, size);
    if (answerLost) {
        // The controller writes the file when the last block comes, before
        // it answers: a lost answer does not say the write failed. Reading
        // the file back decides, and the status says both.
        view_.ShowResultCode(result.code);
        const QString lost =
            QStringLiteral("No answer to the last block of %1 (%2)").arg(line.remotePath, ResultText(result.code));
        // The read-back runs here even when the target's verify is off, since only it can tell.
        const QString differs = Verify(line.remotePath, size, rewind, expected);
        if (differs.isEmpty()) {
            view_.ProgressFull();
            view_.RefreshListing();
            outcome.status = lost + QStringLiteral("; reading it back shows the whole file, %1 bytes, as sent: done").arg(size);
            view_.ShowStatus(outcome.status);
            view_.AddLogLine(outcome.status);
            outcome.whole = true;
            line.result = QStringLiteral("done: ") + outcome.status;
            view_.Journal(line);
            return outcome;
        }
        // A read-back that differs falls through to the code branch below, which reports the
        // failure.
        view_.AddLogLine(QStringLiteral("%1; %2: not done").arg(lost, differs));
    }
    if (result.code != 0) {
        outcome.status = ResultText(result.code);
        // A lost answer's code and its explanation are on show already.
        if (answerLost) view_.ShowStatus(outcome.status);
        else view_.ShowResultCode(result.code);
        line.result = WithEndNote(outcome.status, logLine, endNote);
        view_.Journal(line);
        return outcome;
    }
    if (result.localFailure) {
        // The file changed or failed under us; the controller was told by
        // the abort block, the user by the same box as a missing file.
        outcome.status = kMissingFileText;
        view_.ShowStatus(outcome.status);
        view_.ShowFileError();
        line.result = WithEndNote(outcome.status, logLine, endNote);
        view_.Journal(line);
        // Cleared once the box has been shown and the journal written.
        view_.ShowStatus({});
        return outcome;
    }
    // An aborted write leaves the bar where it got to; the listing read
    // afterwards does not fill it.
    if (!result.aborted) view_.ProgressFull();
    // Only a completed write is verified, and only when the target asks for it.
    if (target_.verify && !result.aborted) outcome.verifyError = Verify(line.remotePath, size, rewind, expected);
    // Refreshed even after an abort or a failed verify; a code of 0 means the listing succeeded.
    const uint8_t listed = view_.RefreshListing();
    if (!outcome.verifyError.isEmpty()) {
        outcome.status = outcome.verifyError;
        view_.ShowStatus(outcome.status);
    } else if (listed != 0) {
        // The listing's failure is on show already.
        outcome.status = ResultText(listed);
    } else if (result.aborted) {
        // An aborted write reaches here only if the listing succeeded.
        outcome.status = TransferAbortedText();
        view_.ShowStatus(outcome.status);
    } else {
        outcome.status = ResultText(0);
        view_.ShowResultCode(0);
    }
    // Whole only if nothing after the write went wrong either: a failed verify or listing leaves a
    // successful write not whole.
    outcome.whole = outcome.verifyError.isEmpty() && listed == 0 && !result.aborted;
    line.result = WithEndNote(outcome.status, logLine, endNote);
    view_.Journal(line);
    return outcome;
}

QString TransferFlow::Verify(const QString &remotePath, uint64_t size, nccmd::FunctionRef<bool()> rewind,
                            nccmd::ExpectedSource expected) {
    view_.TransferStarting();
    const QByteArray path = ToGbk(remotePath);
    auto progress = [this](uint64_t done, uint64_t total) { Progress(done, total); };
    auto abort = [this] { return Abort(); };
    auto settle = [this] { view_.SettleLine(); };
    // Rewound once here to learn early that the data cannot be replayed; the comparison also gets
    // rewind.
    if (!rewind()) {
        view_.ProgressEnded();
        return QStringLiteral("Verify failed: the data sent cannot be read again");
    }
    const nccmd::Comparison comparison =
        nccmd::CompareRemoteFileExact(*target_.session, target_.deviceId, path.constData(), size, rewind, expected,
                                      nccmd::ProofFor(target_.serialLine), false, settle, progress, abort);
    const nccmd::TransferResult &result = comparison.read;
    view_.ProgressEnded();
    // An empty string means verified; each failure returns its own text, and only disagreeing
    // reads and a first difference are logged here.
    if (result.code != 0) return QStringLiteral("Verify failed: %1").arg(ResultText(result.code));
    if (result.aborted) return QStringLiteral("Verify failed: the read-back was aborted");
    if (comparison.readsDisagree) {
        const QString text = ReadsDisagreeText(remotePath);
        view_.AddLogLine(text);
        return text;
    }
    // kNoDifference marks a match; any other value is the byte from which the data differ.
    if (comparison.firstDifference != nccmd::kNoDifference) {
        const QString text = VerifyFailedText(remotePath, comparison.firstDifference);
        view_.AddLogLine(text);
        return text;
    }
    view_.AddLogLine(QStringLiteral("Verified %1: %2 bytes read back match").arg(remotePath).arg(size));
    return {};
}

// Without an end note the status stands alone. With one, the note is shown as the end note, logged
// under the transfer's line and appended to the status after a semicolon.
QString TransferFlow::WithEndNote(const QString &status, const QString &logLine, const QString &endNote) {
    if (endNote.isEmpty()) return status;
    view_.ShowEndNote(endNote);
    view_.AddLogLine(QStringLiteral("%1: %2").arg(logLine, endNote));
    return status + QStringLiteral("; ") + endNote;
}
