// Deleting files and directories and creating directories from the popup
// menu: what is asked, what is refused, the command texts the controller
// gets, and the listing afterwards.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "app/Unit2.h"
#include "app/message_log.h"
#include "tests/app/app_fixture.h"

namespace {

// The text requests sent, in order; the block requests of a listing carry no
// text, and the engine's repeated tries of one request count once.
std::vector<std::string> SentTexts() {
    std::vector<std::string> texts;
    for (const SentFrame &f : SentFrames()) {
        // Reads each frame's text from offset 4 on; a frame with nothing there gives an empty
        // string and is skipped.
        const std::string text = f.TextFrom(4);
        // Only a text equal to the one just kept is dropped: frames A, A, B, A give {A, B, A}, so
        // a command really sent twice apart still shows twice.
        if (!text.empty() && (texts.empty() || texts.back() != text)) texts.push_back(text);
    }
    return texts;
}

// Enters each directory of `path` ("PRG/SUB") from the root.
bool EnterPath(TForm1 &form, const QString &path) {
    // Every walk starts from the listing this button leaves, so the result does not depend on
    // where the form was before.
    form.BitBtn7Click();
    WaitIdle(form);
    // SkipEmptyParts makes an empty path enter nothing, which is how the rows with directory ""
    // act at the root; "PRG/SUB" enters two levels.
    for (const QString &level : path.split(QChar('/'), Qt::SkipEmptyParts)) {
        // Stops at the first caption not in the listing and reports false, leaving the form part
        // way down; callers wrap this in QVERIFY.
        if (!ClickItem(form, level)) return false;
        form.ListView1DblClick();
        WaitIdle(form);
    }
    return true;
}

// Gives the delete rows both the exact names the refusals cover (PRG and QVT under PRG/SUB,
// QVTROM.BIN at depth) and near names that must still be sent: lower-case prg and qvtrom.bin, and
// PRG2.
void MakeTree(const AppFixture &fixture) {
    QDir storage(fixture.StoragePath());
    // QVERIFY here fails the test but returns only from this helper, so the calling test goes on
    // with an incomplete tree.
    QVERIFY(storage.mkpath("PRG/SUB/PRG"));
    QVERIFY(storage.mkpath("PRG/SUB/QVT"));
    QVERIFY(storage.mkpath("PRG/prg"));
    QVERIFY(storage.mkpath("PRG/PRG2"));
    QVERIFY(storage.mkpath("PRG/OLD"));
    WriteFileBytes(fixture.StoragePath("PRG/SUB/QVTROM.BIN"), {1, 2, 3});
    WriteFileBytes(fixture.StoragePath("PRG/qvtrom.bin"), {1, 2, 3});
}

}  // namespace

// Each *_data slot fills rows that QtTest feeds, one at a time, to the slot of the same name
// without the suffix, where QFETCH reads them by column name.
class ManagementTest : public QObject {
    Q_OBJECT
private slots:
    void deletes_data();
    void deletes();
    void wrongItemKindsDoNothing();
    void createDirectory_data();
    void createDirectory();
    void cancelsSendNothing_data();
    void cancelsSendNothing();
    void failedCommandShowsItsCodeWithoutRefresh();
    void lostAnswerIsJudgedByTheListing_data();
    void lostAnswerIsJudgedByTheListing();
};

void ManagementTest::deletes_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("refusal");  // empty: the command is sent
    QTest::addColumn<QString>("command");
    const QString fileRefusal = QStringLiteral("该文件为系统文件不能删除!!!");
    const QString dirRefusal = QStringLiteral("NC SYSTEM DIR Cannot Delete!!!");
    QTest::newRow("system file") << "QVT" << "QVTROM.BIN" << true << fileRefusal << "";
    QTest::newRow("system file, question cancelled") << "QVT" << "QVTROM.BIN" << false << fileRefusal << "";
    QTest::newRow("system file name at depth") << "PRG/SUB" << "QVTROM.BIN" << true << fileRefusal << "";
    // The command is the operation tag followed by the item's full path with backslashes:
    // directory "PRG", caption "qvtrom.bin" gives %DeleteFile%\PRG\qvtrom.bin.
    QTest::newRow("file name in other case") << "PRG" << "qvtrom.bin" << true << ""
                                             << "%DeleteFile%\\PRG\\qvtrom.bin";
    QTest::newRow("PRG at the root") << "" << "PRG" << true << dirRefusal << "";
    QTest::newRow("QVT at the root, question cancelled") << "" << "QVT" << false << dirRefusal << "";
    QTest::newRow("PRG at depth") << "PRG/SUB" << "PRG" << true << dirRefusal << "";
    QTest::newRow("QVT at depth") << "PRG/SUB" << "QVT" << true << dirRefusal << "";
    QTest::newRow("prg in other case") << "PRG" << "prg" << true << "" << "%DeleteDir%\\PRG\\prg";
    QTest::newRow("PRG2") << "PRG" << "PRG2" << true << "" << "%DeleteDir%\\PRG\\PRG2";
    QTest::newRow("plain directory") << "PRG" << "OLD" << true << "" << "%DeleteDir%\\PRG\\OLD";
}

