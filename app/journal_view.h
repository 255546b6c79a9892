// The transfer journal as the window shows it: a read-only table, newest
// entry first.
#pragma once

#include <QTableWidget>

#include "journal/journal.h"

class JournalView : public QTableWidget {
    Q_OBJECT
public:
    explicit JournalView(QWidget *parent = nullptr);

    // Reads the journal file again; a file that cannot be read leaves the
    // table empty and gives the reason.
    QString Reload(const QString &path);
    // A table of many thousand rows redraws slowly; older entries stay in
    // the file and dncctl log prints them all.
    static constexpr size_t kMaxRows = 2000;

    // Shows an entry just written as the newest, without reading the file.
    void Add(const journal::Entry &entry);

private:
    void SetRow(int row, const journal::Entry &entry);
};
