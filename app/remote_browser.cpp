/*
 * Builds the remote side of the window: a button row with the current request's label, the tree
 * listing and its popup menu, all made as children of the parent widget. The object does no
 * controller work itself. Buttons, menu actions, keys on the listing and files dropped on it all
 * become its signals for the window to handle. ShowRequest, ShowEntries and Clear fill the
 * controls. EnableActions sets which menu actions apply to the first selected item, and
 * acceptsDrops_ decides whether a drag of local files is offered a drop.
 */
#include "app/remote_browser.h"

#include <QAction>
#include <QByteArray>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "app/listing_view.h"
#include "app/named_controls.h"
#include "nccmd/nc_protocol.h"

namespace {

// The local files a drag carries; empty when it carries anything else.
QStringList DroppedFiles(const QMimeData *mime) {
    // This is all or nothing: one URL that is not a local regular file, such as a folder or a
    // remote link, refuses the whole drag.
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return {};
        files.append(url.toLocalFile());
    }
    return files;
}

}  // namespace

RemoteBrowser::RemoteBrowser(QWidget *parent) : QObject(parent) {
    setObjectName(QStringLiteral("RemoteBrowser"));
    // Design captions; the set-up gives the buttons their English text.
    Label1 = NewLabel(parent, "Label1", QStringLiteral("当前目录:"));
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A deep remote path must not widen the window.
    Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    BitBtn7 = NewButton(parent, "BitBtn7", QStringLiteral("读远程NC根目录"), QStyle::SP_DirHomeIcon);
    BitBtn8 = NewButton(parent, "BitBtn8", QStringLiteral("返回上级目录"), QStyle::SP_FileDialogToParent);
    BitBtn4 = NewButton(parent, "BitBtn4", QStringLiteral("上传文件到NC"), QStyle::SP_ArrowUp);
    BitBtn10 = NewButton(parent, "BitBtn10", QStringLiteral("另存NC文件为..."), QStyle::SP_DialogSaveButton);
    // The label gets stretch 1, so it takes whatever width the buttons leave.
    ButtonRow = new QHBoxLayout;
    ButtonRow->addWidget(BitBtn7);
    ButtonRow->addWidget(BitBtn8);
    ButtonRow->addWidget(BitBtn4);
    ButtonRow->addWidget(BitBtn10);
    ButtonRow->addSpacing(12);
    ButtonRow->addWidget(Label1, 1);

    ListView1 = Named(new QTreeWidget(parent), "ListView1");
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Type")});
    ListView1->headerItem()->setTextAlignment(kColumnSize, Qt::AlignCenter);
    ListView1->headerItem()->setTextAlignment(kColumnType, Qt::AlignCenter);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    // Several items may be selected, and each action acts on the first selected one in list order.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setColumnWidth(kColumnFile, 170);
    ListView1->setColumnWidth(kColumnSize, 80);
    // The handler below shows the menu. It gets its point in viewport coordinates, so the point is
    // mapped to global through the viewport.
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->setMinimumHeight(80);

    // The menu belongs to the window, as a popup of its own.
    PopupMenu1 = Named(new QMenu(parent->window()), "PopupMenu1");
    // Each action gets its form name as its object name, plus the style's standard picture.
    auto add = [this, parent](const char *name, const QString &text, QStyle::StandardPixmap icon) {
        return Named(PopupMenu1->addAction(parent->style()->standardIcon(icon), text), name);
    };
    N1 = add("N1", QStringLiteral("Read NC System Dir "), QStyle::SP_DirHomeIcon);
    N2 = add("N2", QStringLiteral("Return NC Up Dir"), QStyle::SP_FileDialogToParent);
    PopupMenu1->addSeparator();
    N4 = add("N4", QStringLiteral("Read NC System File"), QStyle::SP_FileIcon);
    N5 = add("N5", QStringLiteral("Delete NC System File"), QStyle::SP_TrashIcon);
    PopupMenu1->addSeparator();
    NC1 = add("NC1", QStringLiteral("Create NC System Dir"), QStyle::SP_FileDialogNewFolder);
    N7 = add("N7", QStringLiteral("Delete NC System Dir"), QStyle::SP_DialogDiscardButton);

    // Buttons, actions and list clicks are forwarded as signals of this object. A double-click and
    // the Read action both mean itemActivated.
    connect(BitBtn7, &QPushButton::clicked, this, &RemoteBrowser::rootRequested);
    connect(BitBtn8, &QPushButton::clicked, this, &RemoteBrowser::upRequested);
    connect(BitBtn4, &QPushButton::clicked, this, &RemoteBrowser::uploadRequested);
    connect(BitBtn10, &QPushButton::clicked, this, &RemoteBrowser::saveAsRequested);
    connect(ListView1, &QTreeWidget::itemClicked, this, &RemoteBrowser::itemClicked);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &RemoteBrowser::itemActivated);
    connect(N1, &QAction::triggered, this, &RemoteBrowser::rootRequested);
    connect(N2, &QAction::triggered, this, &RemoteBrowser::upRequested);
    connect(N4, &QAction::triggered, this, &RemoteBrowser::itemActivated);
    connect(N5, &QAction::triggered, this, &RemoteBrowser::deleteFileRequested);
    connect(NC1, &QAction::triggered, this, &RemoteBrowser::createDirRequested);
    connect(N7, &QAction::triggered, this, &RemoteBrowser::deleteDirRequested);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &RemoteBrowser::menuAboutToShow);
    // A right-click on an empty area of the listing means the folder itself:
    // nothing stays selected, so the menu offers what applies to the folder.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (!ListView1->itemAt(at)) ListView1->clearSelection();
        ShowMenu(ListView1->viewport()->mapToGlobal(at));
    });
    // Keys reach the tree itself, while drags and drops reach its viewport. Both are filtered, and
    // both must accept drops.
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    ListView1->viewport()->setAcceptDrops(true);
    ListView1->setAcceptDrops(true);
}

