#include "Controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <limits>
#include <stdexcept>

#include "Memo.h"

namespace forms {

QLabel *MakeLabel(QWidget *parent, const QString &caption, int x, int y)
{
    auto *label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton *MakeButton(QWidget *parent, const QString &caption, int x, int y, int width, int height)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(x, y, width, height);
    return button;
}

QGroupBox *MakeGroupBox(QWidget *parent, const QString &caption, int x, int y, int width, int height)
{
    auto *box = new QGroupBox(caption, parent);
    box->setGeometry(x, y, width, height);
    return box;
}

QLineEdit *MakeEdit(QWidget *parent, int x, int y, int width, int height)
{
    auto *edit = new QLineEdit(parent);
    // The toolkit's default limit would cut longer stored values short, and OK would
    // then write the shortened text back.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setGeometry(x, y, width, height);
    return edit;
}

TMemo *MakeMemo(QWidget *parent, int x, int y, int width, int height)
{
    auto *memo = new TMemo(parent);
    memo->setGeometry(x, y, width, height);
    return memo;
}

QString ControlText(const QWidget *control)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(control))
        return edit->text();
    if (const auto *memo = dynamic_cast<const TMemo *>(control))
        return memo->Text();
    throw std::invalid_argument("not a text box");
}

void SetControlText(QWidget *control, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->setText(text);
    else if (auto *memo = dynamic_cast<TMemo *>(control))
        memo->SetText(text);
    else
        throw std::invalid_argument("not a text box");
}

} // namespace forms
