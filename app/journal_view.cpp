/*
 * Shows the transfer journal in a read-only table, with the newest entry at row 0 and at most
 * kMaxRows rows. Reload rebuilds the table from the journal file. Add puts one entry on top
 * without reading the file and trims the oldest row. Both fill cells through SetRow.
 */
#include "app/journal_view.h"

#include <QHeaderView>

#include "journal/journal.h"

JournalView::JournalView(QWidget *parent) : QTableWidget(parent) {
    setObjectName(QStringLiteral("JournalView"));
    QStringList titles;
    for (const std::string &name : journal::ColumnNames()) titles.append(QString::fromStdString(name));
    setColumnCount(static_cast<int>(titles.size()));
    setHorizontalHeaderLabels(titles);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setWordWrap(false);
}

QString JournalView::Reload(const QString &path) {
    std::string error;
    const std::vector<journal::Entry> entries = journal::ReadAll(path.toStdString(), &error);
    // Only the last `rows` entries are shown, in reverse: with 2500 entries, row 0 is
    // entries[2499] and row 1999 is entries[500].
    const size_t rows = std::min(entries.size(), kMaxRows);
    setRowCount(static_cast<int>(rows));
    for (size_t row = 0; row < rows; ++row) SetRow(static_cast<int>(row), entries[entries.size() - 1 - row]);  // newest first
    resizeColumnsToContents();
    // The error text that ReadAll filled in is returned as it stands.
    return QString::fromStdString(error);
}

void JournalView::Add(const journal::Entry &entry) {
    insertRow(0);
    SetRow(0, entry);
    // Trimming after the insert drops the bottom row, which is the oldest entry.
    if (rowCount() > static_cast<int>(kMaxRows)) setRowCount(static_cast<int>(kMaxRows));
    // Widened for the new row alone: measuring every row again would cost
    // the window a stall after each transfer once the journal is long.
    for (int column = 0; column < columnCount(); ++column) {
        const int wanted = sizeHintForIndex(model()->index(0, column)).width();
        if (wanted > columnWidth(column)) setColumnWidth(column, wanted);
    }
}

void JournalView::SetRow(int row, const journal::Entry &e) {
    const std::string fields[] = {e.time,       e.program,   e.operation, e.deviceId, e.link,  e.address,
                                  e.remotePath, e.localFile, e.bytes,     e.sha256,   e.result};
    // The field at each position of the array fills the column at that position. Cells are
    // selectable but never editable.
    for (int column = 0; column < columnCount(); ++column) {
        auto *item = new QTableWidgetItem(QString::fromStdString(fields[column]));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(row, column, item);
    }
}