void ManagementTest::deletes() {
    QFETCH(QString, directory);
    QFETCH(QString, caption);
    QFETCH(bool, confirm);
    QFETCH(QString, refusal);
    QFETCH(QString, command);
    AppFixture fixture;
    MakeTree(fixture);
    TForm1 &form = fixture.Open();
    QVERIFY(EnterPath(form, directory));
    QVERIFY(ClickItem(form, caption));
    // The kind is taken from a dot in the caption: QVTROM.BIN and qvtrom.bin go through N5, every
    // other row goes through N7.
    const bool isFile = caption.contains(QChar('.'));
    // The item's place in storage: directory "PRG/SUB" with caption "PRG" gives
    // StoragePath("PRG/SUB/PRG"); at the root it is just StoragePath("PRG").
    const QString onDisk = fixture.StoragePath(directory.isEmpty() ? caption : directory + "/" + caption);
    // Refusal rows also run with the question declined, and both cases expect the same two boxes,
    // so the refusal comes after the question whatever it answers.
    fixture.dialogs.confirmAnswer = confirm;
    fixture.dialogs.shown.clear();
    // Any write to status panel 1 replaces "marker", so comparing against it later shows whether
    // the command touched the status at all.
    StatusPanel1(form)->setText("marker");
    // Recording starts after the walk, so the listings EnterPath asked for do not count among the
    // frames checked below.
    RecordSentFrames();
    if (isFile) form.N5Click();
    else form.N7Click();
    WaitIdle(form);

    // The question always comes first.
    QVERIFY(!fixture.dialogs.shown.isEmpty());
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("confirm"));
    // The question names what it is about, after its own text.
    const QString named = (directory.isEmpty() ? QStringLiteral("\\") : "\\" + QString(directory).replace('/', '\\') + "\\") + caption;
    if (isFile) {
        QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("删除远程文件？"));
        QCOMPARE(fixture.dialogs.shown[0].text, QStringLiteral("确定删除该远程文件吗\n") + named);
    } else {
        QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("Delete Dir？"));
        QCOMPARE(fixture.dialogs.shown[0].text, QStringLiteral("Delete NC Dir?\n") + named);
    }
    // A refused item sends no frame and leaves the disk and the status as they were.
    if (!refusal.isEmpty()) {
        QCOMPARE(fixture.dialogs.shown.size(), 2);
        QCOMPARE(fixture.dialogs.shown[1].kind, QStringLiteral("error"));
        QCOMPARE(fixture.dialogs.shown[1].text, refusal);
        QVERIFY(SentFrames().empty());
        QVERIFY(QFileInfo::exists(onDisk));
        QCOMPARE(form.StatusText(1), QStringLiteral("marker"));
        return;
    }
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    const QString path = directory.isEmpty() ? QStringLiteral("\\") : "\\" + directory.replace('/', '\\') + "\\";
    // After a delete the window re-reads exactly one listing, that of the directory it is in.
    QCOMPARE(SentTexts(), (std::vector<std::string>{command.toStdString(), "%DirList%%" + path.toStdString()}));
    QVERIFY(!QFileInfo::exists(onDisk));
    QVERIFY(!ListCaptions(form).contains(caption));
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
}

void ManagementTest::wrongItemKindsDoNothing() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    StatusPanel1(form)->setText("marker");
    RecordSentFrames();
    // Delete-file on a directory, delete-directory on a file, and each
    // command with nothing selected.
    QVERIFY(ClickItem(form, "DATA"));
    form.N5Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "O1234.NC"));
    form.N7Click();
    WaitIdle(form);
    // With nothing selected, the delete commands and NC1 (create directory) are tried too; none of
    // them may even ask.
    ListView1(form)->clearSelection();
    form.N5Click();
    WaitIdle(form);
    form.N7Click();
    WaitIdle(form);
    form.NC1Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    // No box at all is shown, not even the question, so the wrong kind is rejected before any
    // confirmation.
    QVERIFY(fixture.dialogs.shown.isEmpty());
    QCOMPARE(form.StatusText(1), QStringLiteral("marker"));
    QVERIFY(QFileInfo::exists(fixture.StoragePath("DATA")));
    QVERIFY(QFileInfo::exists(fixture.StoragePath("O1234.NC")));
}

