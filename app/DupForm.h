#pragma once
// The duplicates dialog: the groups of contacts that are probably one person, one at a
// time, the entries side by side with the values in which they differ; the user picks
// the entry that stays and merges the group into it, or skips it.

#include <set>
#include <string>
#include <vector>

#include "Duplicates.h"
#include "Form.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace wab {
class TWAB;
}

namespace quillfen {

class TDupForm : public forms::TForm {
    Q_OBJECT

public:
    TDupForm(QWidget *owner, wab::TWAB &book);

    // Shows the first group; returns when the user closes the dialog.
    int Run();
    // True after a merge the book refused: its objects may hold what the file does not,
    // and the book must be opened again before it is used further.
    bool BookOutOfStep() const { return bookOutOfStep_; }
    // Whether any merge went through, so that the list is refilled.
    bool Merged() const { return merged_; }

    void MergeBtnClick();
    void SkipBtnClick();

    QLabel *ReasonLabel;
    QTableWidget *ValuesGrid;
    QLabel *KeepLabel;
    QListWidget *KeepLB;
    QPushButton *MergeBtn;
    QPushButton *SkipBtn;
    QPushButton *CloseBtn;
    QLabel *StatusLabel;

private:
    // Finds the groups again (a merge moves the contacts) and shows the first one the
    // user has not skipped.
    void FindGroups();
    void ShowGroup();
    std::string GroupKey(const dedup::DuplicateGroup &group) const;

    wab::TWAB &book_;
    std::vector<dedup::DuplicateGroup> groups_;
    std::size_t shown_ = 0;
    // The groups skipped, by their contacts' entry ids: found again after a merge,
    // they stay skipped.
    std::set<std::string> skipped_;
    bool bookOutOfStep_ = false;
    bool merged_ = false;
};

} // namespace quillfen
