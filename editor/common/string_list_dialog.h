#pragma once
// The selector: a modal list of "code=name" lines from which the user picks
// one (a driver module, a driver, a recipient). Shown in two columns, "Code"
// and "Name", in the order given; the texts are plain text.
//
// Main thread only.
#include <QDialog>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace telvar::editor {

class TTStringListDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TTStringListDlg(QWidget* parent = nullptr);

  // The text above the list.
  void SetTitle(const QString& title);
  // Fills the list: the code is the text before the first "=", the name the
  // text after it; a line without "=" is all code. The first line is selected.
  void SetLines(const QStringList& lines);

  // The index of the line chosen with OK or a double click; -1 after Cancel,
  // before the dialog ended, or when nothing was selected.
  int SelectedIndex() const { return chosen_; }

  QTreeWidget* List() const { return list_; }
  QDialogButtonBox* Buttons() const { return buttons_; }

 private:
  void Choose();

  QLabel* title_;
  QTreeWidget* list_;
  QDialogButtonBox* buttons_;
  int chosen_ = -1;
};

// Shows the selector modally and returns the chosen index, or -1. An empty
// list is still shown (the user sees there is nothing to choose) and gives -1.
int SelectFromList(QWidget* parent, const QString& title, const QStringList& lines);

}  // namespace telvar::editor