void ManagementTest::createDirectory_data() {
    QTest::addColumn<int>("dialogResult");
    QTest::addColumn<QString>("name");  // typed in place of the proposal; empty keeps it
    QTest::addColumn<QString>("command");
    // An empty name leaves the proposal "NewDir" in the edit, so the command names it.
    QTest::newRow("proposed name") << int(TForm2::kResultOk) << "" << "%CreateDir%\\PRG\\NewDir";
    QTest::newRow("typed name") << int(TForm2::kResultOk) << "NC2" << "%CreateDir%\\PRG\\NC2";
    // The dialog's local save also goes on to create the directory.
    QTest::newRow("after a local save") << int(TForm2::kResultLocalSave) << "" << "%CreateDir%\\PRG\\NewDir";
}

void ManagementTest::createDirectory() {
    QFETCH(int, dialogResult);
    QFETCH(QString, name);
    QFETCH(QString, command);
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    QVERIFY(EnterPath(form, "PRG"));
    QVERIFY(ClickItem(form, "O0001.CNC"));  // any item will do
    QString proposed;
    // The hook stands in for the modal name dialog. It reads the proposal before any typing, then
    // types the row's name if one is given, and returns the row's result as the dialog's result.
    fixture.dialogs.modal = [&](QDialog *dialog) {
        auto *form2 = static_cast<TForm2 *>(dialog);
        proposed = Child<QLineEdit>(*form2, "Edit1")->text();
        if (!name.isEmpty()) Child<QLineEdit>(*form2, "Edit1")->setText(name);
        return dialogResult;
    };
    RecordSentFrames();
    form.NC1Click();
    WaitIdle(form);
    // The proposal is checked even in rows that type over it.
    QCOMPARE(proposed, QStringLiteral("NewDir"));
    // Only the question after the name dialog counts here; the name dialog is not among the shown
    // boxes.
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("Create Dir？"));
    QCOMPARE(fixture.dialogs.shown[0].text, QStringLiteral("Create NC Dir?"));
    QCOMPARE(SentTexts(), (std::vector<std::string>{command.toStdString(), "%DirList%%\\PRG\\"}));
    const QString created = name.isEmpty() ? QStringLiteral("NewDir") : name;
    QVERIFY(QFileInfo(fixture.StoragePath("PRG/" + created)).isDir());
    QVERIFY(ListCaptions(form).contains(created));
    // Creating a folder does not enter it: the window stays in \PRG\.
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\PRG\\"));
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
}

void ManagementTest::cancelsSendNothing_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("dialogResult");
    QTest::addColumn<int>("boxes");  // boxes shown
    QTest::addColumn<QString>("logged");  // the Messages line
    // The delete rows never open the name dialog, so their dialogResult is unused. Their one box
    // is the declined question.
    QTest::newRow("delete file, question") << "N5" << "O0003.NC" << 0 << 1
                                           << "Deleting \\PRG\\O0003.NC cancelled; nothing was sent";
    QTest::newRow("delete directory, question") << "N7" << "OLD" << 0 << 1
                                                << "Deleting the folder \\PRG\\OLD cancelled; nothing was sent";
    // A cancelled name dialog ends things before the question, so no box is shown.
    QTest::newRow("create directory, name dialog") << "NC1" << "OLD" << int(TForm2::kResultCancel) << 0
                                                   << "New folder cancelled in the name dialog; nothing was sent";
    // The name is accepted and the question is then declined, giving one box and the proposed name
    // in the log line.
    QTest::newRow("create directory, question") << "NC1" << "OLD" << int(TForm2::kResultOk) << 1
                                                << "Creating the folder \\PRG\\NewDir cancelled; nothing was sent";
}

