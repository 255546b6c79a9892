/*
 * Makes labels, buttons and combo boxes that are parented to a widget and named through Named.
 */
#include "app/named_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

QLabel *NewLabel(QWidget *parent, const char *name, const QString &text) {
    return Named(new QLabel(text, parent), name);
}

QPushButton *NewButton(QWidget *parent, const char *name, const QString &text, QStyle::StandardPixmap icon) {
    auto *button = Named(new QPushButton(parent->style()->standardIcon(icon), text, parent), name);
    // Not auto-default, so the button never becomes the dialog's default button when it takes
    // focus.
    button->setAutoDefault(false);
    return button;
}

QComboBox *NewCombo(QWidget *parent, const char *name, bool editable) {
    auto *combo = Named(new QComboBox(parent), name);
    combo->setEditable(editable);
    // With NoInsert, typed text is never added to the list as a new item.
    combo->setInsertPolicy(QComboBox::NoInsert);
    return combo;
}
