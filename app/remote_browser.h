// The remote browser: the row of buttons over the listing (root, up,
// upload, save-as, and Label1 with the listing request), the listing of one
// remote folder (ListView1) and its popup menu (PopupMenu1). It says what
// the user asked for with signals; the window decides and runs it.
//   Enter      as a double-click (after a click): enter the folder, or read the file
//   Backspace  up one folder
//   F5         read the folder again
//   Delete     delete the file or folder, as the menu does
// Local files dropped on the listing are uploaded into its folder.
#pragma once

#include <QObject>
#include <QStringList>

class QAction;
class QByteArray;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
struct ImageList;

class RemoteBrowser final : public QObject {
    Q_OBJECT
public:
    // The controls are made as children of `parent`; the window places the
    // button row and the listing.
    explicit RemoteBrowser(QWidget *parent);

    // Label1: the listing request of the folder shown.
    void ShowRequest(const QString &request);
    // The listing's entries (20 bytes each) in place of what it showed.
    void ShowEntries(const ImageList &images, const QByteArray &listing);
    // Empty: the listing belonged to another device.
    void Clear();
    // The first selected item in list order, or null.
    const QTreeWidgetItem *Selected() const;
    // The items in listing order.
    int Count() const;
    const QTreeWidgetItem *Item(int index) const;
    // The menu's items enabled as they apply: `free` while no request
    // runs, `atRoot` while the root is shown.
    void EnableActions(bool free, bool atRoot);
    // The listing, and the row of its buttons and Label1, for the window's
    // layout.
    QWidget *List() const;
    QHBoxLayout *Buttons() const { return ButtonRow; }
    // Drops are taken only while the window could start an upload.
    void SetAcceptsDrops(bool accepts) { acceptsDrops_ = accepts; }
    // The popup menu at a global position.
    void ShowMenu(const QPoint &at);

signals:
    void rootRequested();    // BitBtn7, N1
    void upRequested();      // BitBtn8, N2, Backspace
    void uploadRequested();  // BitBtn4
    void saveAsRequested();  // BitBtn10
    void itemClicked();
    void itemActivated();        // a double-click, N4, Enter
    void refreshRequested();     // F5
    void deleteFileRequested();  // N5, Delete on a file
    void createDirRequested();   // NC1
    void deleteDirRequested();   // N7, Delete on a folder
    void filesDropped(const QStringList &files);
    void menuAboutToShow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ListingKey(int key);
    bool ListingDrop(QEvent *event);

    QPushButton *BitBtn7, *BitBtn8, *BitBtn4, *BitBtn10;
    QLabel *Label1;
    QHBoxLayout *ButtonRow;  // the buttons and Label1, for the window's layout
    QTreeWidget *ListView1;
    QMenu *PopupMenu1;
    QAction *N1, *N2, *N4, *N5, *NC1, *N7;
    bool acceptsDrops_ = true;
};
