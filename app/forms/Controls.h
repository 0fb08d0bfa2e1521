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
QGroupBox *MakeGroupBox(QWidget *parent, const QString &caption, int x, int y, int width, int height);
// A single-line box without a length limit of its own.
QLineEdit *MakeEdit(QWidget *parent, int x, int y, int width, int height);
TMemo *MakeMemo(QWidget *parent, int x, int y, int width, int height);

// The whole text of a single-line box or a memo (lines joined by CR LF).
QString ControlText(const QWidget *control);
void SetControlText(QWidget *control, const QString &text);

} // namespace forms
