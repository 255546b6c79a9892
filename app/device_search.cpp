/*
 * Builds the device-search controls under the parent widget, lays them out on a grid and turns
 * their clicks into the object's signals. The window reads the typed range, clears the found list
 * before a search, adds each device that answers, and reads back the ID the user selected.
 */
#include "app/device_search.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/listing_view.h"
#include "app/named_controls.h"

DeviceSearch::DeviceSearch(QWidget *parent) : QObject(parent) {
    setObjectName(QStringLiteral("DeviceSearch"));
    Label5 = NewLabel(parent, "Label5", QStringLiteral("设备ID:"));
    Label6 = NewLabel(parent, "Label6", QStringLiteral("到:"));
    Edit1 = Named(new QLineEdit(QStringLiteral("1"), parent), "Edit1");
    Edit1->setMaximumWidth(60);
    Edit2 = Named(new QLineEdit(QStringLiteral("5"), parent), "Edit2");
    Edit2->setMaximumWidth(60);
    BitBtn2 = NewButton(parent, "BitBtn2", QStringLiteral("搜索设备ID"), QStyle::SP_FileDialogContentsView);

    ListView2 = Named(new QTreeWidget(parent), "ListView2");
    ListView2->setColumnCount(1);
    ListView2->setHeaderLabels({QStringLiteral("设备ID")});
    ListView2->setRootIsDecorated(false);
    ListView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without the custom policy the list would never emit customContextMenuRequested, which the
    // connection below turns into menuRequested.
    ListView2->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(BitBtn2, &QPushButton::clicked, this, &DeviceSearch::searchRequested);
    connect(ListView2, &QTreeWidget::itemDoubleClicked, this, &DeviceSearch::deviceChosen);
    // The point arrives in viewport coordinates, so it is mapped through the viewport rather than
    // the tree widget to get the global position.
    connect(ListView2, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { emit menuRequested(ListView2->viewport()->mapToGlobal(at)); });
}

void DeviceSearch::Place(QGridLayout *grid) {
    grid->addWidget(Label5, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Label6, 0, 2);
    grid->addWidget(Edit2, 0, 3);
    grid->addWidget(BitBtn2, 1, 0, 1, 4);
    grid->addWidget(ListView2, 2, 0, 1, 4);
    grid->setRowStretch(2, 1);
}

QString DeviceSearch::FirstText() const { return Edit1->text(); }
QString DeviceSearch::LastText() const { return Edit2->text(); }

void DeviceSearch::ClearFound() { ListView2->clear(); }

void DeviceSearch::AddFound(int id, const QIcon &picture) {
    auto *item = new QTreeWidgetItem(ListView2, QStringList{QString::number(id)});
    item->setIcon(0, picture);
}

// The ID is read back from the item's text; "12" gives 12 and true, while non-numeric text still
// writes 0 to *id and returns false.
bool DeviceSearch::PickedId(int *id) const {
    const QTreeWidgetItem *item = FirstSelectedItem(ListView2);
    if (!item) return false;
    bool ok = false;
    *id = item->text(0).toInt(&ok);
    return ok;
}