void ManagementTest::cancelsSendNothing() {
    QFETCH(QString, menu);
    QFETCH(QString, caption);
    QFETCH(int, dialogResult);
    QFETCH(int, boxes);
    QFETCH(QString, logged);
    AppFixture fixture;
    // Makes sure OLD exists to be selected. The fixture's PRG supplies O0003.NC.
    QVERIFY(QDir(fixture.StoragePath()).mkpath("PRG/OLD"));
    TForm1 &form = fixture.Open();
    QVERIFY(EnterPath(form, "PRG"));
    // A snapshot of the storage listing before the command, compared at the end to prove nothing
    // changed on disk.
    const QStringList before = QDir(fixture.StoragePath("PRG")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY(ClickItem(form, caption));
    // Every question is answered No in every row.
    fixture.dialogs.confirmAnswer = false;
    fixture.dialogs.modal = [dialogResult](QDialog *) { return dialogResult; };
    StatusPanel1(form)->setText("marker");
    RecordSentFrames();
    if (menu == "N5") form.N5Click();
    else if (menu == "N7") form.N7Click();
    else form.NC1Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.shown.size(), boxes);
    QCOMPARE(form.StatusText(1), QStringLiteral("marker"));
    // Exactly one log line mentions "cancelled", and it names what was given up.
    QCOMPARE(MessageLog1(form)->Texts().filter(QStringLiteral("cancelled")), QStringList{logged});
    QCOMPARE(QDir(fixture.StoragePath("PRG")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void ManagementTest::failedCommandShowsItsCodeWithoutRefresh() {
    AppFixture fixture;
    // One file inside makes FULL non-empty, which gives the "(1 entry)" in the expected log line.
    QVERIFY(QDir(fixture.StoragePath()).mkpath("PRG/FULL"));
    WriteFileBytes(fixture.StoragePath("PRG/FULL/A.NC"), {'G'});
    TForm1 &form = fixture.Open();
    QVERIFY(EnterPath(form, "PRG"));
    QVERIFY(ClickItem(form, "FULL"));
    RecordSentFrames();
    form.N7Click();
    WaitIdle(form);
    // The controller refuses to delete a directory that is not empty; the
    // listings that tell why leave the window's listing as it was.
    const std::vector<std::string> sent{"%DeleteDir%\\PRG\\FULL", "%DirList%%\\PRG\\", "%DirList%%\\PRG\\FULL\\"};
    QCOMPARE(SentTexts(), sent);
    QCOMPARE(form.StatusText(1), QStringLiteral("0x04,Execute Operation Error 代码4"));
    // FULL is still listed because the failed command leaves the window's listing as it was.
    QVERIFY(ListCaptions(form).contains("FULL"));
    QVERIFY(MessageLog1(form)->Texts().contains(
        QStringLiteral("0x04,Execute Operation Error 代码4: \\PRG\\FULL is not empty (1 entry) — delete what it holds first")));
}

void ManagementTest::lostAnswerIsJudgedByTheListing_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("folder");  // the new folder's name, or the one deleted
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("there");  // the folder afterwards
    // Here "there" means whether the folder exists afterwards, both in the window's listing and on
    // disk.
    QTest::newRow("create") << "NC1" << "NewDir"
                            << "No answer to %CreateDir%\\PRG\\NewDir (0xff,Overtime Error 代码5f); the listing of "
                               "\\PRG\\ shows NewDir: done"
                            << true;
    QTest::newRow("delete") << "N7" << "OLD"
                            << "No answer to %DeleteDir%\\PRG\\OLD (0xff,Overtime Error 代码5f); the listing of "
                               "\\PRG\\ does not show OLD: done"
                            << false;
    // The listing the user acted on showed the folder already: the lost
    // answer did nothing, and is not called done.
    QTest::newRow("create one listed already")
        << "NC1" << "OLD"
        << "No answer to %CreateDir%\\PRG\\OLD (0xff,Overtime Error 代码5f); the listing of \\PRG\\ showed OLD "
           "already before: nothing was changed"
        << true;
}

// The controller makes the change and answers after the window gave up:
// the listing read then shows it done, and the status says both.
void ManagementTest::lostAnswerIsJudgedByTheListing() {
    QFETCH(QString, menu);
    QFETCH(QString, folder);
    QFETCH(QString, said);
    QFETCH(bool, there);
    AppFixture fixture;
    QVERIFY(QDir(fixture.StoragePath()).mkpath("PRG/OLD"));
    ncsim::Options late;
    late.lateChangeMs = 2000;
    // The simulator is restarted with the late option before the window opens.
    fixture.RestartSimulator(late);
    TForm1 &form = fixture.Open();
    QVERIFY(EnterPath(form, "PRG"));
    // OLD is what the delete row removes; the create rows only need some item selected.
    QVERIFY(ClickItem(form, "OLD"));
    // Where the name dialog opens, the row's folder name is typed and the dialog returns OK.
    fixture.dialogs.modal = [folder](QDialog *dialog) {
        Child<QLineEdit>(*static_cast<TForm2 *>(dialog), "Edit1")->setText(folder);
        return int(TForm2::kResultOk);
    };
    if (menu == "N7") form.N7Click();
    else form.NC1Click();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), said);
    QVERIFY(MessageLog1(form)->Texts().contains(said));
    // The listing and the disk must agree. In the row where OLD was listed already, it stays, and
    // the status says nothing was changed.
    QCOMPARE(ListCaptions(form).contains(folder), there);
    QCOMPARE(QFileInfo(fixture.StoragePath("PRG/" + folder)).isDir(), there);
}

// QTEST_MAIN builds main() to run every private slot. The .moc include supplies the meta-object
// code that Q_OBJECT needs when the class is declared in a .cpp file.
QTEST_MAIN(ManagementTest)
#include "tst_management.moc"
