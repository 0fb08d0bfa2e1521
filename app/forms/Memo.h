#pragma once
// A multi-line text box with a vertical scroll bar whose text has a carriage return and
// a line feed between lines. Tab moves the focus on; Enter starts a new line, with or
// without Shift.

#include <QPlainTextEdit>
#include <QString>

namespace forms {

class TMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent);

    QString Text() const;
    void SetText(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace forms
