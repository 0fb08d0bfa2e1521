#include "Memo.h"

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

void TMemo::SetText(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(lines);
}

} // namespace forms
