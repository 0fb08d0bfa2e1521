// Draws the README's picture of the contact editor's "More..." dialog: run with the
// folder to write them into (QT_QPA_PLATFORM=offscreen works). Not a test: it checks
// nothing.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTableWidget>

#include <cstdio>

#include "Application.h"
#include "EditCont.h"
#include "EditMore.h"
#include "Fonts.h"

namespace {

// A stand-in portrait: a disc with initials.
QString PortraitLine()
{
    // RGB32 has no alpha, so the fill gives the pixels around the disc a solid pale background.
    QImage image(160, 160, QImage::Format_RGB32);
    image.fill(QColor(236, 240, 244));
    {
        // The painter has a block of its own so that it is destroyed, and its painting ended,
        // before the image is saved below.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(70, 110, 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(16, 16, 128, 128));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(56);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("ÉM"));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The value is vCard text, where a comma is escaped with a backslash, so the one in the data
    // URI's header is written that way. Base64 has no comma, semicolon or backslash, so the rest
    // goes in as it is.
    return QStringLiteral("PHOTO:data:image/png;base64\\,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace

int main(int argc, char **argv)
{
    // The application object has to exist before the forms, which are widgets, are built.
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    quillfen::TEditContForm editor;
    // Declared after the editor it is given, so it is destroyed before it.
    quillfen::TEditMoreForm more(&editor);
    // One property to a line, each ended by CRLF, the last one too.
    more.SetKeptText(QStringList{
        QStringLiteral("EMAIL;TYPE=work:elodie.martin@atelier.example"),
        QStringLiteral("EMAIL;X-QUILLFEN-FIELD=EMAIL:"),
        QStringLiteral("item1.TEL;TYPE=cell:+33 6 12 34 56 78"),
        QStringLiteral("TEL;TYPE=work,voice:+33 1 42 00 00 00"),
        QStringLiteral("BDAY:19850412"),
        QStringLiteral("IMPP:xmpp:elodie@chat.example"),
        QStringLiteral("URL;TYPE=blog:https://elodie.example/carnet"),
        QStringLiteral("CATEGORIES:Friends,Book club"),
        QStringLiteral("X-SPOUSE:Marc"),
        PortraitLine(),
    }.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    more.show();
    // Delivers the events of showing first; the second round below lets the grid's focus take
    // effect before the picture is grabbed.
    QApplication::processEvents();
    more.ValuesGrid->setFocus();
    QApplication::processEvents();
    more.grab().save(folder.filePath(QStringLiteral("more-values.png")));
    return 0;
}