void RemoteBrowser::ShowRequest(const QString &request) {
    Label1->setText(request);
    Label1->setToolTip(request);
}

// The whole byte array counts as the listing's length; ShowListing ignores any trailing partial
// entry.
void RemoteBrowser::ShowEntries(const ImageList &images, const QByteArray &listing) {
    ShowListing(ListView1, images, reinterpret_cast<const uint8_t *>(listing.constData()),
                static_cast<uint32_t>(listing.size()));
}

void RemoteBrowser::Clear() { ListView1->clear(); }

const QTreeWidgetItem *RemoteBrowser::Selected() const { return FirstSelectedItem(ListView1); }

int RemoteBrowser::Count() const { return ListView1->topLevelItemCount(); }

const QTreeWidgetItem *RemoteBrowser::Item(int index) const { return ListView1->topLevelItem(index); }

// With free false, every action is off. With nothing selected the type is -1, so only N1, N2 and
// NC1 can be on. A file selected at the root enables N1, N4, N5 and NC1.
void RemoteBrowser::EnableActions(bool free, bool atRoot) {
    const QTreeWidgetItem *item = Selected();
    const int type = item ? ItemType(item) : -1;
    const bool file = type == nccmd::kAttributeFile;
    const bool directory = type == nccmd::kAttributeDirectory;
    N1->setEnabled(free);
    N2->setEnabled(free && !atRoot);
    N4->setEnabled(free && (file || directory));
    N5->setEnabled(free && file);
    NC1->setEnabled(free);  // in the current folder, whatever is selected
    N7->setEnabled(free && directory);
}

QWidget *RemoteBrowser::List() const { return ListView1; }

void RemoteBrowser::ShowMenu(const QPoint &at) { PopupMenu1->popup(at); }

// Returning true consumes the event. Anything not handled goes on to the tree's own handling, such
// as arrow-key moves.
bool RemoteBrowser::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        if (ListingKey(static_cast<QKeyEvent *>(event)->key())) return true;
    } else if (watched == ListView1->viewport()) {
        if (ListingDrop(event)) return true;
    }
    return QObject::eventFilter(watched, event);
}

// Return and Enter with nothing selected go on to the tree. Delete with a selected item consumes
// the key even when the item is neither a file nor a directory, and in that case nothing is
// emitted.
bool RemoteBrowser::ListingKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!FirstSelectedItem(ListView1)) return false;
        emit itemClicked();  // a double-click is preceded by a click
        emit itemActivated();
        return true;
    // Backspace and F5 are always consumed, whatever is selected.
    case Qt::Key_Backspace:
        emit upRequested();
        return true;
    case Qt::Key_F5:
        emit refreshRequested();
        return true;
    case Qt::Key_Delete: {
        const QTreeWidgetItem *item = FirstSelectedItem(ListView1);
        if (!item) return false;
        if (ItemType(item) == nccmd::kAttributeFile) emit deleteFileRequested();
        else if (ItemType(item) == nccmd::kAttributeDirectory) emit deleteDirRequested();
        return true;
    }
    default:
        return false;
    }
}

// A drag is offered a drop only while acceptsDrops_ is set and the drag carries local files alone.
// The Drop itself reads the files from its data again.
bool RemoteBrowser::ListingDrop(QEvent *event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        if (DroppedFiles(drag->mimeData()).isEmpty() || !acceptsDrops_) return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList files = DroppedFiles(drop->mimeData());
        if (files.isEmpty()) return false;
        // Accepting tells the dragging program the drop was taken. The files are emitted one turn
        // of the event loop later, from the copy held by the lambda.
        drop->acceptProposedAction();
        // Not inside the drop: the dragging program waits until it returns.
        QTimer::singleShot(0, this, [this, files] { emit filesDropped(files); });
        return true;
    }
    default:
        return false;
    }
}
