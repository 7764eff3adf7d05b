/*
 * A modal picker of "code=name" lines shown in a two-column tree. SetLines splits the lines into
 * rows and selects the first. OK or a double click runs Choose, which records the selected row's
 * index and accepts, or rejects when no row is selected. SelectFromList builds the dialog, shows
 * it and returns that index or -1.
 */
#include "editor/common/string_list_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace telvar::editor {

TTStringListDlg::TTStringListDlg(QWidget* parent)
    : QDialog(parent),
      title_(new QLabel(this)),
      list_(new QTreeWidget(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(QStringLiteral("Selector"));
  // As plain text, a title with markup-like characters is shown as typed.
  title_->setTextFormat(Qt::PlainText);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Code"), QStringLiteral("Name")});
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  // At most one row is selected, so Choose reads a single current item.
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(title_);
  layout->addWidget(list_);
  layout->addWidget(buttons_);

  connect(buttons_, &QDialogButtonBox::accepted, this, &TTStringListDlg::Choose);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { Choose(); });
  resize(460, 320);
}

void TTStringListDlg::SetTitle(const QString& title) { title_->setText(title); }

void TTStringListDlg::SetLines(const QStringList& lines) {
  list_->clear();
  for (const QString& line : lines) {
    // Only the first "=" splits: "A=B=C" gives the code "A" and the name "B=C".
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    const QString code = equals < 0 ? line : line.left(equals);
    const QString name = equals < 0 ? QString() : line.mid(equals + 1);
    new QTreeWidgetItem(list_, QStringList{code, name});
  }
  // With the first row preselected, OK chooses without a click; an empty list leaves nothing
  // current.
  if (list_->topLevelItemCount() > 0) list_->setCurrentItem(list_->topLevelItem(0));
  list_->resizeColumnToContents(0);
}

void TTStringListDlg::Choose() {
  QTreeWidgetItem* item = list_->currentItem();
  // OK with nothing selected (an empty list) chooses nothing.
  chosen_ = item != nullptr && item->isSelected() ? list_->indexOfTopLevelItem(item) : -1;
  if (chosen_ < 0) {
    reject();
    return;
  }
  accept();
}

int SelectFromList(QWidget* parent, const QString& title, const QStringList& lines) {
  TTStringListDlg dialog(parent);
  dialog.SetTitle(title);
  dialog.SetLines(lines);
  // Only an accepted dialog reports its index, so Cancel or closing the window gives -1.
  return dialog.exec() == QDialog::Accepted ? dialog.SelectedIndex() : -1;
}

}  // namespace telvar::editor
