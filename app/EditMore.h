#pragma once
// "More...": every value of a contact that the editor's 23 boxes do not show (the kept
// properties: more emails, phones and addresses, dates, IM, links, X- properties ...),
// each with its type, and the photo. The dialog edits a copy of the kept text; the
// contact editor stores it with its own OK.

#include <QList>
#include <QString>

#include <optional>

#include "Form.h"
#include "VCard.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace quillfen {

class TEditMoreForm : public forms::TForm {
    Q_OBJECT

public:
    explicit TEditMoreForm(QWidget *owner);

    // The kept properties to show, as the book stores them (vCard 4.0 lines, CRLF after
    // each).
    void SetKeptText(const QString &text);
    // The kept properties as edited: a line the user did not change stays byte for
    // byte as it came, in its place; changed ones are written anew, added ones last.
    QString KeptText() const;

    void AddBtnClick();
    void RemoveBtnClick();
    void PhotoChangeBtnClick();
    void PhotoRemoveBtnClick();
    // Puts the image of the file in place of the photo; raises when it is no image.
    void SetPhotoFile(const QString &fileName);

    QTableWidget *ValuesGrid;
    QPushButton *AddBtn;
    QPushButton *RemoveBtn;
    QLabel *PhotoImg;
    QPushButton *PhotoChangeBtn;
    QPushButton *PhotoRemoveBtn;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

    static constexpr int NameCol = 0;
    static constexpr int TypeCol = 1;
    static constexpr int ValueCol = 2;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One stored line and, when it reads as a property, the property.
    struct KeptLine {
        QString text;
        std::optional<vcard::VCardProperty> property;
        QString cells[3];  // what its row showed at first
    };

    void AddRow(int line, const QString &name, const QString &types, const QString &value);
    void ShowPhoto();
    QString RowLine(int row, int line) const;

    QList<KeptLine> lines_;
    int photoLine_ = -1;
    // Set when the user changed the photo: the new line, empty when removed.
    std::optional<QString> photoEdit_;
};

} // namespace quillfen
