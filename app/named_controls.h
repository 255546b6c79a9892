// Controls made with their form name as their object name, by which the
// window's code, its tests and tools find them.
#pragma once

#include <QString>
#include <QStyle>

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

QLabel *NewLabel(QWidget *parent, const char *name, const QString &text);
// A button with the style's picture; never the dialog's default button.
QPushButton *NewButton(QWidget *parent, const char *name, const QString &text, QStyle::StandardPixmap icon);
// An item is chosen from the list, never added by typing.
QComboBox *NewCombo(QWidget *parent, const char *name, bool editable);

template <class Control>
Control *Named(Control *control, const char *name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}
