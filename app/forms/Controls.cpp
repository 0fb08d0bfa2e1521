#include "Controls.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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

namespace {

// The toolkit's styles put a group box's frame below its caption, where it crosses
// the first row of controls; here the frame's top line runs through the middle of the
// caption, and the caption stands on the window's background at the top.
class TGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        const QRect frame = rect().adjusted(0, lineY, -2, -2);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.translated(1, 1));
        if (title().isEmpty())
            return;
        const QRect caption(CaptionX, 0, metrics.horizontalAdvance(title()) + 2 * CaptionPadding, metrics.height());
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
    }

private:
    static constexpr int CaptionX = 6;
    static constexpr int CaptionPadding = 2;
};

} // namespace

QGroupBox *MakeGroupBox(QWidget *parent, const QString &caption, int x, int y, int width, int height)
{
    auto *box = new TGroupBox(caption, parent);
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

void EnableControl(QWidget *control, bool enabled, QWidget *focusHome)
{
    if (!enabled && control->window()->focusWidget() == control && focusHome != nullptr && focusHome->isEnabled())
        focusHome->setFocus(Qt::OtherFocusReason);
    control->setEnabled(enabled);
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
