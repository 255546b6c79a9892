// The device search: the range of device IDs (Edit1 to Edit2), its start
// button (BitBtn2) and the devices that answered (ListView2), where a
// double-click picks one.
#pragma once

#include <QIcon>
#include <QObject>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class DeviceSearch final : public QObject {
    Q_OBJECT
public:
    // The controls are made as children of `parent`.
    explicit DeviceSearch(QWidget *parent);
    // Puts the controls in the first three rows of a four-column grid: the
    // range, the button, the list (which takes the grid's spare height).
    void Place(QGridLayout *grid);

    // The range as typed.
    QString FirstText() const;
    QString LastText() const;
    // A new search: the devices found before go.
    void ClearFound();
    // A device that answered, shown at once with the device picture.
    void AddFound(int id, const QIcon &picture);
    // The ID of the device the user picked; false when none is selected.
    bool PickedId(int *id) const;

signals:
    void searchRequested();  // BitBtn2
    void deviceChosen();     // a double-click on ListView2
    // The listing's popup menu, asked for over ListView2 (global position).
    void menuRequested(const QPoint &at);

private:
    QLabel *Label5, *Label6;
    QLineEdit *Edit1, *Edit2;
    QPushButton *BitBtn2;
    QTreeWidget *ListView2;
};
