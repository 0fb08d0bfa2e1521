#pragma once
// Small helpers for laying windows out at fixed pixel positions and for the text of
// the two kinds of text box.

#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace forms {

class TMemo;

// A label whose size follows its caption, its top-left corner at x, y.
QLabel *MakeLabel(QWidget *parent, const QString &caption, int x, int y);
QPushButton *MakeButton(QWidget *parent, const QString &caption, int x, int y, int width, int height);
// A group box whose caption sits on its top line, so that controls placed 16 pixels
// below its top stand clear of both.
QGroupBox *MakeGroupBox(QWidget *parent, const QString &caption, int x, int y, int width, int height);
// A single-line box without a length limit of its own.
QLineEdit *MakeEdit(QWidget *parent, int x, int y, int width, int height);
TMemo *MakeMemo(QWidget *parent, int x, int y, int width, int height);

// Enables or disables a control. Disabling the control that has the focus would pass
// the focus on in tab order, possibly to a button that ends the window or opens
// another; the focus goes to focusHome instead.
void EnableControl(QWidget *control, bool enabled, QWidget *focusHome);

// The whole text of a single-line box or a memo (lines joined by CR LF).
QString ControlText(const QWidget *control);
void SetControlText(QWidget *control, const QString &text);

} // namespace forms
