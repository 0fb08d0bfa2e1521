#include "Memo.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

namespace forms {

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

QString TMemo::Text() const
{
    // The blocks' own texts, not the document's plain text, which would turn
    // non-breaking spaces into spaces.
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QStringLiteral("\r\n");
        text += block.text();
    }
    return text;
}

void TMemo::keyPressEvent(QKeyEvent *event)
{
    // The toolkit makes Shift+Enter a break inside the line (U+2028), which the stored
    // text would keep as a character of its own instead of a line break. Every key
    // that breaks a line starts a new line here.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (event->matches(QKeySequence::InsertLineSeparator) || (enter && (event->modifiers() & Qt::ShiftModifier))) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::SetText(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(lines);
}

} // namespace forms
